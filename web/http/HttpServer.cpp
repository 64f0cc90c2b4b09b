#include "web/http/HttpServer.h"

#include "platform/Log.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace web {

namespace net = boost::asio;
using net::ip::tcp;
using boost::system::error_code;

std::uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::uint64_t{1} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

ConnectionLimits ConnectionLimitsForThisProcess() {
  // Listeners, the event loop, logs, the session sweeper: descriptors that are not connections.
  constexpr std::size_t kReserved = 64;
  // What a busy connection holds at most: TLS state and buffers, a file chunk and a compressor
  // (about 430 KiB for a TLS file reply that waits on its reader, measured by the server tests and
  // the event benchmark), or a request body, which the body budget counts apart.
  constexpr std::size_t kConnectionMemory = 512 * 1024;
  ConnectionLimits limits;
  rlimit rl{};
  std::size_t fds = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    fds = static_cast<std::size_t>(rl.rlim_cur);
  }
  const std::size_t byFds =
      fds > kReserved + limits.refusals ? (fds - kReserved - limits.refusals) / 2 : 0;
  const std::size_t byMemory = static_cast<std::size_t>(PhysicalMemory() / 4 / kConnectionMemory);
  limits.total = std::max<std::size_t>(16, std::min(byFds, byMemory));
  // No client takes more than a quarter: a few households or offices always fit.
  limits.perClient = std::min(limits.perClient, std::max<std::size_t>(4, limits.total / 4));
  return limits;
}

ConnectionTable::Admission ConnectionTable::Admit(const std::string& client) {
  std::lock_guard lock(mutex_);
  Counts& mine = perClient_[client];
  if (served_ < limits_.total && mine.served < limits_.perClient) {
    ++mine.served;
    ++served_;
    return Admission::Serve;
  }
  if (refusing_ < limits_.refusals && mine.refusing < std::max<std::size_t>(1, limits_.refusals / 4)) {
    ++mine.refusing;
    ++refusing_;
    return Admission::Refuse;
  }
  if (mine.served == 0 && mine.refusing == 0) perClient_.erase(client);
  return Admission::Drop;
}

void ConnectionTable::Add(ServedConnection* connection) {
  std::lock_guard lock(mutex_);
  live_.insert(connection);
}

void ConnectionTable::Remove(ServedConnection* connection, const std::string& client,
                             Admission admission) {
  std::lock_guard lock(mutex_);
  live_.erase(connection);
  if (admission == Admission::Drop) return;
  auto it = perClient_.find(client);
  if (admission == Admission::Refuse) {
    --refusing_;
    --it->second.refusing;
  } else {
    --served_;
    --it->second.served;
  }
  if (it->second.served == 0 && it->second.refusing == 0) perClient_.erase(it);
}

std::vector<std::shared_ptr<ServedConnection>> ConnectionTable::Live() const {
  std::vector<std::shared_ptr<ServedConnection>> out;
  std::lock_guard lock(mutex_);
  out.reserve(live_.size());
  // A connection whose destructor waits for the lock is already gone for us.
  for (ServedConnection* c : live_) {
    if (auto p = c->weak_from_this().lock()) out.push_back(std::move(p));
  }
  return out;
}

void ConnectionTable::DrainAll() {
  draining_.store(true, std::memory_order_relaxed);
  for (auto& c : Live()) c->Drain();
}

void ConnectionTable::AbortAll() {
  for (auto& c : Live()) c->Abort();
}

std::size_t ConnectionTable::Open() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

std::size_t BodyBudgetFor(std::uint64_t memory) {
  // Four of the largest events at least: then a client's cap is a quarter even on a small
  // machine, and it takes four client keys (one machine has two, IPv4 and IPv6) to fill it.
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(memory / 4, std::uint64_t{256} << 20, std::uint64_t{1} << 30));
}

std::size_t DefaultBodyBudget() { return BodyBudgetFor(PhysicalMemory()); }

HttpServer::HttpServer(net::io_context& ioc, ServerConfig config)
    : ioc_(ioc), config_(std::move(config)),
      table_(std::make_shared<ConnectionTable>(config_.limits)),
      tlsFailures_(std::make_shared<FailureLog>(config_.tlsFailureInterval, config_.tlsFailureClients,
                                                [](std::string_view line) { platform::Log(line); })) {}

HttpServer::~HttpServer() = default;

tcp::endpoint HttpServer::Listen(std::uint16_t port, SSL_CTX* tls) {
  auto acceptor = std::make_unique<tcp::acceptor>(ioc_);
  error_code ec;
  tcp::endpoint ep(net::ip::address_v6::any(), port);
  acceptor->open(ep.protocol(), ec);
  if (!ec) {
    // One socket for IPv6 and IPv4.
    acceptor->set_option(net::ip::v6_only(false), ec);
  } else {
    ep = tcp::endpoint(net::ip::address_v4::any(), port);
    acceptor->open(ep.protocol(), ec);
  }
  if (ec) throw ListenError(port, ec, "cannot open a socket: " + ec.message());
  acceptor->set_option(net::socket_base::reuse_address(true), ec);
  acceptor->bind(ep, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  // The port the system picked when asked for 0.
  if (!ec) ep = acceptor->local_endpoint(ec);
  if (ec) throw ListenError(port, ec, "cannot listen on port " + std::to_string(port) + ": " + ec.message());
  tcp::acceptor& ref = *acceptor;
  {
    std::lock_guard lock(mutex_);
    acceptors_.push_back(std::move(acceptor));
  }
  net::co_spawn(ioc_, AcceptLoop(ref, tls), net::detached);
  return ep;
}

void HttpServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    for (auto& a : acceptors_) {
      // Closing from another thread must go through the io_context.
      net::post(ioc_, [a = a.get()] {
        error_code ec;
        a->close(ec);
      });
    }
  }
  table_->DrainAll();
}

void HttpServer::Abort() { table_->AbortAll(); }

net::awaitable<void> HttpServer::AcceptLoop(tcp::acceptor& acceptor, SSL_CTX* tls) {
  for (;;) {
    tcp::socket socket(net::make_strand(ioc_));
    error_code ec;
    co_await acceptor.async_accept(socket, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
      // Out of descriptors or a transient failure: pause instead of spinning.
      net::steady_timer pause(ioc_, std::chrono::milliseconds(50));
      co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    const auto admission =
        ec ? ConnectionTable::Admission::Drop : table_->Admit(ClientKey(remote.address()));
    if (admission == ConnectionTable::Admission::Drop) {
      socket.close(ec);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    StartConnection(*this, std::move(socket), tls, remote.address(), admission);
  }
}

}  // namespace web
