// Event round trip against a static 1 KB GET, in one run on loopback, and memory per idle
// session. The server (the real listener, plain HTTP) runs in this process with a small form;
// 64 client connections, each from its own loopback address, each open a session and then
// alternate an event (a click whose handler changes a label) with a GET of a 1 KB static file,
// so both see the same load.
//
//   orvane_bench_events [seconds=3] [connections=64] [idle sessions=1000]
//
// Prints p50/p99 of both, the ratio of the p50s, the RSS growth per idle session, the RSS growth
// per connection whose file reply (a 4 MB text file, compressed and as stored) or event reply (a
// page's last, over a listing of 30,000 names, sent again) waits on a reader that never reads, the peak memory growth while 16 largest events (64 MiB) arrive at once, for
// live sessions and for an invented one, each beside one such event; and the RSS growth per page
// of 128 that show one listing of 12,000 names of 200 bytes, each with a kept reply that carries it,
// and of 128 more whose listing gains a name before each page opens.
#include "embedded/kBenchForm.h"

#include "web/forms/Event.h"
#include "web/forms/FrameworkSettings.h"
#include "web/forms/Registry.h"
#include "web/http/WebServerModule.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace web;
using Clock = std::chrono::steady_clock;

class TBenchForm : public TWebForm {
 public:
  TWebLabel* lbCount = nullptr;
  TWebListBox* list = nullptr;
  int count = 0;
  // The listing every page shows after a click on b8, as the pages of one folder do.
  static inline std::shared_ptr<const TSharedRows> listing;
  void btnClick(TObject*) { lbCount->SetCaption(std::to_string(++count)); }
  void fillClick(TObject*) {
    if (listing) list->Items().Assign(listing);
  }
  static std::string_view Definition() { return kBenchForm; }
  static void Publish(TFormPublisher<TBenchForm>& p) {
    p.Field("lbCount", &TBenchForm::lbCount);
    p.Field("list", &TBenchForm::list);
    p.Handler("btnClick", &TBenchForm::btnClick);
    p.Handler("fillClick", &TBenchForm::fillClick);
  }
};

class TBenchServerModule : public TWebServerModule {
 protected:
  void LoadStoredSettings() override {
    Title = "Bench";
    SSL.Enabled = false;
  }
};

namespace {

std::uint16_t gPort = 0;

// A blocking HTTP/1.1 keep-alive connection.
// A connection from loopback address 127.0.0.1 + `source`: clients come from many addresses, as
// the server lets one address hold only so many sessions.
class Connection {
 public:
  // `receiveBuffer`: the socket's receive buffer when not 0 (small: a reader that never reads
  // makes the server's writes wait soon).
  explicit Connection(std::uint32_t source, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + source);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) throw std::runtime_error("bind");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(gPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends `bytes` and reads nothing.
  void Send(const std::string& bytes) {
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("send");
    }
  }

  // Returns the status; the body in `body`.
  int Request(const std::string& head, const std::string& payload, std::string& body) {
    return Request(head, std::vector<std::string_view>{payload}, body);
  }
  // The same with the payload in parts, sent as they are (a large body is not copied).
  int Request(const std::string& head, std::vector<std::string_view> parts, std::string& body) {
    std::size_t size = 0;
    for (auto part : parts) size += part.size();
    const std::string lines = head + "Host: 127.0.0.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    parts.insert(parts.begin(), lines);
    std::vector<iovec> io;
    for (auto part : parts) io.push_back({const_cast<char*>(part.data()), part.size()});
    for (std::size_t at = 0; at < io.size();) {
      msghdr m{};
      m.msg_iov = io.data() + at;
      m.msg_iovlen = io.size() - at;
      ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
      if (n <= 0) break;  // the server answered early and closed: read its answer
      auto done = static_cast<std::size_t>(n);
      while (at < io.size() && done >= io[at].iov_len) done -= io[at++].iov_len;
      if (at < io.size()) {
        io[at].iov_base = static_cast<char*>(io[at].iov_base) + done;
        io[at].iov_len -= done;
      }
    }
    std::size_t headerEnd;
    while ((headerEnd = buf_.find("\r\n\r\n")) == std::string::npos) Fill();
    std::string header = buf_.substr(0, headerEnd);
    int status = std::atoi(header.c_str() + 9);
    std::size_t length = 0;
    for (const char* key : {"Content-Length: ", "content-length: "}) {
      auto p = header.find(key);
      if (p != std::string::npos) length = std::strtoul(header.c_str() + p + 16, nullptr, 10);
    }
    while (buf_.size() < headerEnd + 4 + length) Fill();
    body.assign(buf_, headerEnd + 4, length);
    buf_.erase(0, headerEnd + 4 + length);
    return status;
  }

