/*
 * Sets up and runs the HTTP server behind a module object that a registered factory builds.
 * RunServerApplication drives the required order. Create reads the command line and stored
 * settings and makes the folders. Start builds the HttpServer and opens its listeners. Run makes
 * the calling thread and a pool of workers run one io_context until Stop ends it. The private
 * State holds that io_context, the server, the TLS context, the signal set and the shutdown hooks.
 * The global gModule lets the rest of the program reach the module through ServerModule().
 */
#include "web/WebServerModule.h"

#include "web/HttpServer.h"
#include "web/ServerMessages.h"
#include "web/TlsContext.h"

#include "platform/Log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace web {

namespace net = boost::asio;
namespace fs = std::filesystem;

namespace {

// Set by InitServerModule and cleared by the destructor of the module it points at; read through
// ServerModule().
TWebServerModule* gModule = nullptr;
// Stays null until RegisterServerModuleClass is called, and RunServerApplication refuses to start
// without it.
ServerModuleFactory gFactory = nullptr;

// Reads a positive whole number from the environment. It gives nothing when the variable is unset
// or empty, is not wholly digits, is zero or is above max. With max 256, "8" gives 8, while "0",
// "8x" and "300" all give nothing.
std::optional<unsigned long> EnvNumber(const char* name, unsigned long max) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  unsigned long n = 0;
  const auto [end, ec] = std::from_chars(v, v + std::strlen(v), n);
  if (ec != std::errc() || *end != '\0' || n == 0 || n > max) return std::nullopt;
  return n;
}

// The result always ends in a slash so callers can append names. ORVANE_START_DIR wins when it is
// set. Otherwise the folder of the running executable is taken from /proc/self/exe, and the
// current folder when that link cannot be read.
std::string ExecutableFolder() {
  if (const char* dir = std::getenv("ORVANE_START_DIR"); dir && *dir) {
    std::string s = fs::absolute(dir).lexically_normal().string();
    if (!s.ends_with('/')) s += '/';
    return s;
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::string s = ec ? fs::current_path().string() : exe.parent_path().string();
  if (!s.ends_with('/')) s += '/';
  return s;
}

// The host part of a listener's address, IPv6 in brackets as in a URL.
std::string ListenerHost(const net::ip::address& a) {
  // For example, ::1 becomes [::1], so a port can follow after a colon without ambiguity.
  return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
}

}  // namespace

// State the running server shares. stopping is read and set only inside the handler that Stop
// posts to ioc.
struct TWebServerModule::State {
  net::io_context ioc;
  std::unique_ptr<HttpServer> server;
  SslCtxPtr tls;
  std::mutex hooksMutex;
  std::vector<std::function<void()>> hooks;
  std::optional<net::signal_set> signals;
  bool stopping = false;
};

TWebServerModule::TWebServerModule() : state_(std::make_unique<State>()) {}

TWebServerModule::~TWebServerModule() {
  if (state_) {
    // Connections and their coroutines go before the settings they read.
    state_->signals.reset();
    state_->server.reset();
  }
  state_.reset();
  // Another module may have registered itself since, so the global is cleared only while it still
  // names this one.
  if (gModule == this) gModule = nullptr;
}

void TWebServerModule::FirstInit() { InitServerModule(this); }

void TWebServerModule::InitServerModule(TWebServerModule* module) {
  gModule = module;
  module->startPath_ = ExecutableFolder();
}

