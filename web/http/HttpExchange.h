// The seam between the HTTPS server and what answers dynamic requests (sessions, events,
// uploads, downloads). The server parses the request header, finds the route by path prefix and
// runs its handler as a coroutine on the connection's executor; the handler reads the body the
// way it needs and sends exactly one response.
#pragma once

#include "platform/UniqueFd.h"
#include "web/http/FileReply.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/system_error.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace web {

namespace http = boost::beast::http;

using Response = http::response<http::string_body>;

// Thrown by the body readers when the body is larger than allowed; the server answers 413.
struct BodyTooLarge : std::runtime_error {
  BodyTooLarge() : std::runtime_error("request body too large") {}
};

// Thrown by readBody when the bodies already in memory fill the server's budget, or the client's
// cap of it; the server answers 503 with Retry-After.
struct BodyBudgetFull : std::runtime_error {
  BodyBudgetFull() : std::runtime_error("no room for the request body now") {}
};

// Thrown by the body readers when the body stops coming (too few bytes in a window of the
// server's body rate); the server answers 408 and closes.
struct BodyStalled : std::runtime_error {
  BodyStalled() : std::runtime_error("request body too slow") {}
};

class HttpExchange {
 public:
  virtual ~HttpExchange() = default;

  virtual const http::request_header<>& header() const = 0;
  // The request path, percent-decoded once, without the query ("/m", "/_/event").
  virtual const std::string& path() const = 0;
  // The raw query string without "?" (empty when none).
  virtual const std::string& query() const = 0;
  virtual boost::asio::any_io_executor executor() const = 0;
  // The address the request came from.
  virtual const boost::asio::ip::address& clientAddress() const = 0;

  // Reads the whole body into memory; throws BodyTooLarge past `limit` bytes, BodyBudgetFull
  // when the server's budget or the client's cap of it has no room for it (its claimed length
  // up front, then what has arrived), BodyStalled when it stops coming. The body's share of the
  // budget is held until the handler answers or returns.
  virtual boost::asio::awaitable<std::string> readBody(std::size_t limit) = 0;

  // Streams the body into `file` (created or truncated) with large buffers; calls `progress`
  // with the byte count so far. Returns the byte count. Throws on I/O errors or a broken body;
  // the caller owns the file and removes it on failure.
  virtual boost::asio::awaitable<std::uint64_t> readBodyToFile(
      const std::filesystem::path& file, std::function<void(std::uint64_t)> progress = {}) = 0;

  // Sends the response. The server adds Server, Date, X-Content-Type-Options: nosniff,
  // keep-alive handling and gzip/deflate for text types when the client accepts it. A HEAD gets
  // the header alone; one answered without its body and without Content-Length (a body made
  // only for a GET, whose length is not known before) goes without a length, with the coding a
  // GET of that type would get.
  virtual boost::asio::awaitable<void> send(Response response) = 0;

  // Sends `response` (its header; its body is ignored) with the body `pieces` in order, as send
  // does. The pieces may be shared with other replies (a listing's JSON): a long body goes out
  // from them in chunks, compressed as it is sent where the client accepts it, and no reply
  // holds a copy of the whole of it.
  virtual boost::asio::awaitable<void> sendPieces(Response response,
                                                  std::vector<std::shared_ptr<const std::string>> pieces) = 0;

  // Answers with `file`, a regular file opened with OpenBeneath whose stat is `st`, as `options`
  // say (PlanFileReply: validators, conditional requests, a single Range, compression).
  virtual boost::asio::awaitable<void> sendFile(platform::UniqueFd file, struct stat st,
                                                FileReplyOptions options) = 0;
};

// `address` as the client knows it: an IPv4 client of the dual-stack listener is seen as
// ::ffff:a.b.c.d and is a.b.c.d.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);

// The client a per-client limit counts against: an IPv4 address, or an IPv6 /64 (a host picks
// any address in its /64). IPv4-mapped IPv6 addresses count as their IPv4 address.
std::string ClientKey(const boost::asio::ip::address& address);

// What a failure says, fit for a reply or the console: a Boost system error's what() carries the
// library's source location, its code's message does not.
inline std::string ErrorText(const std::exception& e) {
  if (const auto* s = dynamic_cast<const boost::system::system_error*>(&e)) return s->code().message();
  return e.what();
}

using RouteHandler = std::function<boost::asio::awaitable<void>(HttpExchange&)>;

// Dynamic routes, filled before the listeners start and read-only afterwards. A request whose
// path matches no route is answered from the static folders (or 404).
class Routes {
 public:
  // `exact`: the path must equal `path`; otherwise `path` is a prefix ("/_/download/").
  void Add(http::verb method, std::string path, bool exact, RouteHandler handler);
  // The longest matching route for the method, or nullptr.
  const RouteHandler* Find(http::verb method, std::string_view path) const;

 private:
  struct Route {
    http::verb method;
    std::string path;
    bool exact;
    RouteHandler handler;
  };
  std::vector<Route> routes_;
};

// The process's routes.
Routes& AppRoutes();

}  // namespace web
