/*
 * Opens listening sockets and runs one accept coroutine per socket on the io_context, handing each
 * accepted socket to StartConnection. Listen stores the acceptor under mutex_ before it spawns
 * AcceptLoop with a reference to it. The unique_ptr keeps that address fixed while acceptors_
 * grows. Stop posts a close for each acceptor, and that close ends its loop.
 */
#include "web/HttpServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>

namespace web {

namespace net = boost::asio;
using net::ip::tcp;
using boost::system::error_code;

HttpServer::HttpServer(net::io_context& ioc, ServerConfig config)
    : ioc_(ioc), config_(std::move(config)) {}

HttpServer::~HttpServer() = default;

tcp::endpoint HttpServer::Listen(std::uint16_t port, SSL_CTX* tls) {
  auto acceptor = std::make_unique<tcp::acceptor>(ioc_);
  error_code ec;
  // A dual-stack IPv6 socket is tried first, and an IPv4 any-address socket only if IPv6 cannot be
  // opened. A failure on either path throws.
  tcp::endpoint ep(net::ip::address_v6::any(), port);
  acceptor->open(ep.protocol(), ec);
  if (!ec) {
    // One socket for IPv6 and IPv4.
    acceptor->set_option(net::ip::v6_only(false), ec);
  } else {
    ep = tcp::endpoint(net::ip::address_v4::any(), port);
    acceptor->open(ep.protocol(), ec);
  }
  if (ec) throw std::runtime_error("cannot open a socket: " + ec.message());
  acceptor->set_option(net::socket_base::reuse_address(true), ec);
  acceptor->bind(ep, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error("cannot listen on port " + std::to_string(port) + ": " +
                             ec.message());
  }
  tcp::acceptor& ref = *acceptor;
  {
    std::lock_guard lock(mutex_);
    acceptors_.push_back(std::move(acceptor));
  }
  net::co_spawn(ioc_, AcceptLoop(ref, tls), net::detached);
  return ep;
}

void HttpServer::Stop() {
  std::lock_guard lock(mutex_);
  for (auto& a : acceptors_) {
    // Closing from another thread must go through the io_context.
    net::post(ioc_, [a = a.get()] {
      error_code ec;
      a->close(ec);
    });
  }
}

net::awaitable<void> HttpServer::AcceptLoop(tcp::acceptor& acceptor, SSL_CTX* tls) {
  for (;;) {
    // Each connection gets its own strand, so its handlers never run at the same time even when
    // several threads run ioc_.
    tcp::socket socket(net::make_strand(ioc_));
    error_code ec;
    co_await acceptor.async_accept(socket, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      // A close posted by Stop completes the pending accept with operation_aborted, which ends the
      // loop; any other error is retried after the pause.
      if (ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
      // Out of descriptors or a transient failure: pause instead of spinning.
      net::steady_timer pause(ioc_, std::chrono::milliseconds(50));
      co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    // Past the limit, a connection is accepted and closed at once instead of staying queued. The
    // relaxed load is only a snapshot of the count.
    if (connections_->load(std::memory_order_relaxed) >= config_.maxConnections) {
      socket.close(ec);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    StartConnection(*this, std::move(socket), tls);
  }
}

}  // namespace web
