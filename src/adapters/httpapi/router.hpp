#pragma once
// Method and path routing with `{name}` segments. A static segment beats a `{name}` segment at
// the same place; a path that matches no route answers 404, a known path with another method 405
// (both plain text, from the router itself). Each route states how much body it takes; the
// server asks the router before reading any of it (BodyLimit).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/httpapi/http.hpp"

namespace quintaro::httpapi {

// Body limits beyond the default (kDefaultBodyLimit, a switch or an action): a settings document,
// and a raw marketplace order brought in by hand.
inline constexpr std::size_t kSettingsBodyLimit = 1u << 20;
inline constexpr std::size_t kImportBodyLimit = 8u << 20;

// Whether a request head may go on to its route's handler (the /v1 key check), asked before its body is read.
using Gate = std::function<bool(const Request& head)>;

class Router {
 public:
  // pattern: "/v1/orders/{cod}/lines"; `body_limit`: the largest body the route reads.
  // `slow`: the route waits on a marketplace or a long store operation (see ServerOptions::slow).
  void Handle(std::string_view method, std::string_view pattern, Handler h, std::size_t body_limit = kDefaultBodyLimit,
              Gate gate = {}, bool slow = false);
  void Serve(ResponseWriter& w, Request& r) const;
  // The body limit of the route the head goes to; nullopt when there is none (the answer is 404
  // or 405) or its gate refuses the head (401): those answers never need the body.
  std::optional<std::size_t> BodyLimitFor(const Request& head) const;
  // Whether the head goes to a slow route its gate lets through (a refusal is answered at once).
  bool SlowFor(const Request& head) const;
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
    std::size_t body_limit = kDefaultBodyLimit;
    Gate gate;
    bool slow = false;
  };
  // The route for the request, and the methods the path takes otherwise.
  const Route* Match(const Request& r, std::vector<std::string>& segs, std::vector<std::string>* allowed) const;
  std::vector<Route> routes_;
};

// Routes registered under a common prefix and wrapped in the group's middleware (the `/v1` key
// check), whose gate says before the body is read whether the middleware would let the request
// through. Registering a route is one line: `v1.Handle("GET", "/orders", ListOrders(deps));`, and
// a route that takes more than a few KiB says so: `v1.Handle("PUT", "/settings/x", h, kSettingsBodyLimit);`
class RouteGroup {
 public:
  RouteGroup(Router& r, std::string prefix, Middleware mw, Gate gate = {})
      : r_(r), prefix_(std::move(prefix)), mw_(std::move(mw)), gate_(std::move(gate)) {
    if (mw_) r_.GroupFallback(prefix_ + "/", mw_);
  }
  void Handle(std::string_view method, std::string_view pattern, Handler h, std::size_t body_limit = kDefaultBodyLimit) {
    r_.Handle(method, prefix_ + std::string(pattern), mw_ ? mw_(std::move(h)) : std::move(h), body_limit, gate_);
  }
  // A route that waits on a marketplace or a long store operation: it runs on the server's slow
  // share, so it never holds up the others.
  void HandleSlow(std::string_view method, std::string_view pattern, Handler h,
                  std::size_t body_limit = kDefaultBodyLimit) {
    r_.Handle(method, prefix_ + std::string(pattern), mw_ ? mw_(std::move(h)) : std::move(h), body_limit, gate_, true);
  }

 private:
  Router& r_;
  std::string prefix_;
  Middleware mw_;
  Gate gate_;
};

}  // namespace quintaro::httpapi
