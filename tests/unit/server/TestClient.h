// A small blocking HTTP(S) client for the server tests, and helpers for temporary folders and
// waiting.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using net::ip::tcp;

using Reply = http::response<http::string_body>;

// Polls `condition` every few milliseconds until it holds or `limit` has passed; whether it held.
// The limit is generous: it only ends a wait for what never comes.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// One socket of the kernel's /proc/net/tcp{,6} tables: its local and remote ports, its state and
// the bytes in its send and receive queues.
struct TcpSocketRow {
  unsigned short local = 0, remote = 0;
  std::string state;  // "0A": listening
  long tx = 0, rx = 0;
};

// Calls `visit` with every row until it returns true.
template <class Visit>
void ForEachTcpSocket(Visit visit) {
  const auto port = [](const std::string& address) {
    return static_cast<unsigned short>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
  };
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      const auto colon = queues.find(':');
      if (colon == std::string::npos) continue;
      const TcpSocketRow row{port(local), port(remote), state, std::stol(queues.substr(0, colon), nullptr, 16),
                             std::stol(queues.substr(colon + 1), nullptr, 16)};
      if (visit(row)) return;
    }
  }
}

// The bytes sent on the loopback connections from local ports `clientPorts` to `serverPort` that
// the server has not read yet: those the client side has not had acknowledged and those waiting
// in the server side's receive queue. -1 when the server side of one is not found (not accepted
// yet, or closed).
inline long UnreadBytes(const std::vector<unsigned short>& clientPorts, unsigned short serverPort) {
  const auto ours = [&](unsigned short p) {
    return std::find(clientPorts.begin(), clientPorts.end(), p) != clientPorts.end();
  };
  long unread = 0;
  std::size_t found = 0;
  ForEachTcpSocket([&](const TcpSocketRow& row) {
    if (row.remote == serverPort && ours(row.local)) unread += row.tx;
    if (row.local == serverPort && ours(row.remote)) {
      unread += row.rx;
      ++found;
    }
    return false;
  });
  return found == clientPorts.size() ? unread : -1;
}
inline long UnreadBytes(unsigned short clientPort, unsigned short serverPort) {
  return UnreadBytes(std::vector<unsigned short>{clientPort}, serverPort);
}

// The connections waiting in the queue of the listener on `port` for the server to accept them
// (-1 when there is no such listener).
inline long AcceptQueue(unsigned short port) {
  long queued = -1;
  ForEachTcpSocket([&](const TcpSocketRow& row) {
    if (row.state != "0A" || row.local != port) return false;
    queued = row.rx;
    return true;
  });
  return queued;
}

// Bytes that do not compress (a xorshift stream); `state` goes on from where the last call left it.
inline std::string NoiseBytes(std::size_t n, std::uint64_t& state) {
  std::string bytes(n, '\0');
  for (char& ch : bytes) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    ch = static_cast<char>(state >> 32);
  }
  return bytes;
}

