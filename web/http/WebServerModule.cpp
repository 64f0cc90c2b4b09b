#include "web/http/WebServerModule.h"

#include "web/http/HttpServer.h"
#include "web/http/ServerMessages.h"
#include "web/http/TlsContext.h"

#include "platform/Log.h"
#include "platform/UniqueFd.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace web {

namespace net = boost::asio;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

TWebServerModule* gModule = nullptr;
ServerModuleFactory gFactory = nullptr;

// After a stop request, requests in flight have this long to finish (a rename's reply is held
// for 2 s); then their connections are closed.
constexpr auto kDrainGrace = std::chrono::seconds(5);
// Then handlers get this long to unwind.
constexpr auto kUnwindWait = std::chrono::seconds(1);
// The process ends this long after a stop request whatever its workers are doing.
constexpr auto kShutdownBound = std::chrono::seconds(8);
// The soft descriptor limit is raised toward the hard one, but not beyond what the connection
// limits can use.
constexpr rlim_t kMaxDescriptors = 65536;

// Stop requests reach the shutdown guard through a pipe: a signal handler may only write. The
// byte tells what asked, for the console.
constexpr char kStopRequest = 's';  // Stop()
constexpr char kStopSigInt = 'i';
constexpr char kStopSigTerm = 't';
constexpr char kServed = 'd';
int gStopWriteFd = -1;

bool IsStopRequest(char c) { return c == kStopRequest || c == kStopSigInt || c == kStopSigTerm; }

void OnStopSignal(int sig) {
  const int saved = errno;
  const char c = sig == SIGINT ? kStopSigInt : kStopSigTerm;
  (void)!::write(gStopWriteFd, &c, 1);
  errno = saved;
}

std::string Requests(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " request" : " requests");
}

// The console's line for the end of serving.
std::string StopLine(char cause, std::uint64_t finished, std::uint64_t cut, bool late, int exitCode) {
  const char* by = cause == kStopSigInt ? "SIGINT" : cause == kStopSigTerm ? "SIGTERM" : "request";
  return std::string("stopped on ") + by + ": " + Requests(finished) + " finished, " +
         std::to_string(cut) + " cut" + (late ? ", as they did not end in time" : "") +
         "; exit code " + std::to_string(exitCode);
}

// The next byte from `fd` within `timeout` (-1: no limit); 0 on a timeout.
char ReadByte(int fd, std::chrono::milliseconds timeout) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n == 1 ? c : 0;
  }
}

void RaiseDescriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  const rlim_t want = rl.rlim_max == RLIM_INFINITY ? kMaxDescriptors
                                                   : std::min(rl.rlim_max, kMaxDescriptors);
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
    rl.rlim_cur = want;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

// Waits in short steps until no connection is open or `until` has come.
net::awaitable<void> WaitClosed(HttpServer& server, Clock::time_point until) {
  net::steady_timer tick(co_await net::this_coro::executor);
  while (server.OpenConnections() > 0 && Clock::now() < until) {
    tick.expires_after(std::chrono::milliseconds(20));
    co_await tick.async_wait(net::use_awaitable);
  }
}

std::optional<unsigned long> EnvNumber(const char* name, unsigned long max, unsigned long min = 1) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  unsigned long n = 0;
  const auto [end, ec] = std::from_chars(v, v + std::strlen(v), n);
  if (ec != std::errc() || *end != '\0' || n < min || n > max) return std::nullopt;
  return n;
}

// A port number from the environment; 0 asks the system for one.
std::optional<std::uint16_t> EnvPort(const char* name) {
  const auto n = EnvNumber(name, 65535, 0);
  return n ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*n)) : std::nullopt;
}

// Ports below this one need a right most programs lack (CAP_NET_BIND_SERVICE).
constexpr std::uint16_t kFirstUnprivilegedPort = 1024;

std::string ExecutablePath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("orvane") : exe.string();
}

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
  return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
}

}  // namespace

