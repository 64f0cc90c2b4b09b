// One client connection: reads requests, runs routes as coroutines, writes replies (a file
// reply as PlanFileReply plans it); closes when the server drains, and only says why when it was
// refused.
#include "web/http/Compression.h"
#include "web/http/FileReply.h"
#include "web/http/HttpServer.h"
#include "web/http/HttpTransport.h"
#include "web/http/MimeTypes.h"
#include "web/http/StaticFiles.h"

#include "platform/AsciiText.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace web {

namespace beast = boost::beast;
using boost::system::error_code;
using boost::system::system_error;
using net::ip::tcp;
using platform::EqualsIgnoreAsciiCase;
using platform::UniqueFd;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kBodyReadChunk = 256 * 1024;
// A reply's buffer holds its bytes and, over TLS, their records, written over the bytes already
// encrypted (Transport::writeInPlace). A connection keeps a small one; a file reply that needs
// more has a large one while it is sent, and reads and writes the whole of it at a time. Either
// is what a reply holds while its write waits (the limits count 512 KiB a connection: this, the
// TLS read buffer and OpenSSL's own, or the small one and a compressor).
constexpr std::size_t kSmallBuffer = 80 * 1024;
constexpr std::size_t kLargeBuffer = 384 * 1024;
// The bytes a compressed reply takes in at a time, at the end of the small buffer; the rest of
// it takes the output.
constexpr std::size_t kCompressInput = 16 * 1024;
// A header that goes out in front of the body's first bytes, in the same write.
constexpr std::size_t kInlineHeader = 8 * 1024;
// A body in pieces up to this size is joined and sent as one.
constexpr std::size_t kJoinedPieces = 64 * 1024;
// An upload's buffer lies outside the body budget: it fills before it goes to disk, so it stays
// small (the limits count 512 KiB a connection).
constexpr std::size_t kUploadBuffer = 64 * 1024;
// How much a request body read into memory grows at a time: from the first step on, by what it
// holds already, up to the largest step. Its budget share grows with it, so a body that claims
// much and sends little holds little.
constexpr std::size_t kFirstBodyStep = 64 * 1024;
constexpr std::size_t kBodyStep = 1024 * 1024;
constexpr std::size_t kInlineBody = 16 * 1024;
// When a client refused for load may try again.
constexpr std::string_view kRetryAfterSeconds = "10";

// "Date: ..." is the same for a whole second; format it once per thread and second.
std::string_view CachedDate() {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    text = HttpDate(now);
  }
  return text;
}

class Connection;

class Exchange final : public HttpExchange {
 public:
  explicit Exchange(Connection& c) : c_(c) {}
  const http::request_header<>& header() const override;
  const std::string& path() const override;
  const std::string& query() const override;
  net::any_io_executor executor() const override;
  const net::ip::address& clientAddress() const override;
  net::awaitable<std::string> readBody(std::size_t limit) override;
  net::awaitable<std::uint64_t> readBodyToFile(const std::filesystem::path& file,
                                               std::function<void(std::uint64_t)> progress) override;
  net::awaitable<void> send(Response response) override;
  net::awaitable<void> sendPieces(Response response,
                                  std::vector<std::shared_ptr<const std::string>> pieces) override;
  net::awaitable<void> sendFile(UniqueFd file, struct stat st, FileReplyOptions options) override;

 private:
  Connection& c_;
};

class Connection final : public ServedConnection {
 public:
  Connection(HttpServer& server, std::unique_ptr<Transport> transport,
             const net::ip::address& client, ConnectionTable::Admission admission)
      : table_(server.table()), budget_(server.bodyBudget()), tlsFailures_(server.tlsFailures()),
        cfg_(server.config()), t_(std::move(transport)),
        executor_(t_->socket().get_executor()), client_(client), clientKey_(ClientKey(client)),
        admission_(admission) {}
  // May run when the io_context is torn down after the server: touches only the shared table.
  ~Connection() override { table_->Remove(this, clientKey_, admission_); }

