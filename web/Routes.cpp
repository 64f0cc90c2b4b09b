/*
 * Keeps a flat list of routes and, for a method and path, picks the matching route with the
 * longest path, preferring an exact route when two paths have the same length.
 */
#include "web/HttpExchange.h"

namespace web {

void Routes::Add(http::verb method, std::string path, bool exact, RouteHandler handler) {
  routes_.push_back(Route{method, std::move(path), exact, std::move(handler)});
}

const RouteHandler* Routes::Find(http::verb method, std::string_view path) const {
  const Route* best = nullptr;
  for (const Route& r : routes_) {
    if (r.method != method) continue;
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

Routes& AppRoutes() {
  static Routes routes;
  return routes;
}

}  // namespace web
