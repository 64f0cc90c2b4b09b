#include "web/http/HttpTransport.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace web {

using boost::system::error_code;
using boost::system::system_error;

Transport::Transport(net::ip::tcp::socket socket)
    : socket_(std::move(socket)), timer_(socket_.get_executor()) {}

Transport::~Transport() = default;

void Transport::close() {
  closed_ = true;
  timer_.cancel();
  error_code ec;
  socket_.close(ec);
}

void Transport::requireRate(Clock::duration window, std::size_t bytes) {
  rateWindow_ = window;
  rateBytes_ = bytes;
  windowStart_ = received_;
  windowEnd_ = Clock::now() + window;
}

void Transport::throwIfStalled() const {
  if (stalled_) throw system_error(net::error::timed_out);
}

void Transport::throwReadError(const error_code& ec) const {
  if (stalled_ && ec == net::error::operation_aborted) throw system_error(net::error::timed_out);
  throw system_error(ec);
}

net::awaitable<void> Transport::watchdog() {
  // Wakes at the deadline, at the end of a rate window, or each second while no operation is
  // armed, so that arming costs only a store and no timer operation.
  while (!closed_) {
    const auto now = Clock::now();
    if (deadline_ <= now) {
      error_code ec;
      socket_.close(ec);
      co_return;
    }
    if (rateWindow_ != Clock::duration::zero() && windowEnd_ <= now) {
      if (received_ - windowStart_ >= rateBytes_) {
        windowStart_ = received_;
        windowEnd_ = now + rateWindow_;
      } else {
        // Cancel rather than close: the connection still answers 408.
        stalled_ = true;
        rateWindow_ = Clock::duration::zero();
        error_code ec;
        socket_.cancel(ec);
      }
    }
    auto wake = std::min(deadline_, now + std::chrono::seconds(1));
    if (rateWindow_ != Clock::duration::zero()) wake = std::min(wake, windowEnd_);
    timer_.expires_at(wake);
    error_code ec;
    co_await timer_.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
}

net::awaitable<void> Transport::waitReadable() {
  arm();
  error_code ec;
  co_await socket_.async_wait(net::ip::tcp::socket::wait_read,
                              net::redirect_error(net::use_awaitable, ec));
  disarm();
  if (ec) throw system_error(ec);
}

net::awaitable<void> Transport::handshake() { co_return; }

net::awaitable<void> Transport::writeAll(std::span<const net::const_buffer> bufs) {
  std::size_t i = 0, done = 0;  // the next buffer, and its bytes already sent
  while (i < bufs.size()) {
    std::array<net::const_buffer, 16> step;
    std::size_t k = 0;
    for (std::size_t j = i; j < bufs.size() && k < step.size(); ++j) step[k++] = bufs[j] + (j == i ? done : 0);
    // Each step has the whole time allowed: only a write that makes no progress is cut.
    arm();
    error_code ec;
    std::size_t n = co_await socket_.async_write_some(std::span<const net::const_buffer>(step.data(), k),
                                                      net::redirect_error(net::use_awaitable, ec));
    disarm();
    if (ec) throw system_error(ec);
    n += done;
    while (i < bufs.size() && n >= bufs[i].size()) n -= bufs[i++].size();
    done = n;
  }
}

namespace {

class PlainTransport final : public Transport {
 public:
  using Transport::Transport;

  net::awaitable<std::size_t> readSome(net::mutable_buffer buf) override {
    throwIfStalled();
    arm();
    error_code ec;
    const std::size_t n =
        co_await socket_.async_read_some(buf, net::redirect_error(net::use_awaitable, ec));
    disarm();
    if (ec) throwReadError(ec);
    received(n);
    co_return n;
  }

  net::awaitable<void> write(std::span<const net::const_buffer> bufs) override { return writeAll(bufs); }

  std::size_t inPlaceRoom(std::size_t) const override { return 0; }

  net::awaitable<void> writeInPlace(char* buf, std::size_t at, std::size_t n) override {
    const std::array<net::const_buffer, 1> b{net::buffer(buf + at, n)};
    co_await writeAll(b);
  }

  net::awaitable<void> shutdown() override {
    error_code ec;
    socket_.shutdown(net::ip::tcp::socket::shutdown_send, ec);
    co_return;
  }
};

// TLS over a BIO that reads from `in_` and appends to `out_`: OpenSSL never blocks on the
// socket, and we decide when and how much to send (one write for a whole batch of records).
class TlsTransport final : public Transport {
 public:
  TlsTransport(net::ip::tcp::socket socket, SSL_CTX* ctx) : Transport(std::move(socket)) {
    ssl_ = SSL_new(ctx);
    if (!ssl_) throw std::runtime_error("SSL_new failed");
    BIO* bio = BIO_new(Method());
    if (!bio) {
      SSL_free(ssl_);
      throw std::runtime_error("BIO_new failed");
    }
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_accept_state(ssl_);
    in_.resize(kInCapacity);
  }
  ~TlsTransport() override { SSL_free(ssl_); }

  net::awaitable<void> handshake() override {
    for (;;) {
      ERR_clear_error();
      const int r = SSL_do_handshake(ssl_);
      if (!out_.empty()) co_await flush();
      if (r == 1) co_return;
      const int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ) {
        co_await fill();
        continue;
      }
      ThrowSslError(e);
    }
  }

  net::awaitable<std::size_t> readSome(net::mutable_buffer buf) override {
    for (;;) {
      ERR_clear_error();
      std::size_t n = 0;
      const int r = SSL_read_ex(ssl_, buf.data(), buf.size(), &n);
      if (!out_.empty()) co_await flush();  // alerts or other records OpenSSL had to answer
      if (r == 1) {
        // Take whatever else is already decrypted or received, without waiting: a record
        // holds at most 16 KB and large bodies should move in large steps.
        char* p = static_cast<char*>(buf.data());
        while (n < buf.size() && (SSL_pending(ssl_) > 0 || inEnd_ > inBegin_)) {
          std::size_t more = 0;
          if (SSL_read_ex(ssl_, p + n, buf.size() - n, &more) != 1) {
            ERR_clear_error();
            break;
          }
          n += more;
        }
        if (!out_.empty()) co_await flush();
        co_return n;
      }
      const int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ) {
        co_await fill();
        continue;
      }
      if (e == SSL_ERROR_ZERO_RETURN) throw system_error(net::error::eof);
      ThrowSslError(e);
    }
  }

  net::awaitable<void> write(std::span<const net::const_buffer> bufs) override {
    for (const net::const_buffer& b : bufs) {
      const char* p = static_cast<const char*>(b.data());
      std::size_t left = b.size();
      while (left > 0) {
        // A record at a time, so that a batch never passes its size by more than one record.
        const std::size_t written = Encrypt(p, std::min(left, RecordSize()));
        p += written;
        left -= written;
        if (out_.size() >= kWriteBatch) co_await flush();
      }
    }
    if (!out_.empty()) co_await flush();
    // A long reply's batch is not kept for the next one: a connection keeps little between replies.
    if (out_.capacity() > kKeptOut) std::vector<char>().swap(out_);
  }

  // A record's header, explicit nonce, tag (or MAC and padding) are well within this.
  std::size_t inPlaceRoom(std::size_t n) const override { return (n / RecordSize() + 1) * kRecordOverhead; }

  net::awaitable<void> writeInPlace(char* buf, std::size_t at, std::size_t n) override {
    if (!out_.empty()) co_await flush();
    if (at < inPlaceRoom(n)) throw std::logic_error("no room for the records in front of the bytes");
    // Each record is written where the bytes before it were: it is made from bytes that are
    // encrypted already, and ends before the bytes still to encrypt.
    place_ = buf;
    placed_ = 0;
    const char* p = buf + at;
    std::size_t left = n;
    try {
      while (left > 0) {
        const std::size_t chunk = std::min(left, RecordSize());
        placeLimit_ = static_cast<std::size_t>(p - buf) + chunk;
        const std::size_t written = Encrypt(p, chunk);
        p += written;
        left -= written;
      }
    } catch (...) {
      place_ = nullptr;
      throw;
    }
    place_ = nullptr;
    const std::array<net::const_buffer, 1> b{net::buffer(buf, placed_)};
    co_await writeAll(b);
  }

  net::awaitable<void> shutdown() override {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    if (!out_.empty()) {
      try {
        co_await flush();
      } catch (const std::exception&) {
        // The peer may have gone already; nothing more to say to it.
      }
    }
    error_code ec;
    socket_.shutdown(net::ip::tcp::socket::shutdown_send, ec);
  }

 private:
  static constexpr std::size_t kInCapacity = 64 * 1024;
  // Records are batched up to this much per socket write (a file reply batches in its own
  // buffer: writeInPlace); a reply whose reader does not read holds one batch (the limits count
  // 512 KiB a connection).
  static constexpr std::size_t kWriteBatch = 64 * 1024;
  static constexpr std::size_t kKeptOut = 16 * 1024;
  static constexpr std::size_t kRecord = 16 * 1024;
  static constexpr std::size_t kRecordOverhead = 128;

  // The bytes a record carries: fewer where the client asked for smaller records
  // (max_fragment_length, 512 to 4096 bytes), and then each needs its own room in place.
  std::size_t RecordSize() const {
    const SSL_SESSION* session = SSL_get_session(ssl_);
    const unsigned code = session ? SSL_SESSION_get_max_fragment_length(session) : 0;
    return code >= TLSEXT_max_fragment_length_512 && code <= TLSEXT_max_fragment_length_4096
               ? std::size_t{256} << code
               : kRecord;
  }

  // Encrypts up to `n` bytes at `p` (one record); returns how many it took.
  std::size_t Encrypt(const char* p, std::size_t n) {
    ERR_clear_error();
    std::size_t written = 0;
    if (SSL_write_ex(ssl_, p, n, &written) != 1) {
      if (overrun_) throw std::logic_error("TLS records overran their room");
      ThrowSslError(SSL_get_error(ssl_, 0));
    }
    return written;
  }

  [[noreturn]] static void ThrowSslError(int e) {
    if (e == SSL_ERROR_SYSCALL || e == SSL_ERROR_SSL) {
      const unsigned long err = ERR_get_error();
      ERR_clear_error();
      if (err != 0) {
        throw system_error(error_code(static_cast<int>(err), net::error::get_ssl_category()));
      }
    }
    // The peer closed the connection without close_notify: a truncated stream.
    throw system_error(net::ssl::error::stream_truncated);
  }

  net::awaitable<void> flush() {
    const std::array<net::const_buffer, 1> b{net::buffer(out_)};
    try {
      co_await writeAll(b);
    } catch (...) {
      out_.clear();
      throw;
    }
    out_.clear();
  }

  net::awaitable<void> fill() {
    throwIfStalled();
    if (inBegin_ == inEnd_) inBegin_ = inEnd_ = 0;
    if (inEnd_ == in_.size()) {
      std::memmove(in_.data(), in_.data() + inBegin_, inEnd_ - inBegin_);
      inEnd_ -= inBegin_;
      inBegin_ = 0;
    }
    arm();
    error_code ec;
    const std::size_t n = co_await socket_.async_read_some(
        net::buffer(in_.data() + inEnd_, in_.size() - inEnd_),
        net::redirect_error(net::use_awaitable, ec));
    disarm();
    if (ec) throwReadError(ec);
    received(n);
    inEnd_ += n;
  }

  static int BioWrite(BIO* b, const char* data, int len) {
    auto* self = static_cast<TlsTransport*>(BIO_get_data(b));
    const auto n = static_cast<std::size_t>(len);
    if (self->place_ != nullptr) {
      // Never over bytes not yet encrypted (inPlaceRoom keeps this from happening).
      if (self->placed_ + n > self->placeLimit_) {
        self->overrun_ = true;
        return -1;
      }
      std::memcpy(self->place_ + self->placed_, data, n);
      self->placed_ += n;
      return len;
    }
    // Grows as a vector would, but never past one batch and a record.
    auto& out = self->out_;
    if (out.size() + n > out.capacity()) {
      out.reserve(std::max(out.size() + n, std::min(out.capacity() * 2, kWriteBatch + kRecord + kRecordOverhead)));
    }
    out.insert(out.end(), data, data + len);
    return len;
  }

  static int BioRead(BIO* b, char* data, int len) {
    auto* self = static_cast<TlsTransport*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    const std::size_t avail = self->inEnd_ - self->inBegin_;
    if (avail == 0) {
      BIO_set_retry_read(b);
      return -1;
    }
    const std::size_t n = std::min<std::size_t>(avail, static_cast<std::size_t>(len));
    std::memcpy(data, self->in_.data() + self->inBegin_, n);
    self->inBegin_ += n;
    return static_cast<int>(n);
  }

  static long BioCtrl(BIO* b, int cmd, long, void*) {
    auto* self = static_cast<TlsTransport*>(BIO_get_data(b));
    switch (cmd) {
      case BIO_CTRL_FLUSH: return 1;
      case BIO_CTRL_PENDING: return self ? static_cast<long>(self->inEnd_ - self->inBegin_) : 0;
      case BIO_CTRL_WPENDING: return self ? static_cast<long>(self->out_.size()) : 0;
      default: return 0;
    }
  }

  static BIO_METHOD* Method() {
    static BIO_METHOD* method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orvane-transport");
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioCtrl);
      return m;
    }();
    return method;
  }

  SSL* ssl_ = nullptr;
  std::vector<char> in_;
  std::size_t inBegin_ = 0, inEnd_ = 0;
  std::vector<char> out_;
  // While writeInPlace encrypts: where its records go, how much they fill and how far they may.
  char* place_ = nullptr;
  std::size_t placed_ = 0, placeLimit_ = 0;
  bool overrun_ = false;
};

}  // namespace

std::unique_ptr<Transport> MakePlainTransport(net::ip::tcp::socket socket) {
  return std::make_unique<PlainTransport>(std::move(socket));
}

std::unique_ptr<Transport> MakeTlsTransport(net::ip::tcp::socket socket, SSL_CTX* ctx) {
  return std::make_unique<TlsTransport>(std::move(socket), ctx);
}

}  // namespace web