  void Drain() override {
    net::post(executor_, [self = Self()] {
      if (self->idle_) self->t_->close();
    });
  }
  void Abort() override {
    net::post(executor_, [self = Self()] { self->t_->close(); });
  }

  net::awaitable<void> Run() {
    auto self = Self();
    net::co_spawn(executor_, [self]() { return self->t_->watchdog(); }, net::detached);
    const bool refused = admission_ == ConnectionTable::Admission::Refuse;
    try {
      // A refused connection has one short deadline for all it does.
      t_->setDeadline(Clock::now() + (refused ? cfg_.refusalTimeout : cfg_.firstByteTimeout));
      co_await t_->waitReadable();
      if (!refused) t_->setDeadline(Clock::now() + cfg_.handshakeTimeout);
      co_await t_->handshake();
      for (;;) {
        if (!co_await ReadRequestHeader()) break;
        if (refused) {
          // Unread bytes would turn the close into a reset that hides the answer.
          const auto length = parser_->content_length();
          if (length && *length <= cfg_.drainLimit) co_await DrainBody();
          keepAlive_ = false;
          co_await SendSimple(http::status::service_unavailable,
                              "Too many connections; try again in a few seconds.");
          break;
        }
        t_->clearDeadline();
        t_->setTimeout(cfg_.ioTimeout);
        {
          const ConnectionTable::Handling handling(*table_);
          co_await HandleRequest();
        }
        if (keepAlive_ && !parser_->is_done()) co_await DrainBody();
        if (!keepAlive_ || table_->Draining()) break;
      }
      co_await t_->shutdown();
    } catch (const BodyStalled&) {
      // A body that stopped coming after its answer was sent: nothing more to say.
    } catch (const system_error& e) {
      // A peer that left, a timeout or a broken TLS stream: there is no one left to answer.
      // (ssl::error::stream_truncated from a peer that skipped close_notify is normal.) A TLS
      // protocol failure is worth a line: a phone that does not trust the certificate, plain
      // HTTP on the TLS port, a client without TLS 1.2. A browser retries a refused handshake
      // many times a page, so its repeats are folded.
      if (e.code().category() == net::error::get_ssl_category()) {
        tlsFailures_->Report(clientKey_, FailureLine("TLS", e.code().message()));
      }
    } catch (const std::exception& e) {
      LogFailure("connection", ErrorText(e));
    }
    t_->close();
  }

  // One console line for a failure on this connection, naming the peer.
  void LogFailure(std::string_view what, std::string_view reason) {
    platform::Log(FailureLine(what, reason));
  }

  std::string FailureLine(std::string_view what, std::string_view reason) {
    error_code ec;
    const tcp::endpoint peer = t_->socket().remote_endpoint(ec);
    // The IPv6 listener sees IPv4 clients as ::ffff:a.b.c.d; the operator knows them as a.b.c.d.
    const net::ip::address from = Unmapped(peer.address());
    std::string line(what);
    line += " from ";
    line += ec ? std::string("a client that left") : from.to_string();
    line += " failed: ";
    line += reason;
    return line;
  }

  // --- used by the exchange ---
  const http::request_header<>& Header() const { return parser_->get().base(); }
  const std::string& Path() const { return path_; }
  const std::string& Query() const { return query_; }
  net::any_io_executor Executor() { return executor_; }
  const net::ip::address& Client() const { return client_; }

  net::awaitable<std::string> ReadBody(std::size_t limit) {
    std::string out;
    if (parser_->is_done()) co_return out;
    const auto length = parser_->content_length();
    if (length && *length > limit) throw BodyTooLarge();
    // The claimed length is checked against the room there is now, but not taken: the body takes
    // its share as its bytes arrive.
    bodyShare_ = BodyBudget::Open(budget_, clientKey_, limit);
    if (length && !bodyShare_.Fits(static_cast<std::size_t>(*length))) throw BodyBudgetFull();
    co_await SendContinue();
    if (length) out.reserve(static_cast<std::size_t>(*length));
    BodyRate rate(*this);
    while (!parser_->is_done()) {
      // The string grows by what arrives, a step at a time: filling the whole claimed length
      // up front would commit memory for bytes that may never come.
      std::size_t room = std::min(std::max(kFirstBodyStep, out.size()), kBodyStep);
      if (length) room = std::min(room, static_cast<std::size_t>(*length) - out.size() + 1);
      if (!bodyShare_.GrowTo(out.size() + room)) throw BodyBudgetFull();
      const std::size_t old = out.size();
      out.resize(old + room);
      const std::size_t got = co_await ReadBodyInto(out.data() + old, room);
      out.resize(old + got);
      if (out.size() > limit) throw BodyTooLarge();
    }
    co_return out;
  }

