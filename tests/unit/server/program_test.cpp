// The real program in a temporary start folder: the browser launch once the listeners are up,
// listeners per port switch, static roots over the wire, start-up failures, a shutdown that lets
// replies in flight finish, ends within its bound and says so, and a client holding thousands of
// connections.
#include "TestClient.h"
#include "web/forms/Event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

using namespace testing_support;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// How a program is started.
struct Run {
  std::vector<std::string> args = {};
  std::string opener = "/bin/true";
  std::vector<std::string> env = {};  // besides the start folder, the opener and the ports
  std::string bin = ORVANE_BIN;
  bool tls = true;                // it listens with TLS (ORVANE_TLS_PORT, 0 unless `env` says)
  bool plain = false;             // it has a plain-HTTP main listener (ORVANE_HTTP_PORT=0 ...
  bool plainFromArgs = false;     // ... unless the arguments give its port)
};

// A started `orvane` with its own start folder, opener stand-in and ports the system picks.
class Program {
 public:
  Program(const fs::path& startDir, Run run) : dir_(startDir), run_(run) {
    std::vector<std::string> env = std::move(run.env);
    const auto has = [&](const std::string& name) {
      return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(name + "="); });
    };
    if (!has("ORVANE_TLS_PORT")) env.push_back("ORVANE_TLS_PORT=0");
    if (run_.plain && !run_.plainFromArgs && !has("ORVANE_HTTP_PORT")) env.push_back("ORVANE_HTTP_PORT=0");
    env.insert(env.end(), {"ORVANE_START_DIR=" + startDir.string(), "ORVANE_OPENER=" + run.opener,
                           "ORVANE_THREADS=2"});
    // Whether there is a display is the test's choice too.
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (v.starts_with("ORVANE_") || v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=")) {
        continue;
      }
      env.emplace_back(*e);
    }
    std::vector<char*> envp, argv;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    argv.push_back(run.bin.data());
    for (auto& a : run.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string err = (startDir / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string out = (startDir / "stdout.txt").string();
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, run.bin.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Program() {
    // A test that failed or is unwinding shows what the program said (a start that failed, ...).
    if (::testing::Test::HasFailure() || std::uncaught_exceptions() > 0) {
      std::cerr << "the program's console:\n" << Stderr();
    }
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits until the console names every listener the run asked for ("listening on
  // http(s)://...:PORT") and keeps their ports; false when the program ended first or never
  // named them.
  bool WaitListening() {
    static const std::regex line(R"(listening on (https?)://\S+:([0-9]+))");
    const auto named = [&] {
      const std::string console = Stderr();
      for (std::sregex_iterator m(console.begin(), console.end(), line), end; m != end; ++m) {
        const auto port = static_cast<unsigned short>(std::stoul((*m)[2]));
        ((*m)[1] == "https" ? tlsPort_ : plainPort_) = port;
      }
      return (!run_.tls || tlsPort_ != 0) && (!run_.plain || plainPort_ != 0);
    };
    return WaitFor([&] { return named() || HasExited(); }, std::chrono::seconds(60)) && named() &&
           !HasExited();
  }
  unsigned short TlsPort() const { return tlsPort_; }
  unsigned short PlainPort() const { return plainPort_; }

  bool HasExited() {
    if (exited_) return true;
    if (pid_ <= 0) return exited_ = true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exited_;
  }

  // Exit code after it ends by itself (-1 when it has not ended within `bound`).
  int WaitExit(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    WaitFor([&] { return HasExited(); }, bound);
    return exited_ ? code_ : -1;
  }

  void Kill(int sig) {
    if (pid_ > 0 && !exited_) ::kill(pid_, sig);
  }
  int Signal(int sig) {
    Kill(sig);
    return WaitExit();
  }

  std::string Stderr() const { return ReadFile(dir_ / "stderr.txt"); }
  std::string Stdout() const { return ReadFile(dir_ / "stdout.txt"); }

  // The descriptors the program holds (entries of its /proc/<pid>/fd).
  std::size_t Descriptors() const {
    const fs::path fds = "/proc/" + std::to_string(pid_) + "/fd";
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(fds), fs::directory_iterator()));
  }

  // The most memory the process has had resident so far (VmHWM), in bytes.
  std::size_t PeakResidentBytes() const { return StatusBytes("VmHWM:"); }
  // The memory the process has resident now (VmRSS), in bytes.
  std::size_t ResidentBytes() const { return StatusBytes("VmRSS:"); }
  // The resident memory once it stops changing (within 1 MiB over half a second; at most 10 s).
  std::size_t SettledResidentBytes() const {
    std::vector<std::size_t> seen{ResidentBytes()};
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      seen.push_back(ResidentBytes());
      if (seen.size() < 6) continue;
      const auto [low, high] = std::minmax_element(seen.end() - 6, seen.end());
      if (*high - *low < (std::size_t{1} << 20)) break;
    }
    return seen.back();
  }

 private:
  std::size_t StatusBytes(const char* field) const {
    const std::string status = ReadFile("/proc/" + std::to_string(pid_) + "/status");
    const auto at = status.find(field);
    return at == std::string::npos ? 0 : std::stoul(status.substr(at + std::strlen(field))) * 1024;
  }

  fs::path dir_;
  Run run_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
  unsigned short tlsPort_ = 0, plainPort_ = 0;
};

// A port number held for a test that must name one on a command line: bound (with address reuse,
// so the program can take it) but not listening, so no other process gets it meanwhile.
class ReservedPort {
 public:
  ReservedPort() : socket_(ioc_) {
    socket_.open(tcp::v4());
    socket_.set_option(tcp::socket::reuse_address(true));
    socket_.bind(tcp::endpoint(net::ip::address_v4::any(), 0));
  }
  unsigned short port() const { return socket_.local_endpoint().port(); }

 private:
  net::io_context ioc_;
  tcp::socket socket_;
};

// The console's messages, each line without its "YYYY-MM-DD HH:MM:SS " stamp.
std::vector<std::string> ConsoleMessages(const std::string& console) {
  static const std::regex stamped(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} (.*))");
  std::vector<std::string> messages;
  std::istringstream in(console);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, stamped)) messages.push_back(m[1]);
    else ADD_FAILURE() << "a console line without its time: " << line;
  }
  return messages;
}

// A display for the opener (the program calls none without one).
const std::vector<std::string> kDisplay = {"DISPLAY=:99"};