struct TWebServerModule::State {
  net::io_context ioc;
  std::unique_ptr<HttpServer> server;
  SslCtxPtr tls;
  std::mutex hooksMutex;
  std::vector<std::function<void()>> hooks;
  // Stop requests and the end of serving, for the shutdown guard.
  platform::UniqueFd stopRead, stopWrite;
  // The stop's account: what asked, the requests ended by then, and at the cut, the requests
  // ended and those still in flight.
  std::atomic<char> stopCause{kStopRequest};
  std::atomic<std::uint64_t> endedAtStop{0}, endedAtCut{0}, cut{0};

  State() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    stopRead.reset(ends[0]);
    stopWrite.reset(ends[1]);
  }
  void Tell(char c) { (void)!::write(stopWrite.get(), &c, 1); }

  // SIGINT and SIGTERM become stop requests from before the first listener opens (a signal
  // in between would otherwise end the process, or be lost where it is ignored) until serving ends.
  struct sigaction oldInt {}, oldTerm {};
  bool catchingSignals = false;
  void CatchStopSignals() {
    if (catchingSignals) return;
    gStopWriteFd = stopWrite.get();
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &oldInt);
    ::sigaction(SIGTERM, &sa, &oldTerm);
    catchingSignals = true;
  }
  void ReleaseStopSignals() {
    if (!catchingSignals) return;
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    gStopWriteFd = -1;
    catchingSignals = false;
  }
  ~State() { ReleaseStopSignals(); }
};

TWebServerModule::TWebServerModule() : state_(std::make_unique<State>()) {}

TWebServerModule::~TWebServerModule() {
  // Connections and their coroutines go before the settings they read.
  if (state_) state_->server.reset();
  state_.reset();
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
  commandLinePort_ = CommandLinePort(params_);
  // 2. Hand the module to the layer.
  FirstInit();
  if (startPath_.empty()) startPath_ = ExecutableFolder();
  // 3-4. Remaining defaults (the members' initialisers), then the stored settings.
  LoadStoredSettings();
  // Tests move the TLS port off 443 (and the main port with it when they were the same), and
  // may ask for a plain-HTTP main listener as /port=N gives; 0 takes a port the system picks.
  if (const auto tlsPort = EnvPort("ORVANE_TLS_PORT")) {
    if (Port == SSL.SSLPort) Port = *tlsPort;
    SSL.SSLPort = *tlsPort;
  }
  testHttpPort_ = EnvPort("ORVANE_HTTP_PORT");
  // 5. Before the folders and listeners exist.
  if (OnBeforeInit) OnBeforeInit(this);
  // 6. Folders under the start folder.
  for (const std::string& folder : {GetTempFolderPath(), StartPath() + "files/"}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw StartupError("cannot create the folder \"" + folder + "\": " + ec.message());
  }
}