  net::awaitable<std::uint64_t> ReadBodyToFile(const std::filesystem::path& file,
                                               std::function<void(std::uint64_t)> progress) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) throw std::system_error(errno, std::generic_category(), "open " + file.string());
    co_await SendContinue();
    std::unique_ptr<char[]> buf(new char[kUploadBuffer]);
    BodyRate rate(*this);
    std::uint64_t total = 0;
    while (!parser_->is_done()) {
      const std::size_t got = co_await ReadBodyInto(buf.get(), kUploadBuffer);
      if (!platform::WriteAll(fd.get(), std::string_view(buf.get(), got))) {
        throw std::system_error(errno, std::generic_category(), "write " + file.string());
      }
      total += got;
      if (progress && got > 0) progress(total);
    }
    if (const int error = fd.close(); error != 0) {
      throw std::system_error(error, std::generic_category(), "close " + file.string());
    }
    co_return total;
  }

  net::awaitable<void> Send(Response res) {
    if (responded_) throw std::logic_error("a response was already sent");
    responded_ = true;
    // A route that answers is done with its request body: its room is free before the client
    // can hear the answer and send the next one.
    bodyShare_ = {};
    const bool head = parser_->get().method() == http::verb::head;
    auto type = res[http::field::content_type];
    // A HEAD whose body was not made (a page is made for a GET alone): no length to tell, and
    // the coding a GET would get.
    const bool unmade = head && res.body().empty() && !res.has_content_length() && !res.chunked();
    if (res.find(http::field::content_encoding) == res.end() && IsCompressibleType(type) &&
        (res.body().size() >= kMinCompressBytes || unmade)) {
      const ContentCoding coding = ChooseCoding(parser_->get()[http::field::accept_encoding]);
      if (coding != ContentCoding::Identity) {
        if (!unmade) res.body() = Compress(res.body(), coding);
        res.set(http::field::content_encoding, CodingName(coding));
      }
      res.set(http::field::vary, "Accept-Encoding");
    }
    if (!unmade) res.prepare_payload();
    co_await WriteHeaderAndBody(res.base(), head ? std::string_view{} : std::string_view(res.body()));
  }

 private:
  std::shared_ptr<Connection> Self() {
    return std::static_pointer_cast<Connection>(shared_from_this());
  }

  net::awaitable<void> ReadMore(std::size_t want) {
    auto buf = in_.prepare(want);
    const std::size_t n = co_await t_->readSome(buf);
    in_.commit(n);
  }

  // False when the peer closed (or kept quiet) before sending anything of a new request.
  net::awaitable<bool> ReadRequestHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(cfg_.headerLimit));
    parser_->body_limit(boost::none);  // each route reads with its own limit
    responded_ = false;
    continueSent_ = false;
    // Sending nothing costs the same time limit before a first request, after a TLS handshake and
    // between requests; once a request begins, its header has a time of its own. (A refused
    // connection keeps the one deadline it was given.)
    const bool refused = admission_ == ConnectionTable::Admission::Refuse;
    const auto idleUntil = Clock::now() + cfg_.firstByteTimeout;
    bool headerClock = false;
    bool badRequest = false;
    http::status badStatus = http::status::bad_request;
    for (;;) {
      if (in_.size() > 0) {
        error_code ec;
        const std::size_t used = parser_->put(in_.data(), ec);
        in_.consume(used);
        if (!ec && parser_->is_header_done()) break;
        if (ec && ec != http::error::need_more) {
          badRequest = true;
          if (ec == http::error::header_limit) {
            badStatus = http::status::request_header_fields_too_large;
          }
          break;
        }
        if (!ec) continue;
      }
      const bool nothingYet = in_.size() == 0 && !parser_->got_some();
      // Waiting for a request that has not begun: a drain closes the connection now.
      idle_ = nothingYet;
      if (nothingYet && table_->Draining()) co_return false;
      if (!refused && nothingYet) {
        t_->setDeadline(idleUntil);
      } else if (!refused && !headerClock) {
        t_->setDeadline(Clock::now() + cfg_.headerTimeout);
        headerClock = true;
      }
      try {
        co_await ReadMore(kReadChunk);
      } catch (const system_error&) {
        if (nothingYet) co_return false;
        throw;
      }
    }
    idle_ = false;
    if (!badRequest) {
      const auto target = parser_->get().target();
      const auto q = target.find('?');
      const std::string_view rawPath = target.substr(0, q);
      rawPath_.assign(rawPath.data(), rawPath.size());
      if (q == std::string_view::npos) {
        query_.clear();
      } else {
        const auto qs = target.substr(q + 1);
        query_.assign(qs.data(), qs.size());
      }
      auto decoded = PercentDecode(rawPath);
      if (!rawPath.starts_with('/') || !decoded || decoded->find('\0') != std::string::npos) {
        badRequest = true;
      } else {
        path_ = std::move(*decoded);
      }
    }
    if (badRequest) {
      keepAlive_ = false;
      co_await SendSimple(badStatus, badStatus == http::status::bad_request
                                         ? "Bad request"
                                         : "Request header too large");
      co_return false;
    }
    keepAlive_ = parser_->get().keep_alive();
    co_return true;
  }

  net::awaitable<void> HandleRequest() {
    const auto method = parser_->get().method();
    const RouteHandler* handler = cfg_.routes ? cfg_.routes->Find(method, path_) : nullptr;
    if (handler) {
      Exchange exchange(*this);
      std::optional<http::status> failure;
      std::string reason;
      try {
        co_await (*handler)(exchange);
      } catch (const BodyTooLarge& e) {
        failure = http::status::payload_too_large;
        reason = e.what();
      } catch (const BodyBudgetFull& e) {
        failure = http::status::service_unavailable;
        reason = e.what();
      } catch (const BodyStalled& e) {
        failure = http::status::request_timeout;
        reason = e.what();
      } catch (const system_error& e) {
        // A body the parser refuses (a bad chunk, a chunk line too long) is the client's fault.
        // Any other is the connection's: a peer that left (mid-body or mid-reply), a reset, a
        // timeout. No one is left to answer, and clients that leave are not reported.
        if (e.code().category() != http::make_error_code(http::error::bad_chunk).category()) {
          bodyShare_ = {};
          throw;
        }
        failure = http::status::bad_request;
        reason = e.code().message();
      } catch (const std::exception& e) {
        failure = http::status::internal_server_error;
        reason = ErrorText(e);
      }
      bodyShare_ = {};
      if (failure) {
        const std::string request = std::string(parser_->get().method_string()) + " " + path_;
        // Half a response may be on the wire: only a fresh one can still be answered.
        if (responded_) throw std::runtime_error(request + " failed after answering: " + reason);
        if (failure == http::status::internal_server_error) LogFailure(request, reason);
        const char* text = *failure == http::status::payload_too_large ? "Request body too large"
                           : *failure == http::status::service_unavailable ? "Server busy: try again shortly"
                           : *failure == http::status::request_timeout     ? "Request body too slow"
                           : *failure == http::status::bad_request         ? "Bad request"
                                                                           : "Internal server error";
        co_await SendSimple(*failure, text);
      } else if (!responded_) {
        co_await SendSimple(http::status::internal_server_error, "No response");
      }
      co_return;
    }
    if (method != http::verb::get && method != http::verb::head) {
      co_await SendSimple(http::status::method_not_allowed, "Method not allowed");
      co_return;
    }
    const auto target = ResolveStatic(cfg_.roots, rawPath_, path_);
    struct stat st {};
    UniqueFd fd = target ? OpenStatic(*target, st) : UniqueFd();
    if (!fd) {
      co_await SendSimple(http::status::not_found, "Not found");
      co_return;
    }
    co_await SendFile(std::move(fd), st, StaticFileReply(*target->root, target->relative));
  }

  net::awaitable<void> SendSimple(http::status status, std::string_view text) {
    Response res{status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body().assign(text);
    res.body() += '\n';
    if (status == http::status::method_not_allowed) res.set(http::field::allow, "GET, HEAD");
    if (status == http::status::service_unavailable) {
      res.set(http::field::retry_after, kRetryAfterSeconds);
    }
    co_await Send(std::move(res));
  }

  net::awaitable<void> SendFile(UniqueFd fd, struct stat st, FileReplyOptions options) {
    if (responded_) throw std::logic_error("a response was already sent");
    responded_ = true;
    FileReplyPlan plan = PlanFileReply(parser_->get().base(), st, options);
    ComposeHeader(plan.status, plan.fields);
    if (!plan.body) {
      std::array<net::const_buffer, 1> b{net::buffer(hdr_)};
      co_await t_->write(b);
      co_return;
    }
    const int file = fd.get();
    std::uint64_t offset = plan.first, left = plan.length;
    if (plan.coding != ContentCoding::Identity) {
      char* const in = SmallBuffer() + kSmallBuffer - kCompressInput;
      co_await SendCompressed(plan.coding, kSmallBuffer - kCompressInput, [&] {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCompressInput));
        if (n > 0) ReadFileChunk(file, in, n, offset);
        offset += n;
        left -= n;
        return Input{in, n, left == 0};
      });
      co_return;
    }
    // The header and the first file bytes leave in one write: a small file is one system call
    // (and one TLS record batch).
    std::unique_ptr<char[]> large;
    char* buf = SmallBuffer();
    std::size_t size = kSmallBuffer;
    const std::uint64_t whole = hdr_.size() + plan.length + t_->inPlaceRoom(kLargeBuffer);
    if (whole > kSmallBuffer) {
      size = static_cast<std::size_t>(std::min<std::uint64_t>(whole, kLargeBuffer));
      // Not both at once: a connection holds one reply buffer while its write waits.
      smallBuf_.reset();
      large.reset(new char[size]);
      buf = large.get();
    }
    const std::size_t at = t_->inPlaceRoom(size);
    std::size_t pre = co_await PlaceHeader(buf + at, size - at);
    while (left > 0) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, size - at - pre));
      ReadFileChunk(file, buf + at + pre, n, offset);
      co_await t_->writeInPlace(buf, at, pre + n);
      pre = 0;
      offset += n;
      left -= n;
    }
  }

  // A body's next bytes for SendCompressed, and whether they are its last.
  struct Input {
    const char* data;
    std::size_t size;
    bool last;
  };

  // The body that `next` gives, compressed as it goes, in chunks (chunked transfer coding), in
  // the first `end` bytes of the small buffer: what the reply holds while its write waits is that
  // buffer and the compressor, whatever the body's size.
  template <class Next>
  net::awaitable<void> SendCompressed(ContentCoding coding, std::size_t end, Next next) {
    StreamCompressor z(coding);
    char* const buf = SmallBuffer();
    // [0, at): room for the records; from `at`: the header, then each chunk.
    const std::size_t at = t_->inPlaceRoom(end);
    char* const out = buf + at;
    // Room for a chunk's size line, its end and the last chunk.
    constexpr std::size_t kSizeLine = 10, kTrailer = 2 + 5;
    std::size_t pre = co_await PlaceHeader(out, end - at);
    while (!z.Done()) {
      std::size_t used = 0;
      const std::size_t cap = end - at - pre - kSizeLine - kTrailer;
      char* data = out + pre + kSizeLine;
      while (used < cap && !z.Done()) {
        if (z.NeedsInput()) {
          const Input in = next();
          z.Input(in.data, in.size, in.last);
        }
        used += z.Output(data + used, cap - used);
      }
      // The size line has a fixed width (leading zeros are allowed) so that the header, the line
      // and the data lie in one piece; a chunk of nothing would end the body, so it is left out.
      std::size_t length = pre;
      if (used > 0) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (std::size_t i = 0; i < 8; ++i) out[pre + i] = kHex[(used >> (4 * (7 - i))) & 0xF];
        std::memcpy(out + pre + 8, "\r\n", 2);
        std::memcpy(data + used, "\r\n", 2);
        length = pre + kSizeLine + used + 2;
      }
      if (z.Done()) {
        std::memcpy(out + length, "0\r\n\r\n", 5);
        length += 5;
      }
      co_await t_->writeInPlace(buf, at, length);
      pre = 0;
    }
  }

  // A body whose pieces other replies may hold too: joined when short; otherwise sent from the
  // pieces, straight or compressed in chunks, so that the reply holds no copy of its own.
  net::awaitable<void> SendPieces(Response res, std::vector<std::shared_ptr<const std::string>> pieces) {
    std::size_t size = 0;
    for (const auto& p : pieces) size += p->size();
    if (size <= kJoinedPieces) {
      std::string& body = res.body();
      body.clear();
      body.reserve(size);
      for (const auto& p : pieces) body += *p;
      pieces.clear();
      co_await Send(std::move(res));
      co_return;
    }
    if (responded_) throw std::logic_error("a response was already sent");
    responded_ = true;
    bodyShare_ = {};
    res.body().clear();
    res.erase(http::field::content_length);
    res.erase(http::field::transfer_encoding);
    ContentCoding coding = ContentCoding::Identity;
    if (res.find(http::field::content_encoding) == res.end() && IsCompressibleType(res[http::field::content_type])) {
      // Compressed as it is sent, in chunks, which HTTP/1.0 cannot frame.
      if (parser_->get().version() >= 11) coding = ChooseCoding(parser_->get()[http::field::accept_encoding]);
      res.set(http::field::vary, "Accept-Encoding");
    }
    if (coding != ContentCoding::Identity) {
      res.set(http::field::content_encoding, CodingName(coding));
      res.set(http::field::transfer_encoding, "chunked");
    } else {
      res.content_length(size);
    }
    ComposeHeader(res.base());
    if (parser_->get().method() == http::verb::head) {
      std::array<net::const_buffer, 1> b{net::buffer(hdr_)};
      co_await t_->write(b);
      co_return;
    }
    if (coding == ContentCoding::Identity) {
      // TLS encrypts them a batch at a time; plain TCP sends them as they are.
      std::vector<net::const_buffer> bufs;
      bufs.reserve(pieces.size() + 1);
      bufs.push_back(net::buffer(hdr_));
      for (const auto& p : pieces) bufs.push_back(net::buffer(*p));
      co_await t_->write(bufs);
      co_return;
    }
    std::size_t next = 0, last = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (!pieces[i]->empty()) last = i;
    }
    co_await SendCompressed(coding, kSmallBuffer, [&] {
      while (pieces[next]->empty()) ++next;
      const std::string& p = *pieces[next];
      const bool end = next == last;
      ++next;
      return Input{p.data(), p.size(), end};
    });
  }

  // Puts the header at `dst` (`room` bytes) for the body's first bytes to follow it in one write;
  // a header too long for that goes first on its own. Returns its size at `dst`.
  net::awaitable<std::size_t> PlaceHeader(char* dst, std::size_t room) {
    if (hdr_.size() <= std::min(kInlineHeader, room / 2)) {
      std::memcpy(dst, hdr_.data(), hdr_.size());
      co_return hdr_.size();
    }
    std::array<net::const_buffer, 1> b{net::buffer(hdr_)};
    co_await t_->write(b);
    co_return 0;
  }

  char* SmallBuffer() {
    if (!smallBuf_) smallBuf_.reset(new char[kSmallBuffer]);
    return smallBuf_.get();
  }

  // Reads `want` bytes of the file at `offset`. A file that shrank under us cannot keep the
  // promised length, so the connection ends.
  static std::size_t ReadFileChunk(int fd, char* buf, std::size_t want, std::uint64_t offset) {
    if (!ReadFileAt(fd, buf, want, offset)) throw std::runtime_error("file changed while sending");
    return want;
  }

  // The status line, `fields` and the fields every reply carries.
  void ComposeHeader(http::status status, std::string_view fields) {
    StartHeader(static_cast<unsigned>(status), http::obsolete_reason(status));
    hdr_.append(fields);
    EndHeader();
  }

  void StartHeader(unsigned status, std::string_view reason) {
    hdr_.clear();
    hdr_.append("HTTP/1.1 ");
    char num[8];
    const auto [end, ec] = std::to_chars(num, num + sizeof num, status);
    (void)ec;
    hdr_.append(num, end);
    hdr_ += ' ';
    hdr_.append(reason.data(), reason.size());
    hdr_.append("\r\n");
  }

  // The one writer of what every reply carries (Server, Date, nosniff and the connection's
  // fate), and the end of the header.
  void EndHeader() {
    DecideKeepAlive();
    hdr_.append("Server: Orvane\r\nDate: ");
    hdr_.append(CachedDate());
    hdr_.append("\r\nX-Content-Type-Options: nosniff\r\n");
    if (!keepAlive_) hdr_.append("Connection: close\r\n");
    hdr_.append("\r\n");
  }

  void DecideKeepAlive() {
    if (!parser_->is_header_done() || table_->Draining() || t_->stalled()) {
      keepAlive_ = false;
    } else if (!parser_->is_done()) {
      // An unread body is skipped only when it is small and already on its way.
      const auto length = parser_->content_length();
      const bool waitsForContinue =
          EqualsIgnoreAsciiCase(parser_->get()[http::field::expect], "100-continue") && !continueSent_;
      if (!length || *length > cfg_.drainLimit || waitsForContinue) keepAlive_ = false;
    }
  }

  // The header of `h`, with the fields every reply carries.
  void ComposeHeader(const http::response_header<>& h) {
    StartHeader(h.result_int(), h.reason());
    for (const auto& f : h) {
      // EndHeader writes these.
      const auto name = f.name();
      if (name == http::field::server || name == http::field::date ||
          name == http::field::connection || EqualsIgnoreAsciiCase(f.name_string(), "X-Content-Type-Options")) {
        continue;
      }
      hdr_.append(f.name_string());
      hdr_.append(": ");
      hdr_.append(f.value());
      hdr_.append("\r\n");
    }
    EndHeader();
  }

  net::awaitable<void> WriteHeaderAndBody(const http::response_header<>& h, std::string_view body) {
    ComposeHeader(h);
    if (body.size() <= kInlineBody) {
      hdr_.append(body);
      std::array<net::const_buffer, 1> b{net::buffer(hdr_)};
      co_await t_->write(b);
    } else {
      std::array<net::const_buffer, 2> b{net::buffer(hdr_), net::buffer(body.data(), body.size())};
      co_await t_->write(b);
    }
  }

  net::awaitable<void> SendContinue() {
    if (continueSent_ || parser_->is_done()) co_return;
    continueSent_ = true;
    if (!EqualsIgnoreAsciiCase(parser_->get()[http::field::expect], "100-continue")) co_return;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    std::array<net::const_buffer, 1> b{net::buffer(kContinue.data(), kContinue.size())};
    co_await t_->write(b);
  }

  // Fills `dst` with body bytes until it is full or the body ends; returns the count.
  net::awaitable<std::size_t> ReadBodyInto(char* dst, std::size_t cap) {
    auto& body = parser_->get().body();
    std::size_t got = 0;
    bool needMore = in_.size() == 0;
    while (got < cap && !parser_->is_done()) {
      if (needMore) {
        try {
          co_await ReadMore(kBodyReadChunk);
        } catch (const system_error&) {
          if (t_->stalled()) throw BodyStalled();
          throw;
        }
        needMore = false;
      }
      body.data = dst + got;
      body.size = cap - got;
      body.more = true;
      error_code ec;
      const std::size_t used = parser_->put(in_.data(), ec);
      in_.consume(used);
      got = cap - body.size;
      if (ec == http::error::need_buffer) {
        ec = {};
      } else if (ec == http::error::need_more) {
        // What is left unparsed is part of a chunk's size line or of the trailer: one that never
        // ends (endless chunk extensions) would grow the buffer without bound.
        if (in_.size() >= cfg_.headerLimit) throw system_error(http::error::buffer_overflow);
        needMore = true;
        continue;
      } else if (ec) {
        throw system_error(ec);
      }
      if (in_.size() == 0 && !parser_->is_done()) needMore = true;
    }
    body.data = nullptr;
    body.size = 0;
    co_return got;
  }

  net::awaitable<void> DrainBody() {
    std::array<char, 8192> scratch;
    BodyRate rate(*this);
    while (!parser_->is_done()) co_await ReadBodyInto(scratch.data(), scratch.size());
  }

  // While a body is read, it must keep arriving at the configured rate.
  struct BodyRate {
    explicit BodyRate(Connection& c) : t(*c.t_) { t.requireRate(c.cfg_.bodyRateWindow, c.cfg_.bodyRateBytes); }
    ~BodyRate() { t.clearRate(); }
    Transport& t;
  };

  std::shared_ptr<ConnectionTable> table_;
  std::shared_ptr<BodyBudget> budget_;
  std::shared_ptr<FailureLog> tlsFailures_;
  BodyBudget::Share bodyShare_;  // the request body's room in memory, until its route answers or ends
  const ServerConfig& cfg_;
  std::unique_ptr<Transport> t_;
  net::any_io_executor executor_;
  net::ip::address client_;
  std::string clientKey_;
  ConnectionTable::Admission admission_;
  // Until a request begins (the TLS handshake included).
  bool idle_ = true;
  beast::flat_buffer in_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::string rawPath_, path_, query_, hdr_;
  std::unique_ptr<char[]> smallBuf_;  // see kSmallBuffer
  bool responded_ = false;
  bool continueSent_ = false;
  bool keepAlive_ = true;

  friend class Exchange;
};

