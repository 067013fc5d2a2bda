#pragma once
// Method and path routing with `{name}` segments. A static segment beats a `{name}` segment at
// the same place; a path that matches no route answers 404, a known path with another method 405
// (both plain text, from the router itself).
#include <string>
#include <string_view>
#include <vector>

#include "adapters/httpapi/http.hpp"

namespace quintaro::httpapi {

class Router {
 public:
  // pattern: "/v1/orders/{cod}/lines"
  void Handle(std::string_view method, std::string_view pattern, Handler h);
  void Serve(ResponseWriter& w, Request& r) const;
  // Paths under `prefix` that match no route still pass `mw` before the 404/405 (a request
  // without the key learns nothing about which /v1 paths exist).
  void GroupFallback(std::string prefix, Middleware mw);

 private:
  struct Group {
    std::string prefix;
    Middleware mw;
  };
  std::vector<Group> groups_;
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// Routes registered under a common prefix and wrapped in the group's middleware (the `/v1` key
// check). Registering a route is one line: `v1.Handle("GET", "/orders", ListOrders(deps));`
class RouteGroup {
 public:
  RouteGroup(Router& r, std::string prefix, Middleware mw) : r_(r), prefix_(std::move(prefix)), mw_(std::move(mw)) {
    if (mw_) r_.GroupFallback(prefix_ + "/", mw_);
  }
  void Handle(std::string_view method, std::string_view pattern, Handler h) {
    r_.Handle(method, prefix_ + std::string(pattern), mw_ ? mw_(std::move(h)) : std::move(h));
  }

 private:
  Router& r_;
  std::string prefix_;
  Middleware mw_;
};

}  // namespace quintaro::httpapi
