// The program: registers its classes (in each unit's initialisation), creates the server module
// and serves until the operator stops it with Ctrl+C (SIGINT) or SIGTERM. The console tells the
// operator where phones go; the server module adds a line per listener.
#include "app/forms/Main.h"
#include "platform/Log.h"
#include "web/http/WebServerModule.h"

int main(int argc, char** argv) {
  // Named only once the server listens: a start that fails prints its reason alone.
  return web::RunServerApplication(
      argc, argv, [] { platform::Log("phone page (QR Code): " + MobilePageAddress()); });
}
