// A server whose one route keeps its worker busy for a minute without ever yielding, for the
// test that a stop request still ends the process within its bound.
#include "web/http/HttpExchange.h"
#include "web/http/WebServerModule.h"
#include "platform/Log.h"

#include <chrono>

int main(int argc, char** argv) {
  web::AppRoutes().Add(web::http::verb::get, "/spin", true,
                       [](web::HttpExchange&) -> boost::asio::awaitable<void> {
                         platform::Log("spinning");  // the test waits for both workers to spin
                         const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                         while (std::chrono::steady_clock::now() < until) {
                         }
                         co_return;
                       });
  web::RegisterServerModuleClass<web::TWebServerModule>();
  return web::RunServerApplication(argc, argv);
}