 private:
  void Fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) throw std::runtime_error("connection closed");
    buf_.append(tmp, static_cast<std::size_t>(n));
  }
  int fd_;
  std::string buf_;
};

std::string OpenSession(Connection& c) {
  std::string page;
  if (c.Request("GET / HTTP/1.1\r\n", "", page) != 200) throw std::runtime_error("GET / failed");
  auto p = page.find("\"session\":\"");
  if (p == std::string::npos) throw std::runtime_error("no session id in the page");
  return page.substr(p + 11, 32);
}

double Percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// A "Vm...:" figure of this process in KB.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

long RssKb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, rss = 0;
  in >> pages >> rss;
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

// The RSS once it stops changing (within 1 MB over a second; at most 30 s): replies that take a
// while to make all wait by then.
long SettledRssKb() {
  std::vector<long> seen{RssKb()};
  for (int i = 0; i < 120; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    seen.push_back(RssKb());
    if (seen.size() < 5) continue;
    const auto [low, high] = std::minmax_element(seen.end() - 5, seen.end());
    if (*high - *low < 1024) break;
  }
  return seen.back();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 64;
  const int idleSessions = argc > 3 ? std::atoi(argv[3]) : 1000;

  namespace fs = std::filesystem;
  fs::path start = fs::temp_directory_path() / ("orvane-bench-events-" + std::to_string(::getpid()));
  fs::create_directories(start / "files");
  std::ofstream(start / "files" / "static1k.txt") << std::string(1024, 'x');
  {
    // Does not compress: the compressed reply is larger than the socket buffers take.
    std::string big(4'000'000, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (char& ch : big) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      ch = static_cast<char>(x >> 32);
    }
    std::ofstream(start / "files" / "big.txt", std::ios::binary) << big;
  }
  ::setenv("ORVANE_START_DIR", start.c_str(), 1);
  if (!std::getenv("ORVANE_THREADS")) ::setenv("ORVANE_THREADS", "4", 1);
  ::setenv("ORVANE_HTTP_PORT", "0", 1);  // a port the system picks

  RegisterAppFormClass<TBenchForm>("TBenchForm");
  TBenchServerModule module;
  module.Create({});
  module.Start();
  gPort = module.GetTcpPort();
  std::thread server([&] { module.Run(); });

  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> eventTimes(static_cast<std::size_t>(connections));
  std::vector<std::vector<double>> staticTimes(static_cast<std::size_t>(connections));
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < connections; ++i) {
    clients.emplace_back([&, i] {
      try {
        Connection c(static_cast<std::uint32_t>(i) + 1);
        std::string sid = OpenSession(c);
        std::string body;
        std::uint64_t seq = 0;
        auto& ev = eventTimes[static_cast<std::size_t>(i)];
        auto& st = staticTimes[static_cast<std::size_t>(i)];
        while (!stop.load(std::memory_order_relaxed)) {
          ++seq;
          std::string payload = "{\"s\":\"" + sid + "\",\"q\":" + std::to_string(seq) + ",\"n\":\"b" +
                                std::to_string(seq) + "\",\"c\":\"btn\",\"e\":\"click\",\"b\":true}";
          auto t0 = Clock::now();
          int s1 = c.Request("POST /_/event?s=" + sid + " HTTP/1.1\r\nContent-Type: application/json\r\n", payload, body);
          auto t1 = Clock::now();
          int s2 = c.Request("GET /files/static1k.txt HTTP/1.1\r\n", "", body);
          auto t2 = Clock::now();
          if (s1 != 200 || s2 != 200) failures++;
          ev.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
          st.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
      } catch (const std::exception&) {
        failures++;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : clients) t.join();

  std::vector<double> ev, st;
  for (auto& v : eventTimes) ev.insert(ev.end(), v.begin(), v.end());
  for (auto& v : staticTimes) st.insert(st.end(), v.begin(), v.end());
  double evP50 = Percentile(ev, 0.50), evP99 = Percentile(ev, 0.99);
  double stP50 = Percentile(st, 0.50), stP99 = Percentile(st, 0.99);
  std::printf("connections %d, %d s, failures %d\n", connections, seconds, failures.load());
  std::printf("event round trip: %zu requests, p50 %.0f us, p99 %.0f us\n", ev.size(), evP50, evP99);
  std::printf("static 1 KB GET:  %zu requests, p50 %.0f us, p99 %.0f us\n", st.size(), stP50, stP99);
  std::printf("ratio event/static p50 %.2f (goal <= 1.5), event p99 %.2f ms (goal <= 5)\n", evP50 / stP50,
              evP99 / 1000.0);

  // Memory per idle session: open sessions one after another and watch the RSS grow.
  {
    constexpr int kPerAddress = 100;
    auto c = std::make_unique<Connection>(static_cast<std::uint32_t>(connections) + 1);
    for (int i = 0; i < 50; ++i) OpenSession(*c);  // warm-up
    ::malloc_trim(0);
    long before = RssKb();
    std::size_t sessionsBefore = OpenSessionCount();
    for (int i = 0; i < idleSessions; ++i) {
      if (i % kPerAddress == 0) {
        c = std::make_unique<Connection>(static_cast<std::uint32_t>(connections + 2 + i / kPerAddress));
      }
      OpenSession(*c);
    }
    ::malloc_trim(0);
    long after = RssKb();
    std::size_t opened = OpenSessionCount() - sessionsBefore;
    std::printf("idle sessions: %zu opened, RSS +%ld KB, %.1f KB per session (goal <= 32)\n", opened, after - before,
                opened ? static_cast<double>(after - before) / static_cast<double>(opened) : 0.0);
  }

  // Memory per connection whose file reply waits on a reader that never reads (the connection
  // limits count 512 KiB a connection).
  {
    constexpr int kWaiting = 100;
    for (const bool gzip : {true, false}) {
      ::malloc_trim(0);
      const long before = RssKb();
      std::vector<std::unique_ptr<Connection>> held;
      for (int i = 0; i < kWaiting; ++i) {
        held.push_back(std::make_unique<Connection>(static_cast<std::uint32_t>(connections + 150), 16 << 10));
        held.back()->Send(std::string("GET /files/big.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                          (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      const long after = RssKb();
      std::printf("file replies waiting on readers that never read, %s: RSS +%ld KB, %.0f KB per connection (goal <= 512)\n",
                  gzip ? "gzip" : "as stored", after - before, static_cast<double>(after - before) / kWaiting);
      // Gone on the server's side too before the next round measures.
      held.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  // Memory per connection whose event reply waits on a reader that never reads: a page's last
  // reply, which carries a listing of 30,000 names of 200 bytes that compress to about 3/4 (6 MB),
  // asked for again by each, beside the file replies above.
  {
    constexpr int kWaiting = 100, kNames = 30000;
    static constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::vector<std::string> names;
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < kNames; ++i) {
      std::string name = std::to_string(100000 + i) + "-";
      while (name.size() < 196) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        name += kSymbols[x >> 58];
      }
      names.push_back(name + ".mp3");
    }
    TBenchForm::listing = TSharedRows::Next(nullptr, std::move(names));
    TBenchForm::listing->KeepJson(true);
    const auto source = static_cast<std::uint32_t>(connections + 170);
    Connection page(source);
    const std::string sid = OpenSession(page);
    const std::string event = "{\"s\":\"" + sid + "\",\"q\":1,\"n\":\"f\",\"c\":\"b8\",\"e\":\"click\",\"b\":true}";
    const std::string head = "POST /_/event?s=" + sid + " HTTP/1.1\r\nContent-Type: application/json\r\n";
    std::string reply;
    if (page.Request(head, event, reply) != 200) failures++;
    for (const bool gzip : {true, false}) {
      ::malloc_trim(0);
      const long before = SettledRssKb();
      std::vector<std::unique_ptr<Connection>> held;
      for (int i = 0; i < kWaiting; ++i) {
        held.push_back(std::make_unique<Connection>(source, 16 << 10));
        held.back()->Send(head + "Host: 127.0.0.1\r\n" + (gzip ? "Accept-Encoding: gzip\r\n" : "") +
                          "Content-Length: " + std::to_string(event.size()) + "\r\n\r\n" + event);
      }
      const long after = SettledRssKb();
      std::printf("event replies (%.1f MB) waiting on readers that never read, %s: RSS +%ld KB, %.0f KB per connection (goal <= 512)\n",
                  static_cast<double>(reply.size()) / 1e6, gzip ? "gzip" : "as they are", after - before,
                  static_cast<double>(after - before) / kWaiting);
      held.clear();
    }
    TBenchForm::listing.reset();
  }

  // Peak memory while the largest events arrive at once.
  {
    const std::string filler(kMaxEventBody, 'Q');
    // One largest event for a live session of its own or an invented one, from its own address;
    // the answer's status (0: no answer).
    auto post = [&](std::uint32_t source, bool live) {
      try {
        Connection c(source);
        const std::string sid = live ? OpenSession(c) : std::string(32, 'f');
        const std::string head = R"({"s":")" + sid + R"(","q":1,"n":"m","c":"btn","e":"x","b":false,"p":{"mp3file":")";
        const std::string tail = R"("}})";
        const std::string_view middle(filler.data(), kMaxEventBody - 1024 - head.size() - tail.size());
        std::string reply;
        return c.Request("POST /_/event?s=" + sid + " HTTP/1.1\r\nContent-Type: application/json\r\n",
                         {head, middle, tail}, reply);
      } catch (const std::exception&) {
        return 0;
      }
    };
    // Peak resident growth in MiB while `count` events arrive at once, and their answers.
    auto peak = [&](int count, bool live, std::string& statuses) {
      ::malloc_trim(0);
      std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again from here
      const long base = StatusKb("VmHWM:");
      std::vector<int> answers(static_cast<std::size_t>(count));
      std::vector<std::thread> senders;
      for (int i = 0; i < count; ++i) {
        senders.emplace_back([&, i] { answers[static_cast<std::size_t>(i)] = post(static_cast<std::uint32_t>(200 + i), live); });
      }
      for (auto& t : senders) t.join();
      std::sort(answers.begin(), answers.end());
      for (int a : answers) statuses += " " + std::to_string(a);
      return static_cast<double>(StatusKb("VmHWM:") - base) / 1024.0;
    };
    std::string one, many, invented;
    const double p1 = peak(1, true, one);
    const double p16 = peak(16, true, many);
    const double p16u = peak(16, false, invented);
    std::printf("peak memory, events of %zu MiB:\n", kMaxEventBody >> 20);
    std::printf("  1 event, live session:             +%.0f MiB (answers%s)\n", p1, one.c_str());
    std::printf("  16 at once, live sessions:         +%.0f MiB, %.1f x one event (answers%s)\n", p16, p16 / p1,
                many.c_str());
    std::printf("  16 at once, an invented session:   +%.0f MiB, %.2f x one event (answers%s)\n", p16u, p16u / p1,
                invented.c_str());
  }

  // Memory per page over a long listing: 128 pages from one address, each filled and restated;
  // then 128 more over a listing that gains a name before each page, as a folder that changes
  // between page opens gives them (names that remain are shared, as the folder's listing does).
  {
    constexpr int kPages = 128, kNames = 12000;
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) names.push_back(std::to_string(100000 + i) + std::string(190, 'n') + ".mp3");
    TBenchForm::listing = TSharedRows::Next(nullptr, names);
    TBenchForm::listing->KeepJson(true);
    const auto source = static_cast<std::uint32_t>(connections) + 2 + static_cast<std::uint32_t>(idleSessions / 100) + 1;
    std::string body;
    for (bool grows : {false, true}) {
      Connection c(source + (grows ? 1 : 0));  // each round from an address of its own
      ::malloc_trim(0);
      const long before = RssKb();
      for (int i = 0; i < kPages; ++i) {
        if (grows) {
          names.push_back(std::to_string(200000 + i) + std::string(190, 'n') + ".mp3");
          auto next = TSharedRows::Next(TBenchForm::listing, names);
          next->KeepJson(true);
          TBenchForm::listing->KeepJson(false);
          TBenchForm::listing = std::move(next);
        }
        const std::string sid = OpenSession(c);
        const std::string event = "{\"s\":\"" + sid + "\",\"q\":1,\"n\":\"f\",\"c\":\"b8\",\"e\":\"click\",\"b\":true}";
        if (c.Request("POST /_/event?s=" + sid + " HTTP/1.1\r\nContent-Type: application/json\r\n", event, body) !=
            200) {
          failures++;
        }
      }
      ::malloc_trim(0);
      const long grown = RssKb() - before;
      std::printf("pages over %s listing of %d names: %d pages, RSS +%ld KB, %.1f KB a page (goal <= 1024)\n",
                  grows ? "a growing" : "one", kNames, kPages, grown, static_cast<double>(grown) / kPages);
    }
  }

  module.Stop();
  server.join();
  fs::remove_all(start);
  return failures.load() == 0 ? 0 : 1;
}
