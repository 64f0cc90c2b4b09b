// The server in-process with test routes: TLS versions, handlers as coroutines, body readers,
// error answers, keep-alive, static files with validators, ranges and compression, limits per
// request and per client.
#include "TestClient.h"
#include "web/http/HttpServer.h"
#include "web/http/TlsContext.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <set>
#include <future>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace testing_support;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = MakeTempDir("exchange");
    MakeCertificates(dir_, ORVANE_MAKE_CERT);
    WriteFile(dir_ / "files" / "small.txt", std::string(1024, 'a'));
    std::string css;
    for (int i = 0; i < 400; ++i) css += ".c" + std::to_string(i) + "{color:red}\n";
    WriteFile(dir_ / "files" / "style.css", css);
    // Large enough to go out in many compressed chunks.
    std::string big;
    for (int i = 0; big.size() < 300000; ++i) big += ".k" + std::to_string(i * 7919 % 100003) + "{margin:" + std::to_string(i % 97) + "px}\n";
    WriteFile(dir_ / "files" / "big.css", big);
    std::string mp3;
    for (unsigned i = 0; i < 1u << 20; ++i) mp3 += static_cast<char>((i * 7919u) >> 3);
    WriteFile(dir_ / "Audios" / "x.mp3", mp3);
    WriteFile(dir_ / "temp" / "Audios" / "t.mp3", mp3.substr(0, 4096));
    // Files whose bytes all differ from their neighbours', of sizes about the reply's buffers.
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t size : kFileSizes) {
      WriteFile(dir_ / "Audios" / ("s" + std::to_string(size) + ".mp3"), NoiseBytes(size, x));
    }
    WriteFile(dir_ / "key-copy.txt", "secret");

    static web::Routes routes;
    using web::HttpExchange;
    using Aw = boost::asio::awaitable<void>;
    auto text = [](std::string body, const char* type = "text/plain") {
      web::Response r{http::status::ok, 11};
      r.set(http::field::content_type, type);
      r.body() = std::move(body);
      return r;
    };
    // Waits, without holding its thread, until the test lets it go (or 20 s have passed).
    routes.Add(http::verb::get, "/slow", true, [text](HttpExchange& ex) -> Aw {
      ++slowBegun_;
      boost::asio::steady_timer t(ex.executor());
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!slowReleased_ && std::chrono::steady_clock::now() < until) {
        t.expires_after(std::chrono::milliseconds(10));
        co_await t.async_wait(boost::asio::use_awaitable);
      }
      slowEnded_ = true;
      co_await ex.send(text("slow"));
    });
    routes.Add(http::verb::get, "/fast", true,
               [text](HttpExchange& ex) -> Aw { co_await ex.send(text("fast " + ex.query())); });
    routes.Add(http::verb::get, "/p/", false,
               [text](HttpExchange& ex) -> Aw { co_await ex.send(text(ex.path())); });
    routes.Add(http::verb::post, "/echo", true, [text](HttpExchange& ex) -> Aw {
      std::string body = co_await ex.readBody(1024);
      co_await ex.send(text(body));
    });
    routes.Add(http::verb::post, "/big", true, [text](HttpExchange& ex) -> Aw {
      std::string body = co_await ex.readBody(std::size_t{512} << 20);
      co_await ex.send(text(std::to_string(body.size())));
    });
    routes.Add(http::verb::post, "/upload", true, [text](HttpExchange& ex) -> Aw {
      int calls = 0;
      const auto n = co_await ex.readBodyToFile(dir_ / "up.bin", [&](std::uint64_t) { ++calls; });
      co_await ex.send(text(std::to_string(n) + " " + std::to_string(calls)));
    });
    routes.Add(http::verb::get, "/throw", true,
               [](HttpExchange&) -> Aw { throw std::runtime_error("boom: /etc/secret"); co_return; });
    routes.Add(http::verb::get, "/nothing", true, [](HttpExchange&) -> Aw { co_return; });
    routes.Add(http::verb::get, "/page", true, [text](HttpExchange& ex) -> Aw {
      std::string html = "<!DOCTYPE html><p>";
      for (int i = 0; i < 500; ++i) html += "row " + std::to_string(i) + " ";
      co_await ex.send(text(html, "text/html; charset=utf-8"));
    });
    // A body in pieces that other replies may hold too: "small" is joined, anything else is not.
    routes.Add(http::verb::get, "/pieces", true, [](HttpExchange& ex) -> Aw {
      web::Response r{http::status::ok, ex.header().version()};
      r.set(http::field::content_type, "application/json");
      r.set(http::field::cache_control, "no-store");
      auto pieces = ex.query() == "small" ? SmallPieces() : LargePieces();
      co_await ex.sendPieces(std::move(r), std::move(pieces));
    });
    // More than the sockets' buffers hold: its write waits on its reader.
    routes.Add(http::verb::get, "/large", true,
               [text](HttpExchange& ex) -> Aw { co_await ex.send(text(std::string(16 << 20, 'L'))); });
    routes.Add(http::verb::get, "/dl/", false, [](HttpExchange& ex) -> Aw {
      struct stat st {};
      auto fd = web::OpenInFolder(dir_ / "Audios", "x.mp3", st);
      co_await ex.sendFile(std::move(fd), st, web::AttachmentReply("r\xC3\xA9sum\xC3\xA9.mp3"));
    });

    web::ServerConfig cfg;
    cfg.routes = &routes;
    cfg.roots = {{"/files/", dir_ / "files"},
                 {"/temp/", dir_ / "temp"},
                 {"/Audios/", dir_ / "Audios"}};
    cfg.headerTimeout = std::chrono::seconds(1);
    try {
      tls_ = web::MakeServerTlsContext(dir_ / "cert.pem", dir_ / "key.pem", dir_ / "root.pem");
      ioc_ = new boost::asio::io_context;
      server_ = new web::HttpServer(*ioc_, cfg);
      // Ports the system picks: no other process can hold them.
      tlsPort_ = server_->Listen(0, tls_.get()).port();
      plainPort_ = server_->Listen(0, nullptr).port();
    } catch (const std::exception& e) {
      setupError_ = e.what();
      return;
    }
    // One worker thread: a handler that waits must not hold it.
    thread_ = new std::thread([] { ioc_->run(); });
  }

  static void TearDownTestSuite() {
    if (ioc_) ioc_->stop();
    if (thread_) thread_->join();
    delete thread_;
    delete server_;
    delete ioc_;
    thread_ = nullptr;
    server_ = nullptr;
    ioc_ = nullptr;
    tls_.reset();
    fs::remove_all(dir_);
  }

  static std::vector<std::shared_ptr<const std::string>> SmallPieces() {
    static const auto pieces = Shared({R"({"a":)", "[1,2,3]", "", "}"});
    return pieces;
  }
  // About 400 KB: a listing of 3,000 rows between two texts, with an empty piece.
  static std::vector<std::shared_ptr<const std::string>> LargePieces() {
    static const auto pieces = [] {
      std::string rows = "[";
      for (int i = 0; i < 3000; ++i) rows += (i ? ",\"" : "\"") + std::to_string(i * 7919 % 100003) + std::string(120, 'n') + ".mp3\"";
      rows += "]";
      return Shared({R"({"changes":{"list":{"items":)", rows, "", R"(}},"js":[")" + std::string(20000, 'j') + R"("]})"});
    }();
    return pieces;
  }
  static std::vector<std::shared_ptr<const std::string>> Shared(std::vector<std::string> texts) {
    std::vector<std::shared_ptr<const std::string>> out;
    for (auto& t : texts) out.push_back(std::make_shared<const std::string>(std::move(t)));
    return out;
  }
  static std::string Joined(const std::vector<std::shared_ptr<const std::string>>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += *p;
    return out;
  }

  // Sizes about the reply's buffers (80 KiB kept, 384 KiB while a file is sent), and 5 MB.
  static constexpr std::size_t kFileSizes[] = {1,          70000,       81920 - 400, 81920,
                                               300000,     393216 - 200, 393216 + 1, 3 * 393216 + 7,
                                               5'242'880 + 3};
  // A server that did not start fails each test with the reason, instead of each crashing.
  void SetUp() override { ASSERT_TRUE(thread_ != nullptr) << "the server did not start: " << setupError_; }

  static inline fs::path dir_;
  static inline web::SslCtxPtr tls_;
  static inline boost::asio::io_context* ioc_ = nullptr;
  static inline web::HttpServer* server_ = nullptr;
  static inline std::thread* thread_ = nullptr;
  static inline unsigned short tlsPort_ = 0, plainPort_ = 0;
  static inline std::string setupError_;
  static inline std::atomic<int> slowBegun_{0};
  static inline std::atomic<bool> slowReleased_{false}, slowEnded_{false};
};

