// Listeners and the settings every connection reads.
#pragma once

#include "web/HttpExchange.h"
#include "web/StaticFiles.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace web {

struct ServerConfig {
  const Routes* routes = nullptr;
  std::vector<StaticRoot> roots;
  std::chrono::steady_clock::duration handshakeTimeout = std::chrono::seconds(15);
  // For a whole request header, and for the wait for the next request on a kept connection.
  std::chrono::steady_clock::duration headerTimeout = std::chrono::seconds(30);
  // For each read or write of a body.
  std::chrono::steady_clock::duration ioTimeout = std::chrono::seconds(60);
  std::size_t headerLimit = 16 * 1024;
  std::size_t maxConnections = 4096;
  // Unread request bodies up to this size are skipped to keep the connection; larger ones close it.
  std::size_t drainLimit = 64 * 1024;
};

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& ioc, ServerConfig config);
  ~HttpServer();

  // Listens on every address at `port`; TLS when `tls` is set. Returns the address it listens
  // on. Throws std::runtime_error with a readable message when the port cannot be taken.
  boost::asio::ip::tcp::endpoint Listen(std::uint16_t port, SSL_CTX* tls);
  // Closes the listeners (thread-safe); open connections finish their current request.
  void Stop();

  const ServerConfig& config() const { return config_; }
  // Shared with the connections: their coroutines may be destroyed after the server.
  const std::shared_ptr<std::atomic<std::size_t>>& connections() const { return connections_; }

 private:
  boost::asio::awaitable<void> AcceptLoop(boost::asio::ip::tcp::acceptor& acceptor, SSL_CTX* tls);

  boost::asio::io_context& ioc_;
  ServerConfig config_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  std::shared_ptr<std::atomic<std::size_t>> connections_ =
      std::make_shared<std::atomic<std::size_t>>(0);
};

// Serves one accepted connection until it closes (runs on the socket's executor).
void StartConnection(HttpServer& server, boost::asio::ip::tcp::socket socket, SSL_CTX* tls);

}  // namespace web