void TWebServerModule::Create(const std::vector<std::string>& args) {
  // 1. First defaults and the command line.
  params_ = ParseCommandLine(args);
  // Taken before FirstInit, so GetTcpPort can prefer a port given on the command line over the
  // stored Port.
  commandLinePort_ = CommandLinePort(params_);
  // 2. Hand the module to the layer.
  FirstInit();
  // A derived FirstInit may not call InitServerModule, but the start folder is still needed for
  // the folders and listeners below.
  if (startPath_.empty()) startPath_ = ExecutableFolder();
  // 3-4. Remaining defaults (the members' initialisers), then the stored settings.
  LoadStoredSettings();
  // Tests move the TLS port off 443 (and the main port with it when they were the same).
  if (const auto tlsPort = EnvNumber("ORVANE_TLS_PORT", 65535)) {
    // For example, with Port and SSLPort both 443 and ORVANE_TLS_PORT=8443, both become 8443 and
    // Start serves TLS on the main listener. With Port 80, only SSLPort changes.
    if (Port == SSL.SSLPort) Port = static_cast<std::uint16_t>(*tlsPort);
    SSL.SSLPort = static_cast<std::uint16_t>(*tlsPort);
  }
  // 5. Before the folders and listeners exist.
  if (OnBeforeInit) OnBeforeInit(this);
  // 6. Folders under the start folder.
  for (const std::string& folder : {GetTempFolderPath(), StartPath() + "files/"}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A folder that cannot be made stops startup here, before any listener opens.
    if (ec) throw StartupError("cannot create the folder \"" + folder + "\": " + ec.message());
  }
}

void TWebServerModule::Start() {
  State& s = *state_;
  ServerConfig cfg;
  cfg.routes = &AppRoutes();
  const fs::path start(StartPath());
  // Each root maps a URL prefix to a folder, and only the temporary folder's entry carries the
  // third flag. ServedFolders from the application are appended after these three built-in roots.
  cfg.roots = {
      {"/files/", start / "files"},
      {GetTempFolderURL(), fs::path(GetTempFolderPath()), true},
      {"/assets/", start / "assets"},
  };
  for (StaticRoot& root : ServedFolders()) cfg.roots.push_back(std::move(root));
  s.server = std::make_unique<HttpServer>(s.ioc, std::move(cfg));

  const std::uint16_t port = GetTcpPort();
  // When the main port equals the TLS port, one listener serves TLS. Otherwise the main port stays
  // plain and a second listener is opened for TLS.
  const bool tlsOnMain = SSL.Enabled && port == SSL.SSLPort;
  if (SSL.Enabled) {
    // Both the method and every listed version must be TLS 1.2. An empty version list passes,
    // since all_of is true for no elements.
    const bool only12 = SSL.SSLOptions.Method == TSSLVersion::TLSv1_2 &&
                        std::all_of(SSL.SSLOptions.SSLVersions.begin(),
                                    SSL.SSLOptions.SSLVersions.end(),
                                    [](TSSLVersion v) { return v == TSSLVersion::TLSv1_2; });
    if (!only12) throw StartupError("only TLS 1.2 is supported");
    try {
      // The certificate, key and root certificate files are named relative to the start folder.
      s.tls = MakeServerTlsContext(start / SSL.SSLOptions.CertFile, start / SSL.SSLOptions.KeyFile,
                                   start / SSL.SSLOptions.RootCertFile);
    } catch (const TlsSetupError& e) {
      throw StartupError(e.what());
    }
  }
  // One console line per listener: where a browser finds the server.
  auto listen = [&s](std::uint16_t p, SSL_CTX* tls) {
    // The endpoint that Listen returns is what gets logged, so the line shows the address and port
    // actually bound.
    const auto at = s.server->Listen(p, tls);
    orvane::platform::Log("listening on " + std::string(tls ? "https" : "http") + "://" +
                          ListenerHost(at.address()) + ":" + std::to_string(at.port()));
  };
  try {
    listen(port, tlsOnMain ? s.tls.get() : nullptr);
    if (SSL.Enabled && !tlsOnMain) listen(SSL.SSLPort, s.tls.get());
  } catch (const std::runtime_error& e) {
    // Listener errors become StartupError, so RunServerApplication logs them as a failed start.
    throw StartupError(e.what());
  }
}

int TWebServerModule::Run() {
  State& s = *state_;
  // Armed only in Run, after Start. The handler calls Stop only when the wait ends without an
  // error, so a cancelled wait does nothing.
  s.signals.emplace(s.ioc, SIGINT, SIGTERM);
  s.signals->async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) Stop();
  });
  // hardware_concurrency may return 0, hence the floor of one. ORVANE_THREADS overrides it within
  // 1..256. The calling thread counts as one, so 4 threads start 3 extra workers.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  if (const auto n = EnvNumber("ORVANE_THREADS", 256)) threads = static_cast<unsigned>(*n);
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&s] { s.ioc.run(); });
  // Returns once the context is stopped or runs out of work. Every worker is then joined before
  // Run returns 0.
  s.ioc.run();
  for (auto& t : pool) t.join();
  return 0;
}

