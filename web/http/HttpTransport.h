// Byte transports under the HTTP connection: plain TCP, and TLS done with OpenSSL over our own
// buffers so that one socket write carries many TLS records (large writes, no extra copies).
// Every socket operation runs under a deadline that a per-connection watchdog enforces.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace web {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

class Transport {
 public:
  explicit Transport(net::ip::tcp::socket socket);
  virtual ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  net::ip::tcp::socket& socket() { return socket_; }
  // The time allowed for each following socket operation.
  void setTimeout(Clock::duration d) { timeout_ = d; }
  // One deadline for all following operations until cleared (e.g. a whole request header),
  // so that a client dribbling bytes cannot stretch it.
  void setDeadline(Clock::time_point t) { fixed_ = t; }
  void clearDeadline() { fixed_ = Clock::time_point::max(); }
  // While set, the peer must send at least `bytes` in every `window` (counted on the wire, so a
  // TLS record on its way counts). When it does not, the read in progress (or the next one) fails
  // with net::error::timed_out and the socket stays open for an answer.
  void requireRate(Clock::duration window, std::size_t bytes);
  void clearRate() { rateWindow_ = Clock::duration::zero(); }
  bool stalled() const { return stalled_; }

  // Closes the socket when an operation outlives its deadline; runs until close().
  net::awaitable<void> watchdog();
  void close();

  // Waits until the peer sends something (or closes); throws on a timeout.
  net::awaitable<void> waitReadable();
  virtual net::awaitable<void> handshake();
  // Reads at least one byte into `buf`; throws boost::system::system_error (eof at the end).
  virtual net::awaitable<std::size_t> readSome(net::mutable_buffer buf) = 0;
  // Writes every byte of `bufs`. The time allowed runs again each time some bytes leave, so a
  // reply read slowly but steadily is never cut.
  virtual net::awaitable<void> write(std::span<const net::const_buffer> bufs) = 0;
  // The bytes a writeInPlace of `n` bytes needs in front of them: TLS writes its records there.
  virtual std::size_t inPlaceRoom(std::size_t n) const = 0;
  // Writes the `n` bytes at `buf + at` (`at` >= inPlaceRoom(n)), using [buf, buf + at + n) for
  // what goes on the wire: TLS puts its records over the bytes already encrypted, so a reply needs
  // one buffer for its bytes and their records.
  virtual net::awaitable<void> writeInPlace(char* buf, std::size_t at, std::size_t n) = 0;
  // Ends the stream politely (TLS close_notify, TCP FIN); errors are ignored.
  virtual net::awaitable<void> shutdown() = 0;

 protected:
  // Deadline bracket for one socket operation.
  void arm() { deadline_ = fixed_ != Clock::time_point::max() ? fixed_ : Clock::now() + timeout_; }
  void disarm() { deadline_ = Clock::time_point::max(); }
  // Bytes received from the socket, and the error for a read cut by the rate rule.
  void received(std::size_t n) { received_ += n; }
  void throwIfStalled() const;
  [[noreturn]] void throwReadError(const boost::system::error_code& ec) const;
  // Writes all of `bufs` to the socket, each step under the time allowed (see write).
  net::awaitable<void> writeAll(std::span<const net::const_buffer> bufs);

  net::ip::tcp::socket socket_;

 private:
  net::steady_timer timer_;
  Clock::duration timeout_ = std::chrono::seconds(30);
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point fixed_ = Clock::time_point::max();
  bool closed_ = false;
  Clock::duration rateWindow_ = Clock::duration::zero();
  std::size_t rateBytes_ = 0;
  Clock::time_point windowEnd_ = Clock::time_point::max();
  std::uint64_t received_ = 0, windowStart_ = 0;
  bool stalled_ = false;
};

std::unique_ptr<Transport> MakePlainTransport(net::ip::tcp::socket socket);
std::unique_ptr<Transport> MakeTlsTransport(net::ip::tcp::socket socket, SSL_CTX* ctx);

}  // namespace web