// The last console message, or "" when there is none.
std::string LastMessage(const std::string& console) {
  const std::vector<std::string> messages = ConsoleMessages(console);
  return messages.empty() ? std::string() : messages.back();
}

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = MakeTempDir("certs");
    MakeCertificates(certs_, ORVANE_MAKE_CERT);
  }
  static void TearDownTestSuite() { fs::remove_all(certs_); }

  void SetUp() override {
    dir_ = MakeTempDir("start");
    for (const char* f : {"cert.pem", "key.pem", "root.pem"}) fs::copy_file(certs_ / f, dir_ / f);
    fs::copy_file(ORVANE_BIN, dir_ / "orvane");
    // The opener stand-in writes whether the address's port took a connection when it was
    // called, and the address: "listening <address>" or "closed <address>".
    WriteFile(dir_ / "opener.sh", R"(#!/bin/bash
port=${1#*://localhost:}
port=${port%%\?*}
state=closed
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then state=listening; fi
d=$(dirname "$0")
printf '%s %s' "$state" "$1" > "$d/opened.tmp" && mv "$d/opened.tmp" "$d/opened.txt"
)");
    fs::permissions(dir_ / "opener.sh", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // What the opener stand-in wrote, waiting up to `wait` for it ("" when it was not called).
  std::string Opened(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    WaitFor([&] { return fs::exists(dir_ / "opened.txt"); }, wait);
    return fs::exists(dir_ / "opened.txt") ? ReadFile(dir_ / "opened.txt") : std::string();
  }

  static inline fs::path certs_;
  fs::path dir_;
};

TEST_F(ProgramTest, StartsOpensTheBrowserServesTlsAndStopsCleanly) {
  Program p(dir_, {.opener = (dir_ / "opener.sh").string(), .env = kDisplay});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  // Called once the port took connections, with the scheme the port speaks and the port the
  // system picked.
  EXPECT_THAT(Opened(), ::testing::MatchesRegex("listening https://localhost:" + std::to_string(p.TlsPort()) +
                                                "\\?RefreshTime=[0-9]{14}"));
  EXPECT_TRUE(fs::is_directory(dir_ / "temp"));
  EXPECT_TRUE(fs::is_directory(dir_ / "files"));
  Client c(p.TlsPort(), true);
  EXPECT_EQ(c.Version(), "TLSv1.2");
  EXPECT_EQ(c.Get("/files/nothing-here.js").result_int(), 404);
  EXPECT_EQ(p.Signal(SIGINT), 0) << p.Stderr();
  // The idle connection held no request. (The answered one may end its handling just after the
  // signal: the client has its reply a moment before the server's write completes.)
  EXPECT_THAT(LastMessage(p.Stderr()),
              ::testing::MatchesRegex("stopped on SIGINT: [01] requests? finished, 0 cut; exit code 0"));
}

TEST_F(ProgramTest, WithoutADisplayTheConsoleNamesTheAddressInsteadOfAnOpener) {
  struct Case {
    std::vector<std::string> env;
    bool opens;
  } cases[] = {{{}, false},
               {{"DISPLAY=", "WAYLAND_DISPLAY="}, false},
               {{"DISPLAY=:1"}, true},
               {{"WAYLAND_DISPLAY=wayland-0"}, true}};
  for (const auto& cs : cases) {
    const std::string env = cs.env.empty() ? "no display" : cs.env[0];
    fs::remove(dir_ / "opened.txt");
    Program p(dir_, {.opener = (dir_ / "opener.sh").string(), .env = cs.env});
    ASSERT_TRUE(p.WaitListening()) << env << p.Stderr();
    // Where it opens a browser, the opener's report; where not, the console's line instead.
    std::string opened;
    if (cs.opens) {
      opened = Opened();
    } else {
      EXPECT_TRUE(WaitFor([&] { return p.Stderr().find("no display") != std::string::npos; })) << env;
      opened = Opened(std::chrono::milliseconds(0));
    }
    EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
    const std::vector<std::string> console = ConsoleMessages(p.Stderr());
    const auto noDisplay = std::count_if(console.begin(), console.end(), [&](const std::string& m) {
      return std::regex_match(m, std::regex("no display to open a browser on \\(DISPLAY and WAYLAND_DISPLAY "
                                            "are unset\\); open https://localhost:" + std::to_string(p.TlsPort()) +
                                            "\\?RefreshTime=[0-9]{14} in a browser"));
    });
    if (cs.opens) {
      EXPECT_THAT(opened, ::testing::StartsWith("listening https://localhost:")) << env;
      EXPECT_EQ(noDisplay, 0) << env << p.Stderr();
    } else {
      EXPECT_EQ(opened, "") << env;
      EXPECT_EQ(noDisplay, 1) << env << p.Stderr();
    }
  }
}

TEST_F(ProgramTest, StartClearsThePartsAnEarlierRunLeftInTheRecordingFolders) {
  const fs::path desktop = dir_ / "temp" / "Audios", mobile = dir_ / "Audios";
  WriteFile(desktop / ".recording-1-0.part", "half a take");
  WriteFile(desktop / ".upload-00ff00ff00ff00ff.part", "half an upload");
  WriteFile(desktop / "a.mp3", "ID3");
  WriteFile(mobile / ".recording-2-0.part", "half a take");
  WriteFile(mobile / "b.mp3", "ID3");
  Program p(dir_, {});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  auto names = [](const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return out;
  };
  EXPECT_EQ(names(desktop), std::vector<std::string>{"a.mp3"});
  EXPECT_EQ(names(mobile), std::vector<std::string>{"b.mp3"});
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
}

TEST_F(ProgramTest, PortSwitchAddsAPlainListener) {
  struct Case {
    std::string arg;
    bool plain;  // the switch takes effect
  } cases[] = {{"/PORT=", true}, {"/port=", true}, {"/port=abc", false},
               {"/port=0", false}, {"port=", false}, {"/port", false}};
  for (const auto& cs : cases) {
    // A number to name on the command line, held so that no one else listens there.
    const ReservedPort reserved;
    const unsigned short plainPort = reserved.port();
    std::string arg = cs.arg;
    if (arg.ends_with('=')) arg += std::to_string(plainPort);
    fs::remove(dir_ / "opened.txt");
    Program p(dir_, {.args = {arg}, .opener = (dir_ / "opener.sh").string(), .env = kDisplay,
                     .plain = cs.plain, .plainFromArgs = true});
    ASSERT_TRUE(p.WaitListening()) << arg << p.Stderr();
    const unsigned short tlsPort = p.TlsPort();
    if (cs.plain) {
      EXPECT_EQ(p.PlainPort(), plainPort) << arg;
    }
    // The address names the main port with the scheme it speaks, once it listens.
    const std::string named = cs.plain ? "http://localhost:" + std::to_string(plainPort)
                                       : "https://localhost:" + std::to_string(tlsPort);
    EXPECT_THAT(Opened(), ::testing::StartsWith("listening " + named + "?")) << arg;
    EXPECT_EQ(Client(tlsPort, true).Get("/files/x").result_int(), 404) << arg;
    if (cs.plain) {
      EXPECT_EQ(Client(plainPort, false).Get("/files/x").result_int(), 404) << arg;
    } else {
      EXPECT_ANY_THROW(Client(plainPort, false)) << arg;
    }
    EXPECT_EQ(p.Signal(SIGTERM), 0) << arg << p.Stderr();
    // The console names the phone page the QR Code holds and every listener.
    // (Every address: IPv6 and IPv4 on one socket, or IPv4 alone on a machine without IPv6.)
    const std::string any = R"((\[::\]|0\.0\.0\.0))";
    std::vector<std::string> expected = {"listening on https://" + any + ":" + std::to_string(tlsPort)};
    if (cs.plain) expected.insert(expected.begin(), "listening on http://" + any + ":" + std::to_string(plainPort));
    expected.push_back("stopped on SIGTERM: [0-9]+ requests? finished, 0 cut; exit code 0");
    const std::vector<std::string> console = ConsoleMessages(p.Stderr());
    ASSERT_EQ(console.size(), expected.size() + 1) << p.Stderr();
    EXPECT_THAT(console[0], ::testing::MatchesRegex(R"(phone page \(QR Code\): https://[0-9.]*/m)"));
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(std::regex_match(console[i + 1], std::regex(expected[i]))) << console[i + 1];
  }
}

TEST_F(ProgramTest, ServesOnlyTheListedFoldersOverTheWire) {
  WriteFile(dir_ / "files" / "index.js", "var x = 1;\n");
  WriteFile(dir_ / "files" / "key.pem", "copy of a key");
  WriteFile(dir_ / "files" / ".hidden", "dot");
  WriteFile(dir_ / "temp" / "Audios" / "a.mp3", "ID3audio");
  WriteFile(dir_ / "Audios" / "b.mp3", "ID3mobile");
  WriteFile(dir_ / "Audios" / "100% é.mp3", "ID3percent");
  WriteFile(dir_ / "secret.txt", "outside");
  fs::create_directories(dir_ / "images");
  WriteFile(dir_ / "images" / "play.gif", "GIF89a");
  fs::create_symlink(dir_ / "key.pem", dir_ / "files" / "k.txt");
  fs::create_symlink("../secret.txt", dir_ / "Audios" / "s.mp3");
  fs::create_symlink("/etc", dir_ / "files" / "etc");
  Program p(dir_, {});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  Client c(p.TlsPort(), true);

  WriteFile(dir_ / "Audios" / "page.html", "<script>alert(1)</script>");
  // Folders that hold what users record or upload are served sandboxed: an uploaded page runs
  // no script with the site's rights.
  struct Ok {
    const char* target;
    const char* type;
    const char* body;
    bool sandboxed;
  } ok[] = {{"/files/index.js", "text/javascript; charset=utf-8", "var x = 1;\n", false},
            {"/temp/Audios/a.mp3", "audio/mpeg", "ID3audio", true},
            {"/temp//Audios/a.mp3", "audio/mpeg", "ID3audio", true},
            {"/Audios/b.mp3", "audio/mpeg", "ID3mobile", true},
            {"/Audios/100%25%20%C3%A9.mp3", "audio/mpeg", "ID3percent", true},
            {"/Audios/page.html", "text/html; charset=utf-8", "<script>alert(1)</script>", true},
            {"/images/play.gif", "image/gif", "GIF89a", false}};
  for (const auto& o : ok) {
    const auto r = c.Get(o.target);
    EXPECT_EQ(r.result_int(), 200) << o.target;
    EXPECT_EQ(r[http::field::content_type], o.type) << o.target;
    EXPECT_EQ(r.body(), o.body) << o.target;
    EXPECT_EQ(r["Content-Security-Policy"], o.sandboxed ? "sandbox" : "") << o.target;
  }
  EXPECT_EQ(c.Get("/assets/background.jpg").result_int(), 404);  // none in this folder

  const char* refused[] = {
      "/key.pem", "/cert.pem", "/root.pem", "/orvane", "/secret.txt", "/stderr.txt",
      "/files/../key.pem", "/files/..%2fkey.pem", "/files/%2e%2e/key.pem",
      "/files/%2E%2E%2Fkey.pem", "/files/.%2e/key.pem", "/files/%252e%252e/key.pem",
      "/files/..\\key.pem", "/files/..%5ckey.pem", "/files/key.pem", "/files/KEY.PEM",
      "/files/k.txt", "/files/etc/passwd", "/files/etc/hostname", "/files/.hidden",
      "/files/%2ehidden", "/Audios/s.mp3", "/Audios/../secret.txt", "/temp/../key.pem",
      "/temp/%2e%2e/orvane", "/images/../../etc/passwd", "/files/index.js%00.png",
      "/files/", "/files", "/temp/Audios", "/assets/../key.pem", "/./key.pem",
      "/files/./../key.pem", "//key.pem", "/files//../key.pem", "/%2e%2e/%2e%2e/etc/passwd",
      "/files/%c0%ae%c0%ae/key.pem", "/opener.sh",
  };
  for (const char* target : refused) {
    // A fresh connection each: a 400 ends its connection.
    const auto r = Client(p.TlsPort(), true).Get(target);
    EXPECT_TRUE(r.result_int() == 404 || r.result_int() == 400) << target << " " << r.result_int();
    EXPECT_THAT(r.body(), ::testing::Not(HasSubstr("BEGIN"))) << target;
  }
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
}

TEST_F(ProgramTest, ShellFailuresAreReportedAndStartGoesOn) {
  WriteFile(dir_ / "garbage", "\x7f" "ELF broken");
  fs::permissions(dir_ / "garbage", fs::perms::owner_all);
  WriteFile(dir_ / "not-executable", "#!/bin/sh\nexit 0\n");
  // An opener that talks and fails, as xdg-open does without a browser to call.
  WriteFile(dir_ / "failing", "#!/bin/sh\necho 'xdg-open: no method available' >&2\necho out\nexit 3\n");
  fs::permissions(dir_ / "failing", fs::perms::owner_all);
  const auto opener = [&](const fs::path& name) { return "the browser opener " + (dir_ / name).string(); };
  struct Case {
    std::string opener;
    std::string message;  // the opener's one line up to the address; "" for none
  } cases[] = {
      {"no-such-opener", "Error: File not found: " + opener("no-such-opener") + " did not start"},
      {"cert.pem/x", "Error: Folder not found: " + opener("cert.pem/x") + " did not start"},
      {"garbage", "Error: Corrupted file or invalid format: " + opener("garbage") + " did not start"},
      {"not-executable", opener("not-executable") + " did not start (shell result 5)"},
      {"failing", opener("failing") + " failed with exit status 3"},
      {"opener.sh", ""}};
  for (const auto& cs : cases) {
    Program p(dir_, {.opener = (dir_ / cs.opener).string(), .env = kDisplay});
    ASSERT_TRUE(p.WaitListening()) << cs.opener << p.Stderr();
    // A served request: the program runs and handles signals by now (a listener accepts sooner).
    EXPECT_EQ(Client(p.TlsPort(), true).Get("/files/x").result_int(), 404) << cs.opener;
    // The exit status comes when the opener has ended.
    if (cs.message.empty()) {
      EXPECT_NE(Opened(), "") << "the opener was not called";
    } else {
      EXPECT_TRUE(WaitFor([&] { return p.Stderr().find("browser opener") != std::string::npos; }))
          << cs.opener << p.Stderr();
    }
    EXPECT_EQ(p.Signal(SIGINT), 0) << p.Stderr();
    // Every line is the program's own, stamped (the opener's chatter stays out); the launch's one
    // message names the address to open by hand, and nothing of the kind when the launch worked.
    const std::vector<std::string> console = ConsoleMessages(p.Stderr());
    const auto lines = std::count_if(console.begin(), console.end(), [](const std::string& m) {
      return m.find("browser opener") != std::string::npos;
    });
    EXPECT_EQ(lines, cs.message.empty() ? 0 : 1) << cs.opener << p.Stderr();
    EXPECT_EQ(p.Stdout(), "") << cs.opener;
    if (!cs.message.empty()) {
      const std::string address = "https://localhost:" + std::to_string(p.TlsPort()) + "?RefreshTime=";
      const auto line = std::find_if(console.begin(), console.end(), [&](const std::string& m) {
        return m.starts_with(cs.message + "; open " + address) && m.ends_with(" in a browser");
      });
      EXPECT_NE(line, console.end()) << cs.message << "\n" << p.Stderr();
    }
  }
}

TEST_F(ProgramTest, UnusableTlsFilesOrATakenPortStopTheStart) {
  struct Case {
    const char* file;
    const char* content;  // nullptr: remove the file
    const char* says;
  } cases[] = {{"cert.pem", nullptr, "cert.pem"},
               {"key.pem", nullptr, "key.pem"},
               {"root.pem", nullptr, "root.pem"},
               {"cert.pem", "not a certificate", "cert.pem"},
               {"key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "key.pem"},
               {"root.pem", "junk", "root.pem"}};
  for (const auto& cs : cases) {
    const std::string saved = ReadFile(dir_ / cs.file);
    if (cs.content) WriteFile(dir_ / cs.file, cs.content);
    else fs::remove(dir_ / cs.file);
    Program p(dir_, {.opener = (dir_ / "opener.sh").string(), .env = kDisplay});
    EXPECT_EQ(p.WaitExit(), 1) << cs.file;
    // Its reason alone: nothing of a start that did not happen (no phone page, no listener).
    const std::vector<std::string> console = ConsoleMessages(p.Stderr());
    ASSERT_EQ(console.size(), 1u) << p.Stderr();
    EXPECT_THAT(console[0], ::testing::StartsWith("cannot start: ")) << cs.file;
    EXPECT_THAT(console[0], HasSubstr(cs.says)) << p.Stderr();
    EXPECT_EQ(Opened(std::chrono::milliseconds(0)), "") << cs.file;
    WriteFile(dir_ / cs.file, saved);
  }
  // A key that belongs to another certificate.
  const fs::path other = MakeTempDir("other");
  MakeCertificates(other, ORVANE_MAKE_CERT);
  fs::copy_file(other / "key.pem", dir_ / "key.pem", fs::copy_options::overwrite_existing);
  {
    Program p(dir_, {});
    EXPECT_EQ(p.WaitExit(), 1);
    EXPECT_THAT(p.Stderr(), HasSubstr("key.pem"));
    EXPECT_THAT(p.Stderr(), HasSubstr("mismatch"));
  }
  fs::copy_file(certs_ / "key.pem", dir_ / "key.pem", fs::copy_options::overwrite_existing);
  fs::remove_all(other);

  // A taken port: whoever holds it would answer the page, so no browser is sent there.
  net::io_context ioc;
  tcp::acceptor taken(ioc, tcp::endpoint(net::ip::address_v4::any(), 0));
  const std::string takenPort = std::to_string(taken.local_endpoint().port());
  Program p(dir_, {.opener = (dir_ / "opener.sh").string(), .env = {"DISPLAY=:99", "ORVANE_TLS_PORT=" + takenPort}});
  EXPECT_EQ(p.WaitExit(), 1);
  EXPECT_THAT(ConsoleMessages(p.Stderr()),
              ::testing::ElementsAre(::testing::StartsWith("cannot start: cannot listen on port " + takenPort + ": ")));
  EXPECT_EQ(Opened(std::chrono::milliseconds(0)), "");
}

// A port below 1024 that the system refuses (a normal user's first run on 443): the reason names
// the remedy. Run without the right to such ports: root gives it up for the run, and no one gets
// it from the program file's capabilities.
TEST_F(ProgramTest, ARefusedLowPortNamesTheRemedy) {
  std::ifstream unprivileged("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  int firstUnprivileged = 1024;
  unprivileged >> firstUnprivileged;
  if (firstUnprivileged <= 80) GTEST_SKIP() << "every user may listen on ports from " << firstUnprivileged;
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run the program without the right";
  const std::string bin = fs::canonical(ORVANE_BIN).string();
  const std::string without = ::geteuid() == 0 ? "--bounding-set=-net_bind_service" : "--no-new-privs";
  const std::string grant = "grant it once with: sudo setcap cap_net_bind_service=+ep " + bin;
  struct Case {
    std::vector<std::string> args;
    std::string tlsPort;
    std::string reason;
  } cases[] = {
      // TLS on 443 (the main port with it): only the right helps.
      {{}, "443",
       "cannot listen on port 443: Permission denied (only programs with the right may listen below "
       "port 1024; " + grant + ")"},
      // A plain main listener on 80: or a port of 1024 and more.
      {{"/port=80"}, "0",
       "cannot listen on port 80: Permission denied (only programs with the right may listen below "
       "port 1024; " + grant + "; or give the plain listener a port of 1024 or more with /port=N)"},
  };
  for (const auto& cs : cases) {
    std::vector<std::string> args = {without, "--", bin};
    args.insert(args.end(), cs.args.begin(), cs.args.end());
    Program p(dir_, {.args = args, .opener = (dir_ / "opener.sh").string(),
                     .env = {"DISPLAY=:99", "ORVANE_TLS_PORT=" + cs.tlsPort}, .bin = "/usr/bin/setpriv"});
    EXPECT_EQ(p.WaitExit(), 1) << p.Stderr();
    EXPECT_THAT(ConsoleMessages(p.Stderr()), ::testing::ElementsAre("cannot start: " + cs.reason));
    EXPECT_EQ(Opened(std::chrono::milliseconds(0)), "");
  }
}

TEST_F(ProgramTest, UnfetchedDownloadAddressesHoldNoDescriptors) {
  WriteFile(dir_ / "Audios" / "a.mp3", "ID3mobile");
  Program p(dir_, {});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  Client c(p.TlsPort(), true);
  const std::regex sessionId("\"session\":\"([0-9a-f]{32})\"");
  const std::regex downloadAddress("\"download\":\"([^\"]+)\"");
  auto openPhonePage = [&] {
    const std::string page = c.Get("/m").body();
    std::smatch m;
    return std::regex_search(page, m, sessionId) ? m[1].str() : std::string();
  };
  // A long press on the page's one recording; the download address of the reply.
  auto longPress = [&](const std::string& sid, int seq) {
    http::request<http::string_body> req{http::verb::post, "/_/event?s=" + sid, 11};
    req.set(http::field::host, "localhost");
    req.set(http::field::content_type, "application/json");
    req.body() = R"({"s":")" + sid + R"(","q":)" + std::to_string(seq) + R"(,"n":"n)" +
                 std::to_string(seq) + R"(","c":"lsaudioFiles","e":"clickhold","b":true,"i":0,"t":"a.mp3","p":{}})";
    req.prepare_payload();
    const std::string reply = c.Send(req).body();
    std::smatch m;
    return std::regex_search(reply, m, downloadAddress) ? m[1].str() : std::string();
  };

  // What the first session and download open once for good is open before counting.
  const std::string first = openPhonePage();
  ASSERT_FALSE(first.empty());
  const std::string address = longPress(first, 1);
  ASSERT_FALSE(address.empty());
  EXPECT_EQ(c.Get(address).body(), "ID3mobile");
  const std::size_t before = p.Descriptors();
  // Sessions that each keep as many unfetched addresses as a session may.
  for (int session = 0; session < 20; ++session) {
    const std::string sid = openPhonePage();
    ASSERT_FALSE(sid.empty());
    for (int seq = 1; seq <= 16; ++seq) ASSERT_FALSE(longPress(sid, seq).empty());
  }
  const std::size_t after = p.Descriptors();
  EXPECT_LE(after, before + 4) << (after - before) << " descriptors held by 320 addresses";
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
}

// The session id in a page.
std::string SessionOf(const std::string& page) {
  const auto p = page.find("\"session\":\"");
  return p == std::string::npos ? std::string() : page.substr(p + 11, 32);
}

// An event POST's header for a body of `size` bytes.
std::string EventHead(const std::string& sid, std::size_t size, const std::string& extra = "") {
  return "POST /_/event?s=" + sid + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extra +
         "Content-Length: " + std::to_string(size) + "\r\n\r\n";
}

// An event as the page posts it.
std::string EventText(const std::string& sid, int seq, const std::string& component,
                      const std::string& event, nlohmann::json params = nlohmann::json::object(),
                      std::optional<std::pair<int, std::string>> row = std::nullopt) {
  nlohmann::json j{{"s", sid}, {"q", seq}, {"n", "n" + std::to_string(seq)}, {"c", component},
                   {"e", event}, {"b", true}, {"p", std::move(params)}};
  if (row) {
    j["i"] = row->first;
    j["t"] = row->second;
  }
  const std::string body = j.dump();
  return EventHead(sid, body.size()) + body;
}

std::vector<std::string> UploadParts(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".upload-")) out.push_back(name);
  }
  return out;
}