inline std::filesystem::path MakeTempDir(const std::string& tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("orvane-" + tag + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs the certificate maker into `dir`; throws when it fails.
inline void MakeCertificates(const std::filesystem::path& dir, const char* script) {
  const std::string cmd = std::string("bash '") + script + "' '" + dir.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-cert failed");
}

// A connection from `source` (a loopback address) that sends nothing; `receiveBuffer` bytes of
// socket buffer when not 0 (a small one makes a reader that does not read block the writer soon).
inline tcp::socket IdleConnection(net::io_context& ioc, unsigned short port,
                                  const char* source = "127.0.0.1", int receiveBuffer = 0) {
  tcp::socket socket(ioc);
  socket.open(tcp::v4());
  if (receiveBuffer > 0) socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
  socket.bind(tcp::endpoint(net::ip::make_address(source), 0));
  socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
  return socket;
}

// One connection, plain or TLS (client side pinned to `tlsVersion` when given), from `source`;
// `maxFragmentLength` (a TLSEXT_max_fragment_length_ code) asks the server for smaller records.
class Client {
 public:
  Client(unsigned short port, bool tls, int tlsVersion = TLS1_2_VERSION,
         const char* source = "127.0.0.1", int receiveBuffer = 0, std::uint8_t maxFragmentLength = 0)
      : ctx_(ssl::context::tls_client) {
    tcp::socket socket = IdleConnection(ioc_, port, source, receiveBuffer);
    if (!tls) {
      plain_.emplace(std::move(socket));
      return;
    }
    SSL_CTX* c = ctx_.native_handle();
    SSL_CTX_set_min_proto_version(c, tlsVersion);
    SSL_CTX_set_max_proto_version(c, tlsVersion);
    // Let the client really offer old versions, so that the refusal is the server's.
    SSL_CTX_set_security_level(c, 0);
    SSL_CTX_set_cipher_list(c, "ALL:@SECLEVEL=0");
    ctx_.set_verify_mode(ssl::verify_none);
    if (maxFragmentLength != 0) SSL_CTX_set_tlsext_max_fragment_length(c, maxFragmentLength);
    tls_ = std::make_unique<ssl::stream<tcp::socket>>(std::move(socket), ctx_);
    tls_->handshake(ssl::stream_base::client);
  }

  // This side's port, for UnreadBytes.
  unsigned short LocalPort() const {
    return tls_ ? tls_->next_layer().local_endpoint().port() : plain_->local_endpoint().port();
  }

  // Whether the server has sent something not read yet (an answer, or its close).
  bool HasWaitingBytes() {
    tcp::socket& s = tls_ ? tls_->next_layer() : *plain_;
    boost::system::error_code ec;
    const std::size_t n = s.available(ec);
    if (ec || n > 0) return true;
    s.non_blocking(true);
    char byte;
    const ssize_t r = ::recv(s.native_handle(), &byte, 1, MSG_PEEK);
    s.non_blocking(false);
    return r == 0;  // closed
  }

  std::string CipherName() const { return tls_ ? SSL_get_cipher_name(tls_->native_handle()) : ""; }
  std::string Version() const { return tls_ ? SSL_get_version(tls_->native_handle()) : ""; }

  template <class Body>
  Reply Send(http::request<Body>& req) {
    if (tls_) return Exchange(*tls_, req);
    return Exchange(*plain_, req);
  }

  Reply Get(const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers = {},
            http::verb method = http::verb::get) {
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "localhost");
    for (const auto& [k, v] : headers) req.set(k, v);
    return Send(req);
  }

  // Writes raw bytes (for requests a normal client would not send).
  void WriteRaw(const std::string& bytes) {
    if (tls_) net::write(*tls_, net::buffer(bytes));
    else net::write(*plain_, net::buffer(bytes));
  }
  // Ends what this client sends (a TCP half-close, without TLS close_notify); it still reads.
  void ShutdownSend() {
    boost::system::error_code ec;
    if (tls_) tls_->next_layer().shutdown(tcp::socket::shutdown_send, ec);
    else plain_->shutdown(tcp::socket::shutdown_send, ec);
  }
  // Leaves at once: the connection is reset, whatever the server still sends.
  void Reset() {
    tcp::socket& s = tls_ ? tls_->next_layer() : *plain_;
    boost::system::error_code ec;
    s.set_option(net::socket_base::linger(true, 0), ec);
    s.close(ec);
  }
  // Everything the server sends until it closes.
  std::string ReadAll() {
    std::string all;
    for (std::string got; !(got = ReadSome()).empty();) all += got;
    return all;
  }
  // The next final reply (interim 1xx replies are skipped).
  Reply ReadReply(bool head = false) {
    for (;;) {
      http::response_parser<http::string_body> parser;
      parser.body_limit(boost::none);
      parser.skip(head);
      if (tls_) http::read(*tls_, buffer_, parser);
      else http::read(*plain_, buffer_, parser);
      if (parser.get().result_int() / 100 != 1) return parser.release();
    }
  }
  // Reads what the server sends until it closes (or `max` bytes).
  std::string ReadSome() {
    char buf[4096];
    boost::system::error_code ec;
    std::size_t n = tls_ ? tls_->read_some(net::buffer(buf), ec) : plain_->read_some(net::buffer(buf), ec);
    return std::string(buf, n);
  }

 private:
  template <class Stream, class Body>
  Reply Exchange(Stream& s, http::request<Body>& req) {
    req.prepare_payload();
    http::write(s, req);
    return ReadReply(req.method() == http::verb::head);
  }

  net::io_context ioc_;
  ssl::context ctx_;
  std::optional<tcp::socket> plain_;
  std::unique_ptr<ssl::stream<tcp::socket>> tls_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace testing_support