void TWebServerModule::Stop() {
  // Posted, so the shutdown runs on a thread of the context whether Stop is called from the signal
  // handler or from application code. The stopping flag makes any later Stop do nothing.
  net::post(state_->ioc, [this] {
    State& s = *state_;
    if (s.stopping) return;
    s.stopping = true;
    if (s.server) s.server->Stop();
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(s.hooksMutex);
      // Copied under the lock and run outside it, so a hook may call AddShutdownHook without
      // deadlocking on hooksMutex.
      hooks = s.hooks;
    }
    for (auto& hook : hooks) {
      try {
        // A throwing hook is logged and the remaining hooks still run, in the order they were
        // added.
        hook();
      } catch (const std::exception& e) {
        orvane::platform::Log(std::string("shutdown: ") + e.what());
      }
    }
    // Let the listeners' close run, then end every worker.
    net::post(s.ioc, [&s] { s.ioc.stop(); });
  });
}

// An empty title is replaced by a single space.
std::string TWebServerModule::GetTitle() const { return Title.empty() ? std::string(" ") : Title; }

const std::string& TWebServerModule::StartPath() const { return startPath_; }

std::string TWebServerModule::GetTempFolderPath() const {
  std::string folder = TempFolder;
  std::replace(folder.begin(), folder.end(), '\\', '/');
  if (!folder.empty() && !folder.ends_with('/')) folder += '/';
  if (!folder.empty() && folder.front() == '/') return folder;
  return StartPath() + folder;
}

// The same folder as a URL prefix. Backslashes become slashes, leading slashes are dropped and
// exactly one is put back. So "/tmp" and "tmp/" both give "/tmp/", and "" gives "/".
std::string TWebServerModule::GetTempFolderURL() const {
  std::string folder = TempFolder;
  std::replace(folder.begin(), folder.end(), '\\', '/');
  while (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
  if (!folder.empty() && !folder.ends_with('/')) folder += '/';
  return "/" + folder;
}

std::uint16_t TWebServerModule::GetTcpPort() const {
  // A non-zero port from the command line overrides the stored Port.
  return commandLinePort_ != 0 ? commandLinePort_ : Port;
}

std::string TWebServerModule::RenderServerMessage(TServerMessageKind kind,
                                                  std::string_view message) const {
  // Any kind other than InvalidSession and Terminate uses the exception template.
  const std::string* tpl = &ServerMessages.ExceptionTemplate;
  if (kind == TServerMessageKind::InvalidSession) tpl = &ServerMessages.InvalidSessionTemplate;
  if (kind == TServerMessageKind::Terminate) tpl = &ServerMessages.TerminateTemplate;
  return FillServerMessage(*tpl, message, "/");
}

net::any_io_executor TWebServerModule::Executor() const { return state_->ioc.get_executor(); }

void TWebServerModule::AddShutdownHook(std::function<void()> hook) {
  std::lock_guard lock(state_->hooksMutex);
  // Hooks are kept in the order added, and Stop runs each of them once.
  state_->hooks.push_back(std::move(hook));
}

TWebServerModule* ServerModule() { return gModule; }

void RegisterServerModuleClass(ServerModuleFactory factory) { gFactory = factory; }

int RunServerApplication(int argc, char** argv) {
  if (!gFactory) {
    orvane::platform::Log("cannot start: no server module class registered");
    return 1;
  }
  // Skips the program name in argv[0]; with argc 0 the list is empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    std::unique_ptr<TWebServerModule> module = gFactory();
    module->Create(args);
    module->Start();
    return module->Run();
  } catch (const std::exception& e) {
    // Any std::exception from building, creating, starting or running the module ends here with
    // exit code 1.
    orvane::platform::Log(std::string("cannot start: ") + e.what());
  }
  return 1;
}

}  // namespace web
