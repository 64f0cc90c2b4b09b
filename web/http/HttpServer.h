// Listeners, the settings every connection reads and the table of live connections.
#pragma once

#include "web/http/BodyBudget.h"
#include "web/http/FailureLog.h"
#include "web/http/HttpExchange.h"
#include "web/http/StaticFiles.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace web {

// How many connections are served at once. A client over its share, or anyone while the server
// is full, is answered on one of `refusals` further connections (503 with Retry-After, then
// close), so that it learns why instead of meeting a reset and never takes another's place; a
// client holds at most a quarter of those.
struct ConnectionLimits {
  std::size_t total = 4096;
  std::size_t perClient = 256;
  std::size_t refusals = 64;
};

// The machine's memory in bytes (1 GiB when it cannot be read).
std::uint64_t PhysicalMemory();

// The limits this process can afford: its descriptor limit (a connection may hold its socket
// and one file) and a quarter of the machine's memory at about 512 KiB per busy connection.
ConnectionLimits ConnectionLimitsForThisProcess();

struct ServerConfig {
  const Routes* routes = nullptr;
  std::vector<StaticRoot> roots;
  // For a connection that sends nothing: before its first byte, after its TLS handshake and
  // between requests (an idle one holds a descriptor for nothing).
  std::chrono::steady_clock::duration firstByteTimeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration handshakeTimeout = std::chrono::seconds(15);
  // For a whole request header, from its first byte.
  std::chrono::steady_clock::duration headerTimeout = std::chrono::seconds(30);
  // For each read or write of a body.
  std::chrono::steady_clock::duration ioTimeout = std::chrono::seconds(60);
  // A body must bring at least `bodyRateBytes` in every `bodyRateWindow` (about 1.6 KB/s, a
  // tenth of a slow phone link), else it is cut with 408: its budget share and its connection
  // go back, and every body has a deadline in proportion to its size.
  std::chrono::steady_clock::duration bodyRateWindow = std::chrono::seconds(10);
  std::size_t bodyRateBytes = 16 * 1024;
  std::size_t headerLimit = 16 * 1024;
  ConnectionLimits limits;
  // For everything a refused connection does before it hears why.
  std::chrono::steady_clock::duration refusalTimeout = std::chrono::seconds(5);
  // Unread request bodies up to this size are skipped to keep the connection; larger ones close it.
  std::size_t drainLimit = 64 * 1024;
  // All request bodies read into memory at once; a body beyond it, or beyond its client's cap of
  // it (BodyBudget::ClientCap), gets 503 with Retry-After.
  std::size_t bodyBudget = DefaultBodyBudget();
  // TLS failures of one client get at most one console line in this time; the next one says how
  // many were left out. Clients remembered for it at most.
  std::chrono::steady_clock::duration tlsFailureInterval = std::chrono::minutes(1);
  std::size_t tlsFailureClients = 4096;
};

// What the server can ask of a live connection (from any thread).
class ServedConnection : public std::enable_shared_from_this<ServedConnection> {
 public:
  virtual ~ServedConnection() = default;
  // Closes it now when it waits for a request; otherwise it closes after its reply.
  virtual void Drain() = 0;
  // Closes it now: a request in flight fails and its handler unwinds.
  virtual void Abort() = 0;
};

// The live connections, counted per client. Shared with the connections: their coroutines may
// end after the server.
class ConnectionTable {
 public:
  enum class Admission { Serve, Refuse, Drop };

  explicit ConnectionTable(ConnectionLimits limits) : limits_(limits) {}
  // Counts a new connection of `client` (a ClientKey): Serve within the limits, Refuse on the
  // headroom, Drop when even that is full (nothing is counted then).
  Admission Admit(const std::string& client);
  // Makes an admitted connection reachable by DrainAll and AbortAll.
  void Add(ServedConnection* connection);
  // Forgets it and gives back what Admit counted.
  void Remove(ServedConnection* connection, const std::string& client, Admission admission);

  void DrainAll();
  void AbortAll();
  // Set by DrainAll: no new request begins.
  bool Draining() const { return draining_.load(std::memory_order_relaxed); }
  std::size_t Open() const;

  // Counts a request from the start of its handling to its end, for the account of a stop.
  class Handling {
   public:
    explicit Handling(ConnectionTable& table) : table_(table) {
      table_.begun_.fetch_add(1, std::memory_order_relaxed);
    }
    ~Handling() { table_.ended_.fetch_add(1, std::memory_order_relaxed); }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

   private:
    ConnectionTable& table_;
  };
  std::uint64_t RequestsBegun() const { return begun_.load(std::memory_order_relaxed); }
  std::uint64_t RequestsEnded() const { return ended_.load(std::memory_order_relaxed); }

 private:
  std::vector<std::shared_ptr<ServedConnection>> Live() const;

  const ConnectionLimits limits_;
  mutable std::mutex mutex_;
  std::unordered_set<ServedConnection*> live_;
  struct Counts {
    std::size_t served = 0, refusing = 0;
  };
  std::unordered_map<std::string, Counts> perClient_;
  std::size_t served_ = 0, refusing_ = 0;
  std::atomic<bool> draining_{false};
  std::atomic<std::uint64_t> begun_{0}, ended_{0};
};

// A port that could not be taken: a readable message, the port and why.
struct ListenError : std::runtime_error {
  ListenError(std::uint16_t requested, boost::system::error_code why, const std::string& what)
      : std::runtime_error(what), port(requested), code(why) {}
  std::uint16_t port;
  boost::system::error_code code;
};

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& ioc, ServerConfig config);
  ~HttpServer();

  // Listens on every address at `port` (0: a port the system picks); TLS when `tls` is set.
  // Returns the address and port it listens on. Throws ListenError when the port cannot be taken.
  boost::asio::ip::tcp::endpoint Listen(std::uint16_t port, SSL_CTX* tls);
  // Closes the listeners and the connections that wait for a request; the others close after
  // their current reply (thread-safe).
  void Stop();
  // Closes every connection now (thread-safe); their handlers unwind.
  void Abort();
  std::size_t OpenConnections() const { return table_->Open(); }

  const ServerConfig& config() const { return config_; }
  const std::shared_ptr<ConnectionTable>& table() const { return table_; }
  const std::shared_ptr<BodyBudget>& bodyBudget() const { return bodyBudget_; }
  const std::shared_ptr<FailureLog>& tlsFailures() const { return tlsFailures_; }

 private:
  boost::asio::awaitable<void> AcceptLoop(boost::asio::ip::tcp::acceptor& acceptor, SSL_CTX* tls);

  boost::asio::io_context& ioc_;
  ServerConfig config_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  std::shared_ptr<ConnectionTable> table_;
  std::shared_ptr<BodyBudget> bodyBudget_ = std::make_shared<BodyBudget>(config_.bodyBudget);
  std::shared_ptr<FailureLog> tlsFailures_;
};

// Serves one accepted connection until it closes (runs on the socket's executor); a refused one
// only hears why.
void StartConnection(HttpServer& server, boost::asio::ip::tcp::socket socket, SSL_CTX* tls,
                     const boost::asio::ip::address& client, ConnectionTable::Admission admission);

}  // namespace web