TEST_F(ProgramTest, StopLetsRepliesInFlightFinishAndLeavesNoPart) {
  const fs::path audios = dir_ / "temp" / "Audios";
  WriteFile(audios / "a.mp3", "ID3a");
  Program p(dir_, {.plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort();

  Client page(port, false);
  const std::string sid = SessionOf(page.Get("/").body());
  ASSERT_EQ(sid.size(), 32u);
  int seq = 0;
  auto event = [&](const std::string& component, const std::string& name,
                   nlohmann::json params = nlohmann::json::object(),
                   std::optional<std::pair<int, std::string>> row = std::nullopt) {
    page.WriteRaw(EventText(sid, ++seq, component, name, std::move(params), std::move(row)));
    const Reply r = page.ReadReply();
    EXPECT_EQ(r.result_int(), 200) << component << " " << r.body();
    return nlohmann::json::parse(r.body());
  };
  event("lsaudioFiles", "click", nlohmann::json::object(), std::pair{0, std::string("a.mp3")});
  const std::string token = event("btnMp3Upload", "click")["upload"]["token"];
  const auto promptId = event("btnRename", "click")["prompt"]["id"].get<std::uint32_t>();

  // An upload of 15 MB of which 1 MB has come.
  Client upload(port, false);
  upload.WriteRaw("POST /_/upload?s=" + sid + "&t=" + token +
                  "&n=big.mp3 HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(15 << 20) +
                  "\r\n\r\n" + std::string(1 << 20, 'x'));
  ASSERT_TRUE(WaitFor([&] { return !UploadParts(audios).empty(); }));
  // A rename applied, its reply held for a moment.
  Client rename(port, false);
  rename.WriteRaw(EventText(sid, ++seq, "MainForm", "prompt",
                            {{"id", std::to_string(promptId)}, {"result", "1"}, {"text", "b.mp3"}}));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(audios / "b.mp3"); }));

  p.Kill(SIGTERM);
  const Reply renamed = rename.ReadReply();
  EXPECT_EQ(renamed.result_int(), 200);
  EXPECT_THAT(renamed.body(), HasSubstr("File renamed"));
  EXPECT_FALSE(renamed.keep_alive());
  // The idle connection is closed at once.
  EXPECT_EQ(page.ReadSome(), "");
  // The upload that cannot complete is cut off: no answer, no part left.
  EXPECT_EQ(upload.ReadSome(), "");
  EXPECT_EQ(p.WaitExit(), 0) << p.Stderr();
  EXPECT_THAT(UploadParts(audios), ::testing::IsEmpty());
  EXPECT_EQ(ReadFile(audios / "b.mp3"), "ID3a");
  // The rename finished, the upload was cut; the idle page's connection held no request.
  EXPECT_EQ(LastMessage(p.Stderr()), "stopped on SIGTERM: 1 request finished, 1 cut; exit code 0");
}