void TWebServerModule::Start(const std::function<void()>& beforeListenerLines) {
  State& s = *state_;
  ServerConfig cfg;
  cfg.routes = &AppRoutes();
  RaiseDescriptorLimit();
  cfg.limits = ConnectionLimitsForThisProcess();
  const fs::path start(StartPath());
  cfg.roots = {
      {"/files/", start / "files"},
      {GetTempFolderURL(), fs::path(GetTempFolderPath()), true},
      {"/assets/", start / "assets"},
  };
  for (StaticRoot& root : ServedFolders()) cfg.roots.push_back(std::move(root));
  if (const auto budget = EnvNumber("ORVANE_BODY_BUDGET", std::numeric_limits<std::size_t>::max())) {
    cfg.bodyBudget = *budget;
  }
  s.server = std::make_unique<HttpServer>(s.ioc, std::move(cfg));

  const std::uint16_t port = GetTcpPort();
  const bool tlsOnMain = MainScheme() == "https";
  if (SSL.Enabled) {
    const bool only12 = SSL.SSLOptions.Method == TSSLVersion::TLSv1_2 &&
                        std::all_of(SSL.SSLOptions.SSLVersions.begin(),
                                    SSL.SSLOptions.SSLVersions.end(),
                                    [](TSSLVersion v) { return v == TSSLVersion::TLSv1_2; });
    if (!only12) throw StartupError("only TLS 1.2 is supported");
    try {
      s.tls = MakeServerTlsContext(start / SSL.SSLOptions.CertFile, start / SSL.SSLOptions.KeyFile,
                                   start / SSL.SSLOptions.RootCertFile);
    } catch (const TlsSetupError& e) {
      throw StartupError(e.what());
    }
  }
  s.CatchStopSignals();
  std::vector<std::pair<net::ip::tcp::endpoint, bool>> listeners;  // where, and whether TLS
  try {
    listeners.emplace_back(s.server->Listen(port, tlsOnMain ? s.tls.get() : nullptr), tlsOnMain);
    if (SSL.Enabled && !tlsOnMain) listeners.emplace_back(s.server->Listen(SSL.SSLPort, s.tls.get()), true);
  } catch (const ListenError& e) {
    std::string why = e.what();
    if (e.code == net::error::access_denied && e.port < kFirstUnprivilegedPort) {
      why += " (only programs with the right may listen below port " +
             std::to_string(kFirstUnprivilegedPort) + "; grant it once with: sudo setcap " +
             "cap_net_bind_service=+ep " + ExecutablePath();
      if (e.port == port && !tlsOnMain) {
        why += "; or give the plain listener a port of " + std::to_string(kFirstUnprivilegedPort) +
               " or more with /port=N";
      }
      why += ")";
    }
    throw StartupError(why);
  }
  // Ports the system picked are the ones the module names from now on (the browser's address).
  const std::uint16_t mainPort = listeners.front().first.port();
  if (commandLinePort_ == 0) {
    if (testHttpPort_) {
      testHttpPort_ = mainPort;
    } else {
      if (tlsOnMain) SSL.SSLPort = mainPort;
      Port = mainPort;
    }
  }
  if (listeners.size() > 1) SSL.SSLPort = listeners.back().first.port();
  if (beforeListenerLines) beforeListenerLines();
  // One console line per listener: where a browser finds the server.
  for (const auto& [at, tls] : listeners) {
    platform::Log("listening on " + std::string(tls ? "https" : "http") + "://" +
                  ListenerHost(at.address()) + ":" + std::to_string(at.port()));
  }
  if (OnListening) OnListening(this);
}

int TWebServerModule::Run() {
  State& s = *state_;
  s.CatchStopSignals();
  // The guard runs apart from the workers, so a stop request is heard and its bound kept even
  // when every worker is stuck.
  std::thread guard([this, &s] {
    for (;;) {
      const char c = ReadByte(s.stopRead.get(), std::chrono::milliseconds(-1));
      if (c == kServed) return;
      if (IsStopRequest(c)) {
        s.stopCause = c;
        break;
      }
    }
    if (s.server) s.endedAtStop = s.server->table()->RequestsEnded();
    net::co_spawn(s.ioc, Drain(), net::detached);
    const auto until = Clock::now() + kShutdownBound;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) {
        std::uint64_t finished = 0, cut = 0;
        if (s.server) {
          const ConnectionTable& table = *s.server->table();
          const std::uint64_t ended = table.RequestsEnded();
          finished = ended - s.endedAtStop;
          cut = table.RequestsBegun() - ended;
        }
        platform::Log(StopLine(s.stopCause, finished, cut, true, 1));
        ::_exit(1);
      }
      if (ReadByte(s.stopRead.get(), left) == kServed) return;
    }
  });
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  if (const auto n = EnvNumber("ORVANE_THREADS", 256)) threads = static_cast<unsigned>(*n);
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&s] { s.ioc.run(); });
  s.ioc.run();
  for (auto& t : pool) t.join();
  s.Tell(kServed);
  guard.join();
  s.ReleaseStopSignals();
  platform::Log(StopLine(s.stopCause, s.endedAtCut - s.endedAtStop, s.cut, false, 0));
  return 0;
}