const http::request_header<>& Exchange::header() const { return c_.Header(); }
const std::string& Exchange::path() const { return c_.Path(); }
const std::string& Exchange::query() const { return c_.Query(); }
net::any_io_executor Exchange::executor() const { return c_.Executor(); }
const net::ip::address& Exchange::clientAddress() const { return c_.Client(); }
net::awaitable<std::string> Exchange::readBody(std::size_t limit) { return c_.ReadBody(limit); }
net::awaitable<std::uint64_t> Exchange::readBodyToFile(
    const std::filesystem::path& file, std::function<void(std::uint64_t)> progress) {
  return c_.ReadBodyToFile(file, std::move(progress));
}
net::awaitable<void> Exchange::send(Response response) { return c_.Send(std::move(response)); }
net::awaitable<void> Exchange::sendPieces(Response response,
                                          std::vector<std::shared_ptr<const std::string>> pieces) {
  return c_.SendPieces(std::move(response), std::move(pieces));
}
net::awaitable<void> Exchange::sendFile(UniqueFd file, struct stat st, FileReplyOptions options) {
  return c_.SendFile(std::move(file), st, std::move(options));
}

}  // namespace

void StartConnection(HttpServer& server, tcp::socket socket, SSL_CTX* tls,
                     const net::ip::address& client, ConnectionTable::Admission admission) {
  auto executor = socket.get_executor();
  std::unique_ptr<Transport> transport =
      tls ? MakeTlsTransport(std::move(socket), tls) : MakePlainTransport(std::move(socket));
  auto connection = std::make_shared<Connection>(server, std::move(transport), client, admission);
  server.table()->Add(connection.get());
  net::co_spawn(executor, [connection]() { return connection->Run(); }, net::detached);
}

}  // namespace web
