// An HTTP exchange in memory for the layer's routes: the request as given, the reply kept.
#pragma once

#include "web/http/HttpExchange.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace testroutes {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// Stands in for a network exchange. The request is fixed when the exchange is built. The reply and
// body reads are recorded in public fields that tests read after the route has run. breakBody and
// stallBody are set beforehand and decide how an upload to a file ends.
class FakeExchange : public web::HttpExchange {
 public:
  // The target is split at its first '?'. For example, "/a/b?x=1" gives path "/a/b" and query
  // "x=1". Without a '?', substr(0, npos) keeps the whole target as the path and the query stays
  // empty. The version is 11 (HTTP/1.1), and the given user agent is put in the header so routes
  // that read it see it there.
  FakeExchange(asio::io_context& io, http::verb method, std::string target, std::string body = {},
               std::string userAgent = "Mozilla/5.0 (X11; Linux x86_64)")
      : io_(io), body_(std::move(body)) {
    header_.method(method);
    header_.target(target);
    header_.version(11);
    header_.set(http::field::user_agent, userAgent);
    auto q = target.find('?');
    path_ = target.substr(0, q);
    if (q != std::string::npos) query_ = target.substr(q + 1);
  }
  const http::request_header<>& header() const override { return header_; }
  const std::string& path() const override { return path_; }
  const std::string& query() const override { return query_; }
  asio::any_io_executor executor() const override { return io_.get_executor(); }
  const asio::ip::address& clientAddress() const override { return client; }
  // Each call is counted in bodyReads, so a test can check whether a route read the body at all. A
  // body longer than limit throws BodyTooLarge; a body exactly at the limit is returned whole.
  asio::awaitable<std::string> readBody(std::size_t limit) override {
    ++bodyReads;
    if (body_.size() > limit) throw web::BodyTooLarge();
    co_return body_;
  }
  // The file is truncated first. With breakBody, only half the body is written (integer division:
  // 5 bytes gives 2). That half is reported through progress and then an exception is thrown,
  // leaving a partial file as a reset connection would. With stallBody, the whole body is written
  // and then the coroutine waits on a one-hour timer, so the upload does not finish while the test
  // runs its io_context.
  asio::awaitable<std::uint64_t> readBodyToFile(const std::filesystem::path& file,
                                                std::function<void(std::uint64_t)> progress) override {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::size_t half = breakBody ? body_.size() / 2 : body_.size();
    out.write(body_.data(), static_cast<std::streamsize>(half));
    out.flush();
    if (progress) progress(half);
    if (breakBody) throw std::runtime_error("connection reset");
    if (stallBody) {
      asio::steady_timer never(io_, std::chrono::hours(1));
      co_await never.async_wait(asio::use_awaitable);
    }
    co_return half;
  }
  // Only the status, three headers and the body are kept. Beast yields an empty value for an
  // absent header, so a reply without Location leaves location as "".
  asio::awaitable<void> send(web::Response response) override {
    status = response.result_int();
    contentType = std::string(response[http::field::content_type]);
    location = std::string(response[http::field::location]);
    retryAfter = std::string(response[http::field::retry_after]);
    responseBody = response.body();
    co_return;
  }
  // The pieces are appended after whatever body the response already holds, then recorded through
  // send, so tests see one joined body.
  asio::awaitable<void> sendPieces(web::Response response,
                                   std::vector<std::shared_ptr<const std::string>> pieces) override {
    for (const auto& p : pieces) response.body() += *p;
    co_await send(std::move(response));
  }
  // The whole file is read from offset 0 into responseBody, sized by st.st_size. The status is set
  // to 200 whatever the options hold, and only the disposition is taken from them; a short read
  // throws.
  asio::awaitable<void> sendFile(platform::UniqueFd file, struct stat st,
                                 web::FileReplyOptions options) override {
    responseBody.assign(static_cast<std::size_t>(st.st_size), '\0');
    if (!web::ReadFileAt(file.get(), responseBody.data(), responseBody.size(), 0)) {
      throw std::runtime_error("short read");
    }
    status = 200;
    disposition = options.disposition;
    co_return;
  }

  bool breakBody = false;
  bool stallBody = false;  // the rest of the body never comes
  // RunRoute overwrites this with its client argument before the route starts.
  asio::ip::address client = asio::ip::make_address("127.0.0.1");
  int bodyReads = 0;
  unsigned status = 0;
  std::string contentType, location, retryAfter, responseBody, disposition;

 private:
  asio::io_context& io_;
  http::request_header<> header_;
  std::string path_, query_, body_;
};

// Starts the route of `ex` on `io` (a test failure when there is none).
inline void SpawnRoute(asio::io_context& io, FakeExchange& ex) {
  // The route is looked up by method and path only; the query plays no part in the match.
  // ASSERT_NE returns from this void function on failure, so nothing is spawned when no route
  // matches.
  const web::RouteHandler* h = web::AppRoutes().Find(ex.header().method(), ex.path());
  ASSERT_NE(h, nullptr) << ex.path();
  asio::co_spawn(io, (*h)(ex), asio::detached);
}

// Runs one request to the end.
inline FakeExchange RunRoute(asio::io_context& io, http::verb method, std::string target, std::string body = {},
                             std::string ua = "Mozilla/5.0 (X11; Linux x86_64)", const char* client = "127.0.0.1") {
  // The route coroutine holds a reference to this local exchange. That is sound only because
  // io.run() returns after all work is done and before ex is returned. restart() is needed so the
  // same io_context can run the next request; a context whose run() has returned does nothing on
  // later runs until restarted.
  FakeExchange ex(io, method, std::move(target), std::move(body), std::move(ua));
  ex.client = asio::ip::make_address(client);
  SpawnRoute(io, ex);
  io.run();
  io.restart();
  return ex;
}

}  // namespace testroutes