TEST_F(ServerTest, SpeaksOnlyTls12WithForwardSecretAeadSuites) {
  Client ok(tlsPort_, true, TLS1_2_VERSION);
  EXPECT_EQ(ok.Version(), "TLSv1.2");
  EXPECT_THAT(ok.CipherName(), ::testing::StartsWith("ECDHE-"));
  EXPECT_THAT(ok.CipherName(), ::testing::AnyOf(HasSubstr("GCM"), HasSubstr("CHACHA20")));
  EXPECT_EQ(ok.Get("/files/small.txt").result_int(), 200);
  for (int version : {TLS1_VERSION, TLS1_1_VERSION, TLS1_3_VERSION}) {
    EXPECT_ANY_THROW(Client(tlsPort_, true, version)) << std::hex << version;
  }
  // Plain HTTP on the TLS port is refused too.
  Client plain(tlsPort_, false);
  EXPECT_ANY_THROW(plain.Get("/files/small.txt"));
}

TEST_F(ServerTest, WaitingHandlerHoldsNoWorkerThread) {
  slowReleased_ = false;
  slowEnded_ = false;
  auto slow = std::async(std::launch::async, [&] {
    Client c(tlsPort_, true);
    return c.Get("/slow").body();
  });
  ASSERT_TRUE(WaitFor([&] { return slowBegun_ > 0; })) << "the slow handler never began";
  Client c(tlsPort_, true);
  EXPECT_EQ(c.Get("/fast?a=1&b=%20").body(), "fast a=1&b=%20");
  EXPECT_FALSE(slowEnded_) << "the fast request waited for the slow handler";
  slowReleased_ = true;
  EXPECT_EQ(slow.get(), "slow");
}

TEST_F(ServerTest, KeepsTheConnectionAcrossRoutesAndFiles) {
  for (bool tls : {true, false}) {
    Client c(tls ? tlsPort_ : plainPort_, tls);
    EXPECT_EQ(c.Get("/fast").body(), "fast ");
    EXPECT_EQ(c.Get("/files/small.txt").body().size(), 1024u);
    EXPECT_EQ(c.Get("/p/a%20b/c").body(), "/p/a b/c");  // decoded once
    EXPECT_EQ(c.Get("/nope").result_int(), 404);
    // Every kind of reply carries the common fields: a route's, a file's (as stored and
    // compressed) and an error's.
    for (const char* target : {"/fast", "/files/small.txt", "/files/style.css", "/nope"}) {
      const auto r = c.Get(target, {{"Accept-Encoding", "gzip"}});
      EXPECT_EQ(r[http::field::server], "Orvane") << target;
      EXPECT_EQ(r["X-Content-Type-Options"], "nosniff") << target;
      EXPECT_FALSE(r[http::field::date].empty()) << target;
      EXPECT_TRUE(r.keep_alive()) << target;
    }
  }
}

