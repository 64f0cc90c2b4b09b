// The program: registers its classes (in each unit's initialisation), creates the server module
// and serves until the operator stops it with Ctrl+C (SIGINT) or SIGTERM.
#include "web/WebServerModule.h"

int main(int argc, char** argv) { return web::RunServerApplication(argc, argv); }