TEST_F(ProgramTest, EndsWithinItsBoundWhileEveryWorkerIsStuck) {
  Program p(dir_, {.bin = ORVANE_STUCK_SERVER, .tls = false, .plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort();
  // Both workers (ORVANE_THREADS=2) spin for a minute.
  std::vector<std::unique_ptr<Client>> spinning;
  for (int i = 0; i < 2; ++i) {
    spinning.push_back(std::make_unique<Client>(port, false));
    spinning.back()->WriteRaw("GET /spin HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // Each spin tells the console when it begins.
  const auto spins = [&] {
    const std::vector<std::string> console = ConsoleMessages(p.Stderr());
    return std::count(console.begin(), console.end(), "spinning");
  };
  ASSERT_TRUE(WaitFor([&] { return spins() == 2; })) << p.Stderr();
  const auto t0 = std::chrono::steady_clock::now();
  p.Kill(SIGTERM);
  // The bound is 8 s; the spin would take a minute.
  EXPECT_EQ(p.WaitExit(std::chrono::seconds(20)), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(LastMessage(p.Stderr()),
            "stopped on SIGTERM: 0 requests finished, 2 cut, as they did not end in time; exit code 1");
}

TEST_F(ProgramTest, AClientHoldingThousandsOfConnectionsLocksNoOneOut) {
  // One descriptor per held connection in this process.
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  ::getrlimit(RLIMIT_NOFILE, &rl);
  const std::size_t want = std::min<std::size_t>(5000, rl.rlim_cur > 256 ? rl.rlim_cur - 256 : 0);
  if (want < 4500) GTEST_SKIP() << "needs about 5,000 descriptors, has " << rl.rlim_cur;

  Program p(dir_, {.plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort();
  net::io_context ioc;
  std::vector<tcp::socket> held;
  held.reserve(want);
  for (std::size_t i = 0; i < want; ++i) held.push_back(IdleConnection(ioc, port, "127.0.0.1"));
  // Every one of them has been taken from the listener's queue (served, refused or dropped).
  ASSERT_TRUE(WaitFor([&] { return AcceptQueue(port) == 0; })) << AcceptQueue(port) << " still queued";

  auto status = [&](const char* source) {
    try {
      return Client(port, false, TLS1_2_VERSION, source).Get("/files/x").result_int();
    } catch (const std::exception&) {
      return 0u;  // reset or refused
    }
  };
  EXPECT_EQ(status("127.0.0.2"), 404u);
  EXPECT_EQ(status("127.0.0.3"), 404u);
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
}

// An event of exactly `size` bytes, one parameter filling it.
std::string EventBody(const std::string& sid, int seq, std::size_t size) {
  const std::string head = R"({"s":")" + sid + R"(","q":)" + std::to_string(seq) +
                           R"(,"n":"n)" + std::to_string(seq) + R"(","c":"none","e":"x","p":{"v":")";
  const std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'Q') + tail;
}

TEST_F(ProgramTest, EventBodiesForNoSessionAreNotRead) {
  Program p(dir_, {.plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort();
  const std::size_t before = p.PeakResidentBytes();
  // Four bodies just under the event limit at once, for an invented session.
  const std::string sid(32, 'f');
  const std::string body = EventBody(sid, 1, web::kMaxEventBody - 1024);
  std::vector<std::thread> posts;
  for (int i = 0; i < 4; ++i) {
    posts.emplace_back([&] {
      try {
        Client c(port, false);
        c.WriteRaw(EventHead(sid, body.size()));
        for (std::size_t at = 0; at < body.size(); at += 1 << 20) c.WriteRaw(body.substr(at, 1 << 20));
        c.ReadReply();
      } catch (const std::exception&) {
        // The server answered and closed without reading the rest.
      }
    });
  }
  for (auto& t : posts) t.join();
  const std::size_t after = p.PeakResidentBytes();
  EXPECT_LT(after, before + (std::size_t{64} << 20)) << "peak memory grew by " << ((after - before) >> 20) << " MiB";
  EXPECT_EQ(SessionOf(Client(port, false).Get("/").body()).size(), 32u) << "the server still answers";
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
}

TEST_F(ProgramTest, EventBodiesBeyondTheLimitOrTheBudgetAreRefusedUnread) {
  constexpr std::size_t kBudget = 8 << 20;
  Program p(dir_, {.env = {"ORVANE_BODY_BUDGET=" + std::to_string(kBudget)}, .plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort();
  const std::string sid = SessionOf(Client(port, false).Get("/").body());
  ASSERT_EQ(sid.size(), 32u);

  Client tooLarge(port, false);
  tooLarge.WriteRaw(EventHead(sid, web::kMaxEventBody + 1));
  const auto large = tooLarge.ReadReply();
  EXPECT_EQ(large.result_int(), 413);
  EXPECT_FALSE(large.keep_alive());

  // Bodies take their room as they arrive: two clients' bodies, all but their last byte come,
  // hold 6 of the 8 MiB; a third client's body that would not fit now is refused before it is read.
  constexpr std::size_t kBody = 3 << 20;
  const std::string firstBody = EventBody(sid, 1, kBody);
  Client first(port, false, TLS1_2_VERSION, "127.0.0.1");
  first.WriteRaw(EventHead(sid, kBody, "Expect: 100-continue\r\n"));
  EXPECT_THAT(first.ReadSome(), ::testing::StartsWith("HTTP/1.1 100 Continue"));
  first.WriteRaw(firstBody.substr(0, kBody - 1));
  auto second = std::make_unique<Client>(port, false, TLS1_2_VERSION, "127.0.0.2");
  second->WriteRaw(EventHead(sid, kBody) + EventBody(sid, 9, kBody).substr(0, kBody - 1));
  // Both bodies have been read as far as they came (a body takes its room before each read).
  ASSERT_TRUE(WaitFor([&] {
    return UnreadBytes(first.LocalPort(), port) == 0 && UnreadBytes(second->LocalPort(), port) == 0;
  }));
  auto expectBusy = [&](const char* source, std::size_t size, const char* why) {
    Client c(port, false, TLS1_2_VERSION, source);
    c.WriteRaw(EventHead(sid, size, "Expect: 100-continue\r\n"));
    const auto busy = c.ReadReply();
    EXPECT_EQ(busy.result_int(), 503) << why;
    EXPECT_GT(std::atoi(std::string(busy[http::field::retry_after]).c_str()), 0) << why;
    EXPECT_FALSE(busy.keep_alive()) << why;
  };
  expectBusy("127.0.0.3", kBody, "the budget is full");
  // A client holds at most half of this budget (one largest body would not fit in a quarter).
  expectBusy("127.0.0.1", 2 << 20, "over its client's cap");

  // The room comes back when the first event has its answer.
  first.WriteRaw(firstBody.substr(kBody - 1));
  EXPECT_EQ(first.ReadReply().result_int(), 200);
  Client again(port, false, TLS1_2_VERSION, "127.0.0.3");
  again.WriteRaw(EventHead(sid, kBody) + EventBody(sid, 2, kBody));
  EXPECT_EQ(again.ReadReply().result_int(), 200);
  second.reset();
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
}

TEST_F(ProgramTest, UnreadCompressedFileRepliesHoldLittleMemory) {
  // A 4 MB ".txt" file (anyone can upload one) that does not compress: more than the socket
  // buffers take (about 3 MB here), so each reply's write waits with what it holds.
  std::uint64_t x = 88172645463325252ull;
  const std::string text = NoiseBytes(4'000'000, x);
  WriteFile(dir_ / "temp" / "Audios" / "big.txt", text);
  Program p(dir_, {.plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort(), tlsPort = p.TlsPort();
  const std::string request = "GET /temp/Audios/big.txt HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n";
  // One reader that reads it all, on each listener, first: what every connection sets up once.
  for (bool tls : {false, true}) {
    Client c(tls ? tlsPort : port, tls);
    c.WriteRaw(request);
    const Reply r = c.ReadReply();
    ASSERT_EQ(r.result_int(), 200);
    ASSERT_EQ(r[http::field::content_encoding], "gzip");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t before = p.ResidentBytes();
  // 150 connections of one address (half of them TLS) ask for it and never read. The old server
  // held the file and two compressed copies for each: about 12 MB a connection.
  constexpr std::size_t kConnections = 150, kBound = kConnections * (640 << 10);
  std::vector<std::unique_ptr<Client>> held;
  std::size_t growth = 0;
  for (std::size_t i = 0; i < kConnections; ++i) {
    const bool tls = i % 2 == 1;
    held.push_back(std::make_unique<Client>(tls ? tlsPort : port, tls, TLS1_2_VERSION, "127.0.0.1", 16 << 10));
    held.back()->WriteRaw(request);
    if (i % 10 == 9) {
      // Stop early, before a server that holds too much takes the machine's memory.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      growth = p.ResidentBytes() - std::min(before, p.ResidentBytes());
      if (growth > kBound) break;
    }
  }
  // Let every reply fill what the sockets take and wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (growth <= kBound) growth = p.ResidentBytes() - std::min(before, p.ResidentBytes());
  std::cout << "resident growth for " << held.size() << " unread compressed replies: " << (growth >> 10)
            << " KiB, " << (growth >> 10) / held.size() << " KiB a connection\n";
  EXPECT_LE(growth, kBound) << (growth >> 20) << " MiB for " << held.size() << " connections";
  EXPECT_EQ(held.size(), kConnections);
  held.clear();
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
}

TEST_F(ProgramTest, AnUnreadFileReplyHoldsNoMoreAfterACompressedOne) {
  // A connection keeps a small buffer from a compressed reply; a large file reply after it must
  // not hold both. Two groups side by side: one asks for the file alone, the other after a
  // compressed text; both never read the file (4 MB, more than the socket buffers take).
  std::uint64_t x = 88172645463325252ull;
  const std::string bytes = NoiseBytes(4'000'000, x);
  WriteFile(dir_ / "temp" / "Audios" / "big.mp3", bytes);
  // Text that compresses little: its chunks fill the small buffer.
  std::string text(200'000, 'a');
  for (char& ch : text) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    ch = static_cast<char>('a' + (x >> 59));
  }
  WriteFile(dir_ / "temp" / "Audios" / "small.txt", text);
  Program p(dir_, {.plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short tlsPort = p.TlsPort();
  const std::string file = "GET /temp/Audios/big.mp3 HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string compressed = "GET /temp/Audios/small.txt HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n";
  {
    // What every connection sets up once.
    Client c(tlsPort, true);
    c.WriteRaw(compressed);
    ASSERT_EQ(c.ReadReply()[http::field::content_encoding], "gzip");
    c.WriteRaw(file);
    ASSERT_EQ(c.ReadReply().body().size(), bytes.size());
  }
  constexpr std::size_t kConnections = 120;
  std::vector<std::unique_ptr<Client>> held;
  auto growth = [&](const char* source, bool compressedFirst) {
    const std::size_t before = p.SettledResidentBytes();
    for (std::size_t i = 0; i < kConnections; ++i) {
      held.push_back(std::make_unique<Client>(tlsPort, true, TLS1_2_VERSION, source, 16 << 10));
      if (compressedFirst) {
        held.back()->WriteRaw(compressed);
        EXPECT_EQ(held.back()->ReadReply()[http::field::content_encoding], "gzip");
      }
      held.back()->WriteRaw(file);
    }
    const std::size_t after = p.SettledResidentBytes();
    return after - std::min(before, after);
  };
  const std::size_t alone = growth("127.0.0.1", false), after = growth("127.0.0.2", true);
  std::cout << "resident growth a connection: " << (alone / kConnections >> 10) << " KiB for the file alone, "
            << (after / kConnections >> 10) << " KiB after a compressed reply\n";
  // The old server held the 80 KiB small buffer beside the 384 KiB one: 19% more. What is left
  // is the allocator's, which keeps freed small buffers between the large ones: 5% on a busy
  // machine, 12% on a quiet one.
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's quarantine keeps the freed small buffers
  EXPECT_LE(after, alone + alone * 3 / 20);
#endif
  held.clear();
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
}

TEST_F(ProgramTest, UnreadEventRepliesHoldLittleMemory) {
  // A folder of 30,000 names of 200 bytes that do not compress much: the reply that restates a
  // page carries all of them, about 6 MB, more than the socket buffers take (on loopback they
  // take a few megabytes), so each resend's write waits with what it holds.
  const fs::path audios = dir_ / "temp" / "Audios";
  fs::create_directories(audios);
  static constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 30000; ++i) {
    std::string name = std::to_string(100000 + i) + "-";
    while (name.size() < 196) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      name += kSymbols[x >> 58];
    }
    std::ofstream(audios / (name + ".mp3"));
  }
  Program p(dir_, {.plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort(), tlsPort = p.TlsPort();
  Client page(port, false);
  const std::string sid = SessionOf(page.Get("/").body());
  ASSERT_EQ(sid.size(), 32u);
  // The page asks for every property (it lost a reply); that reply is kept for its resend.
  const std::string event = R"({"s":")" + sid + R"(","q":1,"n":"r1","c":"lsaudioFiles","e":"click","b":true,"i":-1})";
  auto post = [&](bool gzip) {
    return "POST /_/event?restate=1&s=" + sid + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
           (gzip ? "Accept-Encoding: gzip\r\n" : "") + "Content-Length: " + std::to_string(event.size()) +
           "\r\n\r\n" + event;
  };
  page.WriteRaw(post(false));
  const Reply first = page.ReadReply();
  ASSERT_EQ(first.result_int(), 200);
  ASSERT_GT(first.body().size(), std::size_t{6'000'000});
  // The resend read whole, on each listener and coding, first: the same reply, and what every
  // connection sets up once.
  for (bool tls : {false, true}) {
    for (bool gzip : {false, true}) {
      Client c(tls ? tlsPort : port, tls);
      c.WriteRaw(post(gzip));
      const Reply r = c.ReadReply();
      ASSERT_EQ(r.result_int(), 200);
      if (gzip) {
        EXPECT_EQ(r[http::field::content_encoding], "gzip");
        EXPECT_LT(r.body().size(), first.body().size());
      } else {
        EXPECT_TRUE(r.body() == first.body()) << "the resend differs, TLS " << tls;
      }
    }
  }
  const std::size_t before = p.SettledResidentBytes();
  // 64 connections of one address (half of them TLS, half asking for gzip) send it again and
  // never read. The old server held a copy of the reply for each (compressed where asked): about
  // 5 MB a connection.
  constexpr std::size_t kConnections = 64, kBound = kConnections * (640 << 10);
  std::vector<std::unique_ptr<Client>> held;
  std::size_t growth = 0;
  for (std::size_t i = 0; i < kConnections; ++i) {
    const bool tls = i % 2 == 1, gzip = i % 4 >= 2;
    held.push_back(std::make_unique<Client>(tls ? tlsPort : port, tls, TLS1_2_VERSION, "127.0.0.1", 16 << 10));
    held.back()->WriteRaw(post(gzip));
    if (i % 8 == 7) {
      // Stop early, before a server that holds too much takes the machine's memory.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      growth = p.ResidentBytes() - std::min(before, p.ResidentBytes());
      if (growth > kBound) break;
    }
  }
  // Once every reply has filled what the sockets take and waits.
  if (growth <= kBound) {
    const std::size_t settled = p.SettledResidentBytes();
    growth = settled - std::min(before, settled);
  }
  std::cout << "resident growth for " << held.size() << " unread event replies: " << (growth >> 10) << " KiB, "
            << (growth >> 10) / held.size() << " KiB a connection\n";
  EXPECT_LE(growth, kBound) << (growth >> 20) << " MiB for " << held.size() << " connections";
  EXPECT_EQ(held.size(), kConnections);
  held.clear();
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
}

TEST_F(ProgramTest, OneClientsSlowBodiesLeaveTheBudgetToTheOthers) {
  Program p(dir_, {.env = {"ORVANE_BODY_BUDGET=" + std::to_string(std::size_t{256} << 20)}, .plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort();
  // 127.0.0.2 claims 32 bodies of the largest size and sends a trickle of each.
  const std::string slowSid = SessionOf(Client(port, false, TLS1_2_VERSION, "127.0.0.2").Get("/").body());
  ASSERT_EQ(slowSid.size(), 32u);
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 32; ++i) {
    slow.push_back(std::make_unique<Client>(port, false, TLS1_2_VERSION, "127.0.0.2"));
    slow.back()->WriteRaw(EventHead(slowSid, web::kMaxEventBody) + R"({"s":")");
  }
  // Each has been read as far as it came (and holds its room), or refused.
  ASSERT_TRUE(WaitFor([&] {
    return std::all_of(slow.begin(), slow.end(), [&](const auto& c) {
      return c->HasWaitingBytes() || UnreadBytes(c->LocalPort(), port) == 0;
    });
  }));
  // Meanwhile 127.0.0.3 saves recordings of 1 MiB: every one is answered.
  Client other(port, false, TLS1_2_VERSION, "127.0.0.3");
  const std::string sid = SessionOf(other.Get("/").body());
  ASSERT_EQ(sid.size(), 32u);
  for (int seq = 1; seq <= 8; ++seq) {
    const std::string body = EventBody(sid, seq, 1 << 20);
    other.WriteRaw(EventHead(sid, body.size()) + body);
    const Reply r = other.ReadReply();
    EXPECT_EQ(r.result_int(), 200) << "save " << seq << ": " << r.body();
    for (auto& c : slow) {
      try {
        c->WriteRaw("Q");
      } catch (const std::exception&) {
        // Refused and closed already.
      }
    }
  }
  slow.clear();
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
}

TEST_F(ProgramTest, SlowUploadsHoldLittleMemoryEach) {
  Program p(dir_, {.plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort();
  Client page(port, false, TLS1_2_VERSION, "127.0.0.2");
  const std::string sid = SessionOf(page.Get("/").body());
  ASSERT_EQ(sid.size(), 32u);
  page.WriteRaw(EventText(sid, 1, "btnMp3Upload", "click"));
  const std::string token = nlohmann::json::parse(page.ReadReply().body())["upload"]["token"];
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t before = p.ResidentBytes();
  // 200 uploads of one address (one dialog serves them all), each with a megabyte come and the
  // rest still to come. Uploads go to disk, outside the body budget: the old server held a 1 MiB
  // buffer for each, about 1.3 MB a connection in all.
  constexpr std::size_t kUploads = 200, kBound = kUploads * (640 << 10);
  const std::string head = "POST /_/upload?s=" + sid + "&t=" + token + "&n=big.mp3 HTTP/1.1\r\nHost: x\r\n" +
                           "Content-Length: " + std::to_string(100 << 20) + "\r\n\r\n";
  const std::string first((1 << 20) - 4096, 'x');
  std::vector<std::unique_ptr<Client>> uploads;
  for (std::size_t i = 0; i < kUploads; ++i) {
    uploads.push_back(std::make_unique<Client>(port, false, TLS1_2_VERSION, "127.0.0.2"));
    uploads.back()->WriteRaw(head + first);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::size_t growth = p.ResidentBytes() - std::min(before, p.ResidentBytes());
  std::cout << "resident growth for " << kUploads << " unfinished uploads: " << (growth >> 10) << " KiB, "
            << (growth >> 10) / kUploads << " KiB a connection\n";
  EXPECT_LE(growth, kBound) << (growth >> 20) << " MiB for " << kUploads << " uploads";
  EXPECT_EQ(Client(port, false, TLS1_2_VERSION, "127.0.0.3").Get("/files/x").result_int(), 404u);
  uploads.clear();
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
}

TEST_F(ProgramTest, ASessionRemembersLittleOfItsEventsWhateverTheySend) {
  Program p(dir_, {.plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort();
  Client page(port, false);
  const std::string sid = SessionOf(page.Get("/").body());
  ASSERT_EQ(sid.size(), 32u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t before = p.ResidentBytes();
  // A session keeps the nonces of its latest 64 events; the old server kept them whatever their
  // size, 64 MiB here.
  constexpr int kEvents = 64;
  for (int seq = 1; seq <= kEvents; ++seq) {
    const std::string body = R"({"s":")" + sid + R"(","q":)" + std::to_string(seq) + R"(,"n":")" +
                             std::to_string(seq) + std::string(1 << 20, 'N') + R"(","c":"none","e":"x","p":{}})";
    page.WriteRaw(EventHead(sid, body.size()) + body);
    const Reply r = page.ReadReply();
    EXPECT_EQ(r.result_int(), 400) << seq;  // an event id that long is refused, not remembered
    if (!r.keep_alive()) break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t growth = p.ResidentBytes() - std::min(before, p.ResidentBytes());
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kBound = std::size_t{1} << 40;  // the sanitizer's quarantine keeps the freed bodies
#else
  constexpr std::size_t kBound = std::size_t{24} << 20;
#endif
  EXPECT_LE(growth, kBound) << (growth >> 20) << " MiB after " << kEvents << " events";
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
}

TEST_F(ProgramTest, AnEndlessChunkLineIsRefusedEarly) {
  Program p(dir_, {.plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort();
  const std::string sid = SessionOf(Client(port, false).Get("/").body());
  ASSERT_EQ(sid.size(), 32u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t before = p.PeakResidentBytes();
  // A chunked event whose first chunk's extension goes on for 64 MiB: no body byte ever arrives,
  // so the budget never hears of it. The old server kept all of it in its read buffer.
  Client c(port, false);
  c.WriteRaw("POST /_/event?s=" + sid + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
             "Transfer-Encoding: chunked\r\n\r\n1;a=");
  const std::string run(1 << 20, 'a');
  try {
    for (int i = 0; i < 64; ++i) c.WriteRaw(run);
    EXPECT_EQ(c.ReadReply().result_int(), 400);
  } catch (const std::exception&) {
    // Answered and closed while it was still sending.
  }
  const std::size_t growth = p.PeakResidentBytes() - before;
  EXPECT_LE(growth, std::size_t{16} << 20) << (growth >> 20) << " MiB for one chunk line";
  EXPECT_EQ(SessionOf(Client(port, false).Get("/").body()).size(), 32u) << "the server still answers";
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
}

TEST_F(ProgramTest, AConnectionThatSendsNothingClosesAfterTenSecondsWhateverCameBefore) {
  Program p(dir_, {.plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort(), tlsPort = p.TlsPort();
  const std::string sid = SessionOf(Client(port, false).Get("/").body());
  ASSERT_EQ(sid.size(), 32u);
  Client opener(port, false);
  opener.WriteRaw(EventText(sid, 1, "btnMp3Upload", "click"));
  const std::string token = nlohmann::json::parse(opener.ReadReply().body())["upload"]["token"];
  using Clock = std::chrono::steady_clock;
  // Each case waits for the server to end its connection and says how long that took since the
  // client last sent something, and what it heard.
  struct Outcome {
    Clock::duration quiet;
    std::string heard;
  };
  auto untilClosed = [](auto& read) {
    std::string heard;
    for (std::string got; !(got = read()).empty();) heard += got;
    return heard;
  };
  std::vector<std::pair<std::string, std::future<Outcome>>> cases;
  cases.emplace_back("nothing sent", std::async(std::launch::async, [&] {
    net::io_context ioc;
    tcp::socket s = IdleConnection(ioc, port);
    const auto since = Clock::now();
    auto read = [&] {
      char buf[256];
      boost::system::error_code ec;
      return std::string(buf, s.read_some(net::buffer(buf), ec));
    };
    const std::string heard = untilClosed(read);
    return Outcome{Clock::now() - since, heard};
  }));
  for (bool tls : {true, false}) {
    for (bool request : {false, true}) {
      if (!tls && !request) continue;  // the same as sending nothing
      const std::string what = std::string(request ? "after a reply" : "after its handshake") + (tls ? ", TLS" : "");
      cases.emplace_back(what, std::async(std::launch::async, [&, tls, request] {
        Client c(tls ? tlsPort : port, tls);
        if (request) {
          EXPECT_EQ(c.Get("/files/x").result_int(), 404);
        }
        const auto since = Clock::now();
        auto read = [&] { return c.ReadSome(); };
        const std::string heard = untilClosed(read);
        return Outcome{Clock::now() - since, heard};
      }));
    }
  }
  // A body that comes a byte a second: cut with 408, about the same time after it began.
  std::atomic<bool> answered{false};
  cases.emplace_back("a body a byte a second", std::async(std::launch::async, [&] {
    net::io_context ioc;
    tcp::socket s = IdleConnection(ioc, port);
    net::write(s, net::buffer(EventHead(sid, 1000)));
    const auto since = Clock::now();
    std::thread trickle([&] {
      for (int i = 0; i < 20 && !answered; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        boost::system::error_code ec;
        if (!answered) net::write(s, net::buffer("{", 1), ec);
      }
    });
    auto read = [&] {
      char buf[256];
      boost::system::error_code ec;
      return std::string(buf, s.read_some(net::buffer(buf), ec));
    };
    const std::string heard = untilClosed(read);
    answered = true;
    trickle.join();
    return Outcome{Clock::now() - since, heard};
  }));
  cases.emplace_back("a body that stops, TLS", std::async(std::launch::async, [&] {
    Client c(tlsPort, true);
    c.WriteRaw(EventHead(sid, 1000) + "{");
    const auto since = Clock::now();
    auto read = [&] { return c.ReadSome(); };
    const std::string heard = untilClosed(read);
    return Outcome{Clock::now() - since, heard};
  }));
  // An upload goes to disk, but a stalled one still holds its connection and its part.
  cases.emplace_back("an upload that stops", std::async(std::launch::async, [&] {
    Client c(port, false);
    c.WriteRaw("POST /_/upload?s=" + sid + "&t=" + token + "&n=slow.mp3 HTTP/1.1\r\nHost: x\r\n" +
               "Content-Length: 100000\r\n\r\nID3");
    const auto since = Clock::now();
    auto read = [&] { return c.ReadSome(); };
    const std::string heard = untilClosed(read);
    return Outcome{Clock::now() - since, heard};
  }));
  // Bounded: a server that keeps them longer is stopped, which closes them all.
  const auto until = Clock::now() + std::chrono::seconds(15);
  for (auto& [what, f] : cases) {
    if (f.wait_until(until) != std::future_status::ready) p.Kill(SIGKILL);
  }
  for (auto& [what, f] : cases) {
    const Outcome o = f.get();
    const double seconds = std::chrono::duration<double>(o.quiet).count();
    EXPECT_GT(seconds, 9.0) << what;
    EXPECT_LT(seconds, 12.5) << what;
    if (what.starts_with("a body")) {
      EXPECT_THAT(o.heard, ::testing::StartsWith("HTTP/1.1 408 ")) << what;
    } else if (what.starts_with("an upload")) {
      // The page's upload dialog shows why.
      EXPECT_THAT(o.heard, ::testing::StartsWith("HTTP/1.1 400 ")) << what;
      EXPECT_THAT(o.heard, ::testing::HasSubstr("request body too slow")) << what;
    } else {
      EXPECT_EQ(o.heard, "") << what;
    }
  }
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "temp" / "Audios")) {
    ADD_FAILURE() << "left behind: " << e.path().filename();
  }
  if (!p.HasExited()) {
    EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
  }
}

// What no console line may carry: the library's text for an error, with its source location.
bool CarriesLibraryText(const std::string& message) {
  return message.find(".hpp") != std::string::npos || message.find("[asio") != std::string::npos ||
         message.find("[system:") != std::string::npos || message.find("boost/") != std::string::npos;
}

TEST_F(ProgramTest, BodiesCutShortGetPlainWordsOrAQuietCloseAndTheConsoleNoLibraryText) {
  const fs::path audios = dir_ / "temp" / "Audios";
  Program p(dir_, {.plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort(), tlsPort = p.TlsPort();
  Client page(port, false);
  const std::string sid = SessionOf(page.Get("/").body());
  ASSERT_EQ(sid.size(), 32u);
  page.WriteRaw(EventText(sid, 1, "btnMp3Upload", "click"));
  const std::string token = nlohmann::json::parse(page.ReadReply().body())["upload"]["token"];
  for (bool tls : {false, true}) {
    const std::string how = tls ? "TLS" : "plain";
    // An upload whose sender stops before its length: the dialog says so in words.
    Client upload(tls ? tlsPort : port, tls);
    upload.WriteRaw("POST /_/upload?s=" + sid + "&t=" + token + "&n=cut.mp3 HTTP/1.1\r\nHost: x\r\n" +
                    "Content-Length: 100000\r\n\r\nID3" + std::string(1000, 'x'));
    upload.ShutdownSend();
    const Reply r = upload.ReadReply();
    EXPECT_EQ(r.result_int(), 400) << how;
    EXPECT_EQ(r.body(), R"({"error":"Upload Error: the upload was cut short"})") << how;
    // An event whose sender stops before its length: no answer (or a 400), never a 500.
    Client event(tls ? tlsPort : port, tls);
    event.WriteRaw(EventHead(sid, 1000) + R"({"s":")" + sid);
    event.ShutdownSend();
    const std::string heard = event.ReadAll();
    EXPECT_TRUE(heard.empty() || heard.starts_with("HTTP/1.1 400 ")) << how << ": " << heard;
  }
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
  for (const auto& e : fs::directory_iterator(audios)) ADD_FAILURE() << "stored: " << e.path().filename();
  // Each cut upload is a failed upload to the operator; the cut events, clients that left, are not told.
  std::vector<std::string> told;
  for (const std::string& m : ConsoleMessages(p.Stderr())) {
    EXPECT_FALSE(CarriesLibraryText(m)) << m;
    if (m.starts_with("upload of") || m.find("/_/event") != std::string::npos) told.push_back(m);
  }
  const std::string cut = R"(upload of "cut.mp3" failed: the upload was cut short (End of file))";
  EXPECT_THAT(told, ::testing::ElementsAre(cut, cut));
}

TEST_F(ProgramTest, HeadAnswersAsGetWouldWithoutOpeningAPageOrSpendingADownload) {
  WriteFile(dir_ / "Audios" / "a.mp3", "ID3mobile");
  Program p(dir_, {.plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort();
  // One connection for all: a HEAD's answer leaves it fit for the next request.
  Client c(port, false, TLS1_2_VERSION, "127.0.0.2");
  const auto head = [&](const std::string& target, std::vector<std::pair<std::string, std::string>> fields = {}) {
    const Reply r = c.Get(target, fields, http::verb::head);
    EXPECT_TRUE(r.body().empty()) << target;
    return r;
  };
  const std::vector<std::pair<std::string, std::string>> gzip = {{"Accept-Encoding", "gzip"}};
  for (const char* path : {"/", "/m"}) {
    const Reply get = c.Get(path, gzip);
    const Reply r = head(path, gzip);
    EXPECT_EQ(r.result_int(), get.result_int()) << path;
    for (const auto field : {http::field::content_type, http::field::cache_control,
                             http::field::content_encoding, http::field::vary}) {
      EXPECT_EQ(std::string(r[field]), std::string(get[field])) << path << " " << http::to_string(field);
    }
  }
  const Reply phone = head("/", {{"User-Agent", "Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile Safari/537.36"}});
  EXPECT_EQ(phone.result_int(), 302);
  EXPECT_EQ(phone[http::field::location], "/m");
  // A page is a session, one of the 128 a client may hold: more HEADs than that open none.
  for (int i = 0; i < 130; ++i) ASSERT_EQ(head("/").result_int(), 200) << i;
  const std::string page = c.Get("/").body();
  const std::string sid = SessionOf(page);
  ASSERT_EQ(sid.size(), 32u) << page.substr(0, 300);

  // The page's picture: the length and type of the GET's.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex("/_/image/" + sid + "/[A-Za-z0-9_]+\\?v=[0-9A-Za-z]*")));
  const std::string image = m[0];
  const Reply picture = c.Get(image);
  ASSERT_EQ(picture.result_int(), 200);
  const Reply pictureHead = head(image);
  EXPECT_EQ(pictureHead.result_int(), 200);
  EXPECT_EQ(pictureHead[http::field::content_length], std::to_string(picture.body().size()));
  EXPECT_EQ(pictureHead[http::field::content_type], picture[http::field::content_type]);

  // A one-time download address: a HEAD describes the file and leaves the address to the GET.
  const std::string phoneSid = SessionOf(c.Get("/m").body());
  c.WriteRaw(EventText(phoneSid, 1, "lsaudioFiles", "clickhold", nlohmann::json::object(),
                       std::pair{0, std::string("a.mp3")}));
  const std::string address = nlohmann::json::parse(c.ReadReply().body()).value("download", "");
  ASSERT_FALSE(address.empty());
  const Reply described = head(address);
  EXPECT_EQ(described.result_int(), 200);
  EXPECT_EQ(described[http::field::content_length], "9");
  EXPECT_THAT(std::string(described[http::field::content_disposition]), HasSubstr("a.mp3"));
  EXPECT_EQ(c.Get(address).body(), "ID3mobile");
  EXPECT_EQ(head(address).result_int(), 404);
  EXPECT_EQ(c.Get(address).result_int(), 404);
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
}

TEST_F(ProgramTest, AnUploadNamedWithABackslashIsRefusedAndReplacesNothing) {
  const fs::path audios = dir_ / "temp" / "Audios";
  WriteFile(audios / "kept.mp3", "ID3kept");
  Program p(dir_, {.plain = true});
  ASSERT_TRUE(p.WaitListening()) << p.Stderr();
  const unsigned short port = p.PlainPort();
  Client page(port, false);
  const std::string sid = SessionOf(page.Get("/").body());
  ASSERT_EQ(sid.size(), 32u);
  page.WriteRaw(EventText(sid, 1, "btnMp3Upload", "click"));
  const nlohmann::json dialog = nlohmann::json::parse(page.ReadReply().body())["upload"];
  const std::string token = dialog["token"];
  const std::string target = "/_/upload?s=" + sid + "&t=" + token + "&n=a%5Ckept.mp3";
  http::request<http::string_body> req{http::verb::post, target, 11};
  req.set(http::field::host, "localhost");
  req.body() = "ID3new";
  const Reply r = Client(port, false).Send(req);
  EXPECT_EQ(r.result_int(), 400);
  EXPECT_EQ(r.body(), R"({"error":"Upload Error: not a plain file name"})");
  // The page would not say it arrived; if it did, nothing lands.
  page.WriteRaw(EventText(sid, 2, dialog["component"], "uploaded", {{"token", token}}));
  EXPECT_EQ(page.ReadReply().result_int(), 200);
  EXPECT_EQ(p.Signal(SIGTERM), 0) << p.Stderr();
  std::vector<std::string> stored;
  for (const auto& e : fs::directory_iterator(audios)) stored.push_back(e.path().filename().string());
  EXPECT_THAT(stored, ::testing::ElementsAre("kept.mp3"));
  EXPECT_EQ(ReadFile(audios / "kept.mp3"), "ID3kept");
  const std::vector<std::string> console = ConsoleMessages(p.Stderr());
  EXPECT_THAT(console, ::testing::Contains(R"(upload of "a\x5Ckept.mp3" refused: the name holds a "/" or "\")"));
}

}  // namespace