TEST_F(ServerTest, HandlerFailuresBecomePlainAnswers) {
  Client c(tlsPort_, true);
  auto r = c.Get("/throw");
  EXPECT_EQ(r.result_int(), 500);
  EXPECT_THAT(r.body(), ::testing::Not(HasSubstr("secret")));
  EXPECT_EQ(c.Get("/nothing").result_int(), 500);
  EXPECT_EQ(c.Get("/fast").result_int(), 200);  // the connection lives on

  http::request<http::string_body> small{http::verb::post, "/echo", 11};
  small.body() = "hello";
  EXPECT_EQ(c.Send(small).body(), "hello");

  http::request<http::string_body> big{http::verb::post, "/echo", 11};
  big.body() = std::string(2000, 'x');
  r = c.Send(big);
  EXPECT_EQ(r.result_int(), 413);
}

TEST_F(ServerTest, TheConsoleGetsFailuresButNotPeersThatLeave) {
  testing::internal::CaptureStderr();
  // Peers that connect and leave, and a body over its limit: nothing to tell the operator.
  for (unsigned short port : {tlsPort_, plainPort_}) {
    net::io_context ioc;
    tcp::socket s(ioc);
    s.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    s.close();
  }
  {
    Client c(plainPort_, false);
    http::request<http::string_body> big{http::verb::post, "/echo", 11};
    big.body() = std::string(2000, 'x');
    EXPECT_EQ(c.Send(big).result_int(), 413);
  }
  // Plain HTTP on the TLS port, then a handler that throws: one line each. (The server runs one
  // thread, so the first line is written before the second request is even read.) The TLS
  // failure comes from an address that had none before: repeats of one are folded.
  EXPECT_ANY_THROW(Client(tlsPort_, false, TLS1_2_VERSION, "127.0.0.6").Get("/fast"));
  EXPECT_EQ(Client(tlsPort_, true).Get("/throw").result_int(), 500);
  std::istringstream console(testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string line; std::getline(console, line);) {
    lines.push_back(line.size() > 20 ? line.substr(20) : line);
  }
  ASSERT_EQ(lines.size(), 2u) << console.str();
  EXPECT_EQ(lines[0], "TLS from 127.0.0.6 failed: http request (SSL routines)");
  EXPECT_EQ(lines[1], "GET /throw from 127.0.0.1 failed: boom: /etc/secret");
}

