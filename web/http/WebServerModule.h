// The server module: the web layer's settings as data, the program's start-up steps and the
// running server (listeners, worker threads, shutdown).
#pragma once

#include "web/http/CommandLine.h"
#include "web/http/StaticFiles.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace web {

class HttpServer;

enum class TServerMessageKind { Exception, InvalidSession, Terminate };

// TLS protocol versions the listener may speak.
enum class TSSLVersion { TLSv1, TLSv1_1, TLSv1_2 };

struct TSSLOptions {
  std::string CertFile;      // resolved against StartPath()
  std::string KeyFile;
  std::string RootCertFile;  // sent as the certificate's chain
  TSSLVersion Method = TSSLVersion::TLSv1_2;
  std::vector<TSSLVersion> SSLVersions{TSSLVersion::TLSv1_2};
  int VerifyDepth = 0;       // client certificates are never asked for
};

struct TSSLSettings {
  bool Enabled = false;
  TSSLOptions SSLOptions;
  std::uint16_t SSLPort = 443;
};

struct TConnectionFailureRecovery {
  std::string ErrorMessage;
  std::string RetryMessage;
};

struct TServerMessages {
  std::string ExceptionTemplate;
  std::string InvalidSessionTemplate;
  std::string TerminateTemplate;
};

// A start-up failure (port taken, unusable TLS files, folder not creatable): the program prints
// what() and exits non-zero.
struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TWebServerModule {
 public:
  TWebServerModule();
  virtual ~TWebServerModule();
  TWebServerModule(const TWebServerModule&) = delete;
  TWebServerModule& operator=(const TWebServerModule&) = delete;

  // Settings; the stored settings of the derived module replace these defaults.
  std::uint16_t Port = 8077;
  std::string Title = "New Application";
  std::string TempFolder = "temp/";
  std::string FaviconOptions;
  TSSLSettings SSL;
  std::vector<std::string> CustomFiles;  // script URLs every page loads, in order
  TConnectionFailureRecovery ConnectionFailureRecovery{"Connection Error", "Retrying..."};
  TServerMessages ServerMessages;
  std::function<void(TWebServerModule* sender)> OnBeforeInit;
  // Runs once every listener is up (never when the start failed): the moment a browser may be
  // sent to the server.
  std::function<void(TWebServerModule* sender)> OnListening;

  // Runs the creation steps: command line, FirstInit, defaults, stored settings, OnBeforeInit,
  // folders. The listeners start in Start().
  void Create(const std::vector<std::string>& args);
  // Starts the listeners; once every one has its port, runs `beforeListenerLines` (the program's
  // own start lines), logs a line per listener and runs OnListening. Throws StartupError, and then
  // nothing of the above has run.
  void Start(const std::function<void()>& beforeListenerLines = {});
  // Serves until SIGINT/SIGTERM (or Stop()), then shuts down: no new connections, requests in
  // flight get 5 s to finish, then their connections close; the shutdown hooks run and Run
  // returns 0. Whatever the workers are doing, the process ends 8 s after the request at the
  // latest (exit code 1 when it had to be cut short). Either way the console gets one line: what
  // stopped it, how many requests in flight finished and how many were cut, and the exit code.
  int Run();
  // Asks a running server to shut down (from any thread; a request before Run takes effect
  // when it starts).
  void Stop();

  // Publishes `module` as the process's server module (ServerModule()) and sets StartPath.
  void InitServerModule(TWebServerModule* module);

  std::string GetTitle() const;            // the title, or a single blank when empty
  const std::string& StartPath() const;    // the executable's folder, ending in "/"
  std::string GetTempFolderPath() const;   // StartPath() + TempFolder
  std::string GetTempFolderURL() const;    // "/" + TempFolder with "/" delimiters: "/temp/"
  std::uint16_t GetTcpPort() const;        // the command-line port when given and not 0, else Port
                                           // (once listening: the port it got)
  std::string MainScheme() const;          // what the listener on GetTcpPort() speaks: "https" or "http"
  const CommandLineParams& Params() const { return params_; }

  // The page of a server message with "[###message###]" replaced by the escaped message.
  std::string RenderServerMessage(TServerMessageKind kind, std::string_view message) const;

  // The io_context's executor: work for the server's threads.
  boost::asio::any_io_executor Executor() const;
  // Runs at shutdown, before the worker threads stop (in order of registration).
  void AddShutdownHook(std::function<void()> hook);

 protected:
  // Hands the module to the layer; the derived module calls InitServerModule(this).
  virtual void FirstInit();
  // The derived module's stored settings.
  virtual void LoadStoredSettings() {}
  // The application's folders served as static files, besides the layer's own ("/files/", the
  // temporary folder and "/assets/"). Read once, when the listeners start.
  virtual std::vector<StaticRoot> ServedFolders() const { return {}; }

 private:
  boost::asio::awaitable<void> Drain();

  struct State;
  std::unique_ptr<State> state_;
  CommandLineParams params_;
  std::uint16_t commandLinePort_ = 0;
  std::optional<std::uint16_t> testHttpPort_;  // ORVANE_HTTP_PORT
  std::string startPath_;
};

// The running server module (nullptr before InitServerModule).
TWebServerModule* ServerModule();

using ServerModuleFactory = std::unique_ptr<TWebServerModule> (*)();
void RegisterServerModuleClass(ServerModuleFactory factory);
template <class T>
void RegisterServerModuleClass() {
  RegisterServerModuleClass(+[]() -> std::unique_ptr<TWebServerModule> {
    return std::make_unique<T>();
  });
}

// The program's main: creates the registered server module with the arguments, starts it and
// serves until SIGINT/SIGTERM. The console (stderr) gets `startLines`' lines and one line per
// listener once every listener is up, and one when it stops; a start-up failure prints only
// "cannot start: <reason>" and ends with exit code 1.
int RunServerApplication(int argc, char** argv, const std::function<void()>& startLines = {});

// Test-only settings read from the environment:
//   ORVANE_START_DIR    the start folder in place of the executable's folder
//   ORVANE_TLS_PORT     the TLS port in place of 443 (tests never bind 443; 0: the system picks)
//   ORVANE_HTTP_PORT    a plain-HTTP main listener on this port, as /port=N gives (0: the system
//                       picks); the command line's /port=N comes first
//   ORVANE_THREADS      worker thread count in place of one per core
//   ORVANE_BODY_BUDGET  bytes all request bodies in memory may take at once, in place of the default

}  // namespace web
