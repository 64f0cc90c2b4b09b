// The route table and the client key that per-client limits count against.
#include "web/http/HttpExchange.h"

#include <algorithm>

namespace web {

// Routes keep insertion order and duplicates are kept; Find picks the first of two equally ranked
// routes.
void Routes::Add(http::verb method, std::string path, bool exact, RouteHandler handler) {
  routes_.push_back(Route{method, std::move(path), exact, std::move(handler)});
}

const RouteHandler* Routes::Find(http::verb method, std::string_view path) const {
  const Route* best = nullptr;
  for (const Route& r : routes_) {
    if (r.method != method) continue;
    // A prefix route matches by plain string prefix, so "/api" matches "/api/x" and also "/apix".
    const bool match = r.exact ? path == r.path : path.starts_with(r.path);
    if (!match) continue;
    // An exact route beats a prefix of the same length.
    if (!best || r.path.size() > best->path.size() ||
        (r.path.size() == best->path.size() && r.exact && !best->exact)) {
      best = &r;
    }
  }
  return best ? &best->handler : nullptr;
}

boost::asio::ip::address Unmapped(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

std::string ClientKey(const boost::asio::ip::address& given) {
  const auto address = Unmapped(given);
  if (address.is_v4()) return address.to_string();
  auto bytes = address.to_v6().to_bytes();
  // Zeroing the last 8 bytes groups a whole /64: 2001:db8::1 and 2001:db8::2 both give
  // "2001:db8::/64".
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

Routes& AppRoutes() {
  // Built on first call; C++ makes this initialisation thread-safe.
  static Routes routes;
  return routes;
}

}  // namespace web