void TWebServerModule::Stop() { state_->Tell(kStopRequest); }

net::awaitable<void> TWebServerModule::Drain() {
  State& s = *state_;
  if (s.server) {
    // No new connections or requests; replies in flight get the grace period, then their
    // connections close and their handlers unwind (removing what they half wrote).
    s.server->Stop();
    co_await WaitClosed(*s.server, Clock::now() + kDrainGrace);
    const ConnectionTable& table = *s.server->table();
    const std::uint64_t ended = table.RequestsEnded();
    s.endedAtCut = ended;
    s.cut = table.RequestsBegun() - ended;
    s.server->Abort();
    co_await WaitClosed(*s.server, Clock::now() + kUnwindWait);
  }
  {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(s.hooksMutex);
      hooks = s.hooks;
    }
    for (auto& hook : hooks) {
      try {
        hook();
      } catch (const std::exception& e) {
        platform::Log("shutdown: " + ErrorText(e));
      }
    }
  }
  s.ioc.stop();
}

std::string TWebServerModule::GetTitle() const { return Title.empty() ? std::string(" ") : Title; }

const std::string& TWebServerModule::StartPath() const { return startPath_; }

std::string TWebServerModule::GetTempFolderPath() const {
  std::string folder = TempFolder;
  std::replace(folder.begin(), folder.end(), '\\', '/');
  if (!folder.empty() && !folder.ends_with('/')) folder += '/';
  if (!folder.empty() && folder.front() == '/') return folder;
  return StartPath() + folder;
}

std::string TWebServerModule::GetTempFolderURL() const {
  std::string folder = TempFolder;
  std::replace(folder.begin(), folder.end(), '\\', '/');
  while (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
  if (!folder.empty() && !folder.ends_with('/')) folder += '/';
  return "/" + folder;
}

std::uint16_t TWebServerModule::GetTcpPort() const {
  if (commandLinePort_ != 0) return commandLinePort_;
  return testHttpPort_ ? *testHttpPort_ : Port;
}

std::string TWebServerModule::MainScheme() const {
  if (commandLinePort_ == 0 && testHttpPort_) return "http";
  return SSL.Enabled && GetTcpPort() == SSL.SSLPort ? "https" : "http";
}

std::string TWebServerModule::RenderServerMessage(TServerMessageKind kind,
                                                  std::string_view message) const {
  const std::string* tpl = &ServerMessages.ExceptionTemplate;
  if (kind == TServerMessageKind::InvalidSession) tpl = &ServerMessages.InvalidSessionTemplate;
  if (kind == TServerMessageKind::Terminate) tpl = &ServerMessages.TerminateTemplate;
  return FillServerMessage(*tpl, message, "/");
}

net::any_io_executor TWebServerModule::Executor() const { return state_->ioc.get_executor(); }

void TWebServerModule::AddShutdownHook(std::function<void()> hook) {
  std::lock_guard lock(state_->hooksMutex);
  state_->hooks.push_back(std::move(hook));
}

TWebServerModule* ServerModule() { return gModule; }

void RegisterServerModuleClass(ServerModuleFactory factory) { gFactory = factory; }

int RunServerApplication(int argc, char** argv, const std::function<void()>& startLines) {
  if (!gFactory) {
    platform::Log("cannot start: no server module class registered");
    return 1;
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    std::unique_ptr<TWebServerModule> module = gFactory();
    module->Create(args);
    module->Start(startLines);
    return module->Run();
  } catch (const std::exception& e) {
    platform::Log("cannot start: " + ErrorText(e));
  }
  return 1;
}

}  // namespace web