// Waits (bounded) until the fixture's server has closed every connection: by then each has
// written whatever console line it had.
bool AllClosed(const web::HttpServer& server) {
  for (int i = 0; i < 1000 && server.OpenConnections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return server.OpenConnections() == 0;
}

TEST_F(ServerTest, ClientsThatLeaveMidBodyOrMidReplyAreNeitherAnswered500NorReported) {
  testing::internal::CaptureStderr();
  for (bool tls : {true, false}) {
    const unsigned short port = tls ? tlsPort_ : plainPort_;
    // A body cut short, read into memory (as an event) and streamed to a file (as an upload).
    for (const char* route : {"/echo", "/upload"}) {
      Client c(port, tls);
      c.WriteRaw(std::string("POST ") + route +
                 " HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n0123456789");
      c.ShutdownSend();
      const std::string heard = c.ReadAll();
      EXPECT_TRUE(heard.empty() || heard.starts_with("HTTP/1.1 400 ")) << route << (tls ? " TLS: " : ": ") << heard;
    }
    // A reader that leaves while its reply is written.
    Client c(port, tls, TLS1_2_VERSION, "127.0.0.1", 16 << 10);
    c.WriteRaw("GET /large HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_THAT(c.ReadSome(), ::testing::StartsWith("HTTP/1.1 200 "));
    c.Reset();
  }
  EXPECT_TRUE(AllClosed(*server_));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A TLS handshake from `source` by a client that does not trust the server's certificate, as a
// browser does until its root is installed; throws as that client gives up.
void DistrustingHandshake(unsigned short port, const char* source) {
  net::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_verify_mode(ssl::verify_peer);
  ssl::stream<tcp::socket> s(IdleConnection(ioc, port, source), ctx);
  s.handshake(ssl::stream_base::client);
}

TEST_F(ServerTest, RepeatedTlsFailuresOfOneAddressGetOneConsoleLineAMinute) {
  testing::internal::CaptureStderr();
  // A burst from one address, far shorter than the program's minute: a browser that does not
  // trust the certificate, and plain HTTP on the TLS port.
  for (int i = 0; i < 6; ++i) {
    EXPECT_ANY_THROW(Client(tlsPort_, false, TLS1_2_VERSION, "127.0.0.7").Get("/fast"));
    EXPECT_ANY_THROW(DistrustingHandshake(tlsPort_, "127.0.0.7"));
  }
  // Another address has a line of its own.
  EXPECT_ANY_THROW(DistrustingHandshake(tlsPort_, "127.0.0.8"));
  EXPECT_TRUE(AllClosed(*server_));
  std::istringstream console(testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string line; std::getline(console, line);) {
    lines.push_back(line.size() > 20 ? line.substr(20) : line);
  }
  EXPECT_THAT(lines, ::testing::ElementsAre("TLS from 127.0.0.7 failed: http request (SSL routines)",
                                            "TLS from 127.0.0.8 failed: tlsv1 alert unknown ca (SSL routines)"));
}

TEST_F(ServerTest, AnswersExpectContinueBeforeTheBody) {
  Client c(plainPort_, false);
  c.WriteRaw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_THAT(c.ReadSome(), ::testing::StartsWith("HTTP/1.1 100 Continue"));
  c.WriteRaw("hello");
  EXPECT_EQ(c.ReadReply().body(), "hello");

  // A body over the limit is refused without asking for it.
  Client d(plainPort_, false);
  d.WriteRaw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n");
  const auto r = d.ReadReply();
  EXPECT_EQ(r.result_int(), 413);
  EXPECT_FALSE(r.keep_alive());
}

// A gzip or zlib stream decompressed (empty when it is broken).
std::string Inflate(const std::string& packed) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return {};
  std::string out;
  char buf[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END && zs.avail_in == 0 ? out : std::string();
}

// Resident memory of this process (server and test), in bytes.
std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(ServerTest, MemoryFollowsTheBodyBytesNotTheClaimedLength) {
  // A header that claims a large body, then a trickle: the server must not take the memory of
  // the whole claim before the bytes arrive.
  constexpr std::size_t kClaim = std::size_t{400} << 20;
  const std::size_t before = ResidentBytes();
  Client c(plainPort_, false);
  c.WriteRaw("POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kClaim) +
             "\r\n\r\nhello");
  // Once the body takes room, its reader has begun (it takes room before each read).
  ASSERT_TRUE(WaitFor([&] { return server_->bodyBudget()->Used() > 0; })) << "the body was never read";
  ASSERT_TRUE(WaitFor([&] { return UnreadBytes(c.LocalPort(), plainPort_) == 0; }));
  const std::size_t during = ResidentBytes();
  EXPECT_LT(during, before + (std::size_t{64} << 20))
      << "resident memory grew by " << ((during - before) >> 20) << " MiB for 5 body bytes";

  // A body that does arrive in full is read whole.
  Client d(plainPort_, false);
  http::request<http::string_body> req{http::verb::post, "/big", 11};
  req.body() = std::string((std::size_t{3} << 20) + 7, 'b');
  const auto r = d.Send(req);
  EXPECT_EQ(r.body(), std::to_string(req.body().size()));
}

TEST_F(ServerTest, StreamsLargeBodiesToFiles) {
  std::string body(24 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 >> 5);
  for (bool chunked : {false, true}) {
    Client c(tlsPort_, true);
    http::request<http::string_body> req{http::verb::post, "/upload", 11};
    req.set(http::field::expect, "100-continue");
    req.body() = body;
    if (chunked) {
      req.chunked(true);
      http::request_serializer<http::string_body> sr(req);
      // Beast's writer sends the body as one chunk; split it by hand into many.
      std::string raw = "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
      for (std::size_t at = 0; at < body.size(); at += 100000) {
        const std::size_t n = std::min<std::size_t>(100000, body.size() - at);
        char head[32];
        std::snprintf(head, sizeof head, "%zx\r\n", n);
        raw += head;
        raw.append(body, at, n);
        raw += "\r\n";
      }
      raw += "0\r\n\r\n";
      c.WriteRaw(raw);
      const auto r = c.ReadReply();
      EXPECT_THAT(r.body(), ::testing::StartsWith(std::to_string(body.size()) + " "));
    } else {
      const auto r = c.Send(req);
      EXPECT_EQ(r.result_int(), 200) << r;
      EXPECT_THAT(r.body(), ::testing::StartsWith(std::to_string(body.size()) + " "));
      const int calls = std::stoi(r.body().substr(r.body().find(' ') + 1));
      EXPECT_GT(calls, 1) << "progress is reported as the body arrives";
    }
    EXPECT_TRUE(ReadFile(dir_ / "up.bin") == body);
  }
}

TEST_F(ServerTest, StaticFilesTypesRangesValidatorsAndGzip) {
  Client c(tlsPort_, true);
  auto r = c.Get("/Audios/x.mp3");
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r[http::field::content_type], "audio/mpeg");
  EXPECT_EQ(r.body().size(), 1u << 20);
  EXPECT_EQ(r[http::field::accept_ranges], "bytes");
  const std::string etag(r[http::field::etag]);
  const std::string all = r.body();

  r = c.Get("/Audios/x.mp3", {{"Range", "bytes=100-199"}});
  EXPECT_EQ(r.result_int(), 206);
  EXPECT_EQ(r[http::field::content_range], "bytes 100-199/1048576");
  EXPECT_EQ(r.body(), all.substr(100, 100));
  r = c.Get("/Audios/x.mp3", {{"Range", "bytes=-10"}});
  EXPECT_EQ(r.body(), all.substr(all.size() - 10));
  r = c.Get("/Audios/x.mp3", {{"Range", "bytes=2000000-"}});
  EXPECT_EQ(r.result_int(), 416);
  EXPECT_EQ(r[http::field::content_range], "bytes */1048576");
  r = c.Get("/Audios/x.mp3", {{"Range", "bytes=0-9"}, {"If-Range", "\"stale\""}});
  EXPECT_EQ(r.result_int(), 200);

  r = c.Get("/Audios/x.mp3", {{"If-None-Match", etag}});
  EXPECT_EQ(r.result_int(), 304);
  EXPECT_TRUE(r.body().empty());
  r = c.Get("/Audios/x.mp3", {}, http::verb::head);
  EXPECT_EQ(r[http::field::content_length], "1048576");

  // The desktop page's address with two slashes.
  r = c.Get("/temp//Audios/t.mp3");
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r.body(), all.substr(0, 4096));

  r = c.Get("/files/style.css", {{"Accept-Encoding", "gzip, deflate"}});
  EXPECT_EQ(r[http::field::content_encoding], "gzip");
  EXPECT_EQ(r[http::field::vary], "Accept-Encoding");
  EXPECT_EQ(r[http::field::content_type], "text/css; charset=utf-8");
  EXPECT_LT(r.body().size(), ReadFile(dir_ / "files" / "style.css").size() / 3);
  r = c.Get("/files/style.css", {{"Accept-Encoding", "deflate"}});
  EXPECT_EQ(r[http::field::content_encoding], "deflate");
  r = c.Get("/files/style.css");
  EXPECT_TRUE(r[http::field::content_encoding].empty());
  EXPECT_EQ(r.body(), ReadFile(dir_ / "files" / "style.css"));
  r = c.Get("/page", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(r[http::field::content_encoding], "gzip");

  // A file compressed as it is sent, in chunks: each coding reads back as the file, with a tag
  // of its own; HEAD says the same without a body.
  const std::string big = ReadFile(dir_ / "files" / "big.css");
  std::set<std::string> tags;
  for (const char* coding : {"gzip", "deflate"}) {
    r = c.Get("/files/big.css", {{"Accept-Encoding", coding}});
    EXPECT_EQ(r[http::field::content_encoding], coding);
    EXPECT_EQ(r[http::field::transfer_encoding], "chunked");
    EXPECT_LT(r.body().size(), big.size() / 3) << coding;
    EXPECT_TRUE(Inflate(r.body()) == big) << coding;
    tags.insert(std::string(r[http::field::etag]));
    EXPECT_EQ(c.Get("/files/big.css", {{"Accept-Encoding", coding}, {"If-None-Match", std::string(r[http::field::etag])}})
                  .result_int(), 304) << coding;
    r = c.Get("/files/big.css", {{"Accept-Encoding", coding}}, http::verb::head);
    EXPECT_EQ(r[http::field::content_encoding], coding);
    EXPECT_TRUE(r.body().empty());
  }
  tags.insert(std::string(c.Get("/files/big.css")[http::field::etag]));
  EXPECT_EQ(tags.size(), 3u) << "one tag for each coding";
  EXPECT_EQ(c.Get("/fast").body(), "fast ") << "the connection lives on after chunked replies";

  r = c.Get("/files/small.txt", {}, http::verb::post);
  EXPECT_EQ(r.result_int(), 405);
}

TEST_F(ServerTest, FilesOfEverySizeArriveWholeOverBothTransports) {
  for (bool tls : {false, true}) {
    Client c(tls ? tlsPort_ : plainPort_, tls);
    for (std::size_t size : kFileSizes) {
      const std::string path = "/Audios/s" + std::to_string(size) + ".mp3";
      const std::string bytes = ReadFile(dir_ / "Audios" / ("s" + std::to_string(size) + ".mp3"));
      const Reply r = c.Get(path);
      EXPECT_EQ(r.result_int(), 200) << path << " TLS " << tls;
      EXPECT_TRUE(r.body() == bytes) << path << " TLS " << tls;
      // A range that begins and ends inside, across the buffer's bounds where it is that long.
      if (size > 100) {
        const std::size_t first = size / 3 + 1, last = size - 17;
        const Reply part = c.Get(path, {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}});
        EXPECT_EQ(part.result_int(), 206) << path << " TLS " << tls;
        EXPECT_TRUE(part.body() == bytes.substr(first, last - first + 1)) << path << " TLS " << tls;
      }
    }
  }
}

TEST_F(ServerTest, RepliesArriveWholeInTheSmallerRecordsAClientAsksFor) {
  // A client may ask for records of 512 to 4096 bytes (max_fragment_length): every reply made in
  // its buffer (files, compressed or not, and bodies in pieces) has room for that many records.
  const std::string mp3 = ReadFile(dir_ / "Audios" / "s1179655.mp3");
  const std::string css = ReadFile(dir_ / "files" / "big.css");
  const std::string pieces = Joined(LargePieces());
  for (int mfl : {TLSEXT_max_fragment_length_512, TLSEXT_max_fragment_length_1024,
                  TLSEXT_max_fragment_length_2048, TLSEXT_max_fragment_length_4096}) {
    const std::string what = "records of " + std::to_string(256 << mfl) + " bytes";
    Client c(tlsPort_, true, TLS1_2_VERSION, "127.0.0.1", 0, static_cast<std::uint8_t>(mfl));
    Reply r = c.Get("/Audios/s1179655.mp3");
    EXPECT_EQ(r.result_int(), 200) << what;
    EXPECT_TRUE(r.body() == mp3) << what;
    r = c.Get("/Audios/s1179655.mp3", {{"Range", "bytes=393000-"}});
    EXPECT_EQ(r.result_int(), 206) << what;
    EXPECT_TRUE(r.body() == mp3.substr(393000)) << what;
    r = c.Get("/files/big.css", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(r[http::field::content_encoding], "gzip") << what;
    EXPECT_TRUE(Inflate(r.body()) == css) << what;
    for (const char* coding : {"gzip", "identity"}) {
      r = c.Get("/pieces?large", {{"Accept-Encoding", coding}});
      EXPECT_EQ(r.result_int(), 200) << what << " " << coding;
      EXPECT_TRUE((*coding == 'g' ? Inflate(r.body()) : r.body()) == pieces) << what << " " << coding;
    }
  }
}

TEST_F(ServerTest, BodiesInPiecesReadBackAsTheirTextInEveryCoding) {
  struct Case {
    std::string query;
    const char* acceptEncoding;  // nullptr: none
    unsigned version;
    const char* coding;  // what the reply should be in ("": as it is)
  } cases[] = {
      {"large", nullptr, 11, ""},
      {"large", "gzip", 11, "gzip"},
      {"large", "deflate", 11, "deflate"},
      {"large", "gzip", 10, ""},  // HTTP/1.0 cannot frame a body compressed as it goes
      {"small", nullptr, 11, ""},
      {"small", "gzip", 11, ""},  // too short to be worth compressing
  };
  for (bool tls : {false, true}) {
    Client c(tls ? tlsPort_ : plainPort_, tls);
    for (const auto& cs : cases) {
      const std::string what = cs.query + " " + (cs.acceptEncoding ? cs.acceptEncoding : "-") + " HTTP/1." +
                               std::to_string(cs.version % 10) + (tls ? " TLS" : "");
      const std::string text = Joined(cs.query == "small" ? SmallPieces() : LargePieces());
      http::request<http::string_body> req{http::verb::get, "/pieces?" + cs.query, cs.version};
      req.set(http::field::host, "x");
      if (cs.acceptEncoding) req.set(http::field::accept_encoding, cs.acceptEncoding);
      if (cs.version == 10) req.set(http::field::connection, "keep-alive");
      const Reply r = c.Send(req);
      EXPECT_EQ(r.result_int(), 200) << what;
      EXPECT_EQ(r[http::field::content_type], "application/json") << what;
      EXPECT_EQ(r[http::field::cache_control], "no-store") << what;
      EXPECT_EQ(r[http::field::content_encoding], cs.coding) << what;
      if (*cs.coding) {
        EXPECT_EQ(r[http::field::transfer_encoding], "chunked") << what;
        EXPECT_LT(r.body().size(), text.size() / 4) << what;
        EXPECT_TRUE(Inflate(r.body()) == text) << what;
      } else {
        EXPECT_EQ(r[http::field::content_length], std::to_string(text.size())) << what;
        EXPECT_TRUE(r.body() == text) << what;
      }
      if (cs.query == "large") {
        EXPECT_EQ(r[http::field::vary], "Accept-Encoding") << what;
      }
    }
    EXPECT_EQ(c.Get("/fast").body(), "fast ") << "the connection lives on, TLS " << tls;
  }
}

TEST_F(ServerTest, AttachmentsCarryTheNameAndSupportRanges) {
  Client c(tlsPort_, true);
  auto r = c.Get("/dl/1");
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r[http::field::content_disposition],
            "attachment; filename=\"r__sum__.mp3\"; filename*=UTF-8''r%C3%A9sum%C3%A9.mp3");
  EXPECT_EQ(r.body().size(), 1u << 20);
  r = c.Get("/dl/1", {{"Range", "bytes=5-9"}});
  EXPECT_EQ(r.result_int(), 206);
  EXPECT_EQ(r.body().size(), 5u);
}

TEST_F(ServerTest, MalformedOversizedAndSlowRequestsAreCutOff) {
  struct Case {
    std::string raw;
    int status;
  } cases[] = {
      {"GET /files/%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET files/small.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"NOT A REQUEST\r\n\r\n", 400},
      {"GET /files/small.txt HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
      // Bodies the parser refuses: a bad chunk size, a chunk line longer than a header may be.
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(20000, 'a'), 400},
  };
  for (const auto& cs : cases) {
    Client c(plainPort_, false);
    c.WriteRaw(cs.raw);
    const auto r = c.ReadReply();
    EXPECT_EQ(r.result_int(), cs.status) << cs.raw.substr(0, 40);
    EXPECT_FALSE(r.keep_alive());
  }
  // A client that stops half-way through its header is disconnected.
  Client slow(plainPort_, false);
  slow.WriteRaw("GET /files/small.txt HTTP/1.1\r\nHo");
  EXPECT_EQ(slow.ReadSome(), "");
}

// A server of its own on a plain port, with one route.
class OwnServer {
 public:
  explicit OwnServer(web::ServerConfig cfg) {
    routes_.Add(http::verb::get, "/hello", true, [](web::HttpExchange& ex) -> boost::asio::awaitable<void> {
      web::Response r{http::status::ok, 11};
      r.set(http::field::content_type, "text/plain");
      r.body() = "hello";
      co_await ex.send(std::move(r));
    });
    // A reply from memory far beyond what the sockets' buffers hold.
    routes_.Add(http::verb::get, "/large", true, [](web::HttpExchange& ex) -> boost::asio::awaitable<void> {
      web::Response r{http::status::ok, 11};
      r.set(http::field::content_type, "application/octet-stream");
      r.body().assign(kLargeReply, 'L');
      co_await ex.send(std::move(r));
    });
    routes_.Add(http::verb::post, "/body", true, [](web::HttpExchange& ex) -> boost::asio::awaitable<void> {
      const std::string body = co_await ex.readBody(std::size_t{64} << 20);
      web::Response r{http::status::ok, 11};
      r.set(http::field::content_type, "text/plain");
      r.body() = std::to_string(body.size());
      co_await ex.send(std::move(r));
    });
    cfg.routes = &routes_;
    server_.emplace(ioc_, std::move(cfg));
    port_ = server_->Listen(0, nullptr).port();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~OwnServer() {
    ioc_.stop();
    thread_.join();
  }
  static constexpr std::size_t kLargeReply = 32 << 20;
  unsigned short port() const { return port_; }
  std::size_t OpenConnections() const { return server_->OpenConnections(); }
  // Waits (bounded) until at most `n` connections are open.
  bool WaitOpenAtMost(std::size_t n) {
    return WaitFor([&] { return server_->OpenConnections() <= n; });
  }

 private:
  web::Routes routes_;
  boost::asio::io_context ioc_;
  std::optional<web::HttpServer> server_;
  unsigned short port_ = 0;
  std::thread thread_;
};

TEST(ConnectionLimits, AClientOverItsShareHearsWhyAndNeverTakesAnothersPlace) {
  web::ServerConfig cfg;
  cfg.limits = {.total = 6, .perClient = 3, .refusals = 4};
  cfg.firstByteTimeout = std::chrono::seconds(60);
  cfg.refusalTimeout = std::chrono::seconds(60);
  OwnServer s(cfg);
  boost::asio::io_context ioc;
  std::vector<tcp::socket> first;
  for (int i = 0; i < 3; ++i) first.push_back(IdleConnection(ioc, s.port(), "127.0.0.1"));

  struct Refusal {
    const char* client;
    const char* why;
  };
  auto expectRefused = [&](const Refusal& r) {
    Client c(s.port(), false, TLS1_2_VERSION, r.client);
    const auto reply = c.Get("/hello");
    EXPECT_EQ(reply.result_int(), 503) << r.why;
    EXPECT_EQ(reply[http::field::retry_after], "10") << r.why;
    EXPECT_FALSE(reply.keep_alive()) << r.why;
    EXPECT_THAT(reply.body(), HasSubstr("Too many connections")) << r.why;
  };
  expectRefused({"127.0.0.1", "over its share"});
  // Nor can it hold the room kept for refusals: one of these waits, the others are dropped.
  for (int i = 0; i < 4; ++i) first.push_back(IdleConnection(ioc, s.port(), "127.0.0.1"));
  // Others are served while the first holds its share; kept connections count.
  Client second(s.port(), false, TLS1_2_VERSION, "127.0.0.2");
  EXPECT_EQ(second.Get("/hello").result_int(), 200);
  first.push_back(IdleConnection(ioc, s.port(), "127.0.0.3"));
  first.push_back(IdleConnection(ioc, s.port(), "127.0.0.3"));
  expectRefused({"127.0.0.4", "the server is full"});
  // Room again once the first client lets go.
  for (std::size_t i = 0; i < 7; ++i) first[i].close();
  ASSERT_TRUE(s.WaitOpenAtMost(3));
  EXPECT_EQ(Client(s.port(), false, TLS1_2_VERSION, "127.0.0.4").Get("/hello").result_int(), 200);
  EXPECT_EQ(second.Get("/hello").result_int(), 200);
}

TEST(ConnectionLimits, AConnectionThatSendsNothingIsClosedSoonerThanASlowRequest) {
  web::ServerConfig cfg;
  cfg.firstByteTimeout = std::chrono::seconds(1);
  cfg.headerTimeout = std::chrono::seconds(30);
  OwnServer s(cfg);
  boost::asio::io_context ioc;
  tcp::socket idle = IdleConnection(ioc, s.port());
  tcp::socket started = IdleConnection(ioc, s.port());
  boost::asio::write(started, boost::asio::buffer(std::string_view("GET /hello HTTP/1.1\r\nHo")));
  const auto t0 = std::chrono::steady_clock::now();
  char byte;
  boost::system::error_code ec;
  idle.read_some(boost::asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, boost::asio::error::eof);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  // The one that began a request still has its header's time.
  started.non_blocking(true);
  started.read_some(boost::asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, boost::asio::error::would_block);
}

TEST(ConnectionLimits, AConnectionIdleAfterAReplyHasTheTimeOfOneThatSendsNothing) {
  web::ServerConfig cfg;
  cfg.firstByteTimeout = std::chrono::seconds(1);
  cfg.headerTimeout = std::chrono::seconds(30);
  OwnServer s(cfg);
  Client c(s.port(), false);
  EXPECT_EQ(c.Get("/hello").result_int(), 200);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.ReadSome(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// The tests above set their own short times; the program runs with these, which the README
// states to users.
TEST(ConnectionLimits, TheProgramsTimesAreTheOnesUsersAreTold) {
  const web::ServerConfig cfg;
  using std::chrono::seconds;
  EXPECT_EQ(cfg.firstByteTimeout, seconds(10)) << "a connection that sends nothing";
  EXPECT_EQ(cfg.handshakeTimeout, seconds(15)) << "a TLS handshake";
  EXPECT_EQ(cfg.headerTimeout, seconds(30)) << "a request header from its first byte";
  EXPECT_EQ(cfg.ioTimeout, seconds(60)) << "a reply that makes no progress";
  EXPECT_EQ(cfg.bodyRateWindow, seconds(10)) << "a body's rate window";
  EXPECT_EQ(cfg.bodyRateBytes, std::size_t{16} << 10) << "a body's bytes per window";
}

TEST(ConnectionLimits, AReplyThatIsNotReadIsCutOnceItsWriteMakesNoProgress) {
  const fs::path dir = MakeTempDir("unread");
  constexpr std::size_t kSize = 32 << 20;  // far beyond what the sockets' buffers hold
  std::ofstream(dir / "big.bin", std::ios::binary) << std::string(kSize, 'x');
  web::ServerConfig cfg;
  cfg.roots = {{"/f/", dir}};
  cfg.ioTimeout = std::chrono::seconds(1);
  {
    OwnServer s(cfg);
    boost::asio::io_context ioc;
    tcp::socket c = IdleConnection(ioc, s.port());
    boost::asio::write(c, boost::asio::buffer(std::string_view("GET /f/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")));
    ASSERT_TRUE(WaitFor([&] { return s.OpenConnections() == 1; }));
    // A reader that stops: the write waits past its time, and the server lets the reply go.
    ASSERT_TRUE(s.WaitOpenAtMost(0)) << "the reply still waits for a reader that stopped";
    std::size_t got = 0;
    boost::system::error_code ec;
    char buf[1 << 16];
    while (!ec && got <= kSize) got += c.read_some(boost::asio::buffer(buf), ec);
    EXPECT_LT(got, kSize) << "the whole reply waited for a reader that stopped";
  }
  fs::remove_all(dir);
}

TEST(ConnectionLimits, AReplyReadSteadilyIsNeverCutHoweverLongItTakesAndOneThatStopsIs) {
  const fs::path dir = MakeTempDir("steady");
  std::ofstream(dir / "big.bin", std::ios::binary) << std::string(OwnServer::kLargeReply, 'F');
  web::ServerConfig cfg;
  cfg.roots = {{"/f/", dir}};
  cfg.ioTimeout = std::chrono::seconds(1);
  {
    OwnServer s(cfg);
    // Reads the reply to `path` until the server closes: 64 KiB at most each `pause`, or without
    // a pause: its first bytes, then nothing until the server has let the connection go. Returns
    // the body's size and the time it took.
    auto fetch = [&](const std::string& path, std::optional<std::chrono::milliseconds> pause) {
      boost::asio::io_context ioc;
      tcp::socket c = IdleConnection(ioc, s.port(), "127.0.0.1", 64 << 10);
      boost::asio::write(c, boost::asio::buffer("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
      const auto t0 = std::chrono::steady_clock::now();
      std::string head;
      std::size_t got = 0;
      boost::system::error_code ec;
      std::vector<char> buf(64 << 10);
      while (!ec) {
        const std::size_t n = c.read_some(boost::asio::buffer(buf), ec);
        if (head.size() < 4096) head.append(buf.data(), std::min<std::size_t>(n, 4096));
        got += n;
        if (pause) {
          std::this_thread::sleep_for(*pause);
        } else if (got == n) {
          EXPECT_TRUE(s.WaitOpenAtMost(0)) << path << ": the reply waits for a reader that stopped";
        }
      }
      const auto end = head.find("\r\n\r\n");
      EXPECT_NE(end, std::string::npos) << path;
      return std::make_pair(got - (end + 4), std::chrono::steady_clock::now() - t0);
    };
    // A reply from memory goes out in one write, a file's in many: neither is cut while its reader
    // takes bytes, however long the whole takes.
    for (const char* path : {"/large", "/f/big.bin"}) {
      const auto [steady, took] = fetch(path, std::chrono::milliseconds(5));
      EXPECT_EQ(steady, OwnServer::kLargeReply) << path << ": a reply read steadily was cut";
      EXPECT_GT(took, 2 * cfg.ioTimeout) << path << ": read faster than the test means";
      const auto [stalled, _] = fetch(path, std::nullopt);
      EXPECT_LT(stalled, OwnServer::kLargeReply) << path << ": the whole reply waited for a reader that stopped";
    }
  }
  fs::remove_all(dir);
}

// A request header claiming a body of `size` bytes for the body route.
std::string BodyHead(std::size_t size) {
  return "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
}

TEST(BodyLimits, AStalledBodyIsCutWith408AndNeverKeepsAnotherClientOut) {
  web::ServerConfig cfg;
  cfg.bodyBudget = 4 << 20;  // a client holds at most 2 MiB of it
  // Long enough that the stalled body still holds its room while the others are checked, even on
  // a busy machine (with half a second it was sometimes cut first, and the next body fitted).
  constexpr auto kWindow = std::chrono::seconds(5);
  cfg.bodyRateWindow = kWindow;
  cfg.bodyRateBytes = 4096;
  OwnServer s(cfg);
  constexpr std::size_t kBody = 2 << 20;
  // 127.0.0.2 claims a body of its whole cap, sends 100 KiB and stops.
  // (Asked for with 100-continue: the server has begun to read it once it answers.)
  Client stalled(s.port(), false, TLS1_2_VERSION, "127.0.0.2");
  std::string head = BodyHead(kBody);
  head.insert(head.size() - 2, "Expect: 100-continue\r\n");
  stalled.WriteRaw(head);
  EXPECT_THAT(stalled.ReadSome(), ::testing::StartsWith("HTTP/1.1 100 Continue"));
  stalled.WriteRaw(std::string(100 << 10, 'x'));
  ASSERT_TRUE(WaitFor([&] { return UnreadBytes(stalled.LocalPort(), s.port()) == 0; }));
  const auto stalledAt = std::chrono::steady_clock::now();
  // Its next body would pass its cap: refused before it is read.
  Client more(s.port(), false, TLS1_2_VERSION, "127.0.0.2");
  more.WriteRaw(BodyHead(kBody));
  const Reply busy = more.ReadReply();
  EXPECT_EQ(busy.result_int(), 503);
  EXPECT_FALSE(busy[http::field::retry_after].empty());
  // Another client's body of the same size is read.
  Client other(s.port(), false, TLS1_2_VERSION, "127.0.0.3");
  other.WriteRaw(BodyHead(kBody) + std::string(kBody, 'y'));
  EXPECT_EQ(other.ReadReply().body(), std::to_string(kBody));
  // The stalled body is cut with 408 within a window or two, and its connection ends.
  const Reply cut = stalled.ReadReply();
  EXPECT_EQ(cut.result_int(), 408);
  EXPECT_FALSE(cut.keep_alive());
  EXPECT_LT(std::chrono::steady_clock::now() - stalledAt, 3 * kWindow);
  EXPECT_EQ(stalled.ReadSome(), "");
  // Its room is back.
  Client again(s.port(), false, TLS1_2_VERSION, "127.0.0.2");
  again.WriteRaw(BodyHead(kBody) + std::string(kBody, 'z'));
  EXPECT_EQ(again.ReadReply().body(), std::to_string(kBody));
}

}  // namespace
