#pragma once
// What stands in front of whatever handler the slot holds: the Host check against DNS rebinding,
// the embedded interface's files, and the slot itself (booting handler, then the router).
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/httpapi/assets.hpp"
#include "adapters/httpapi/http.hpp"

namespace quintaro::httpapi {

// An atomically replaced handler with its body limit; every request is served by whatever the slot
// holds at that moment. Without a limit the handler gets no body (the booting answers need none).
// The slot also answers which requests are slow (ServerOptions::slow); without a predicate none is.
class HandlerSlot {
 public:
  using Slow = std::function<bool(const Request& head)>;
  explicit HandlerSlot(Handler initial, BodyLimit limit = {}, Slow slow = {});
  void Store(Handler h, BodyLimit limit = {}, Slow slow = {});
  void Serve(ResponseWriter& w, Request& r) const;
  std::optional<std::size_t> BodyLimitFor(const Request& head) const;
  bool SlowFor(const Request& head) const;
  // A handler (a body limit, a slow predicate) that serves through the slot; it keeps the slot
  // alive as long as the server does.
  static Handler AsHandler(std::shared_ptr<const HandlerSlot> slot);
  static BodyLimit AsBodyLimit(std::shared_ptr<const HandlerSlot> slot);
  static Slow AsSlow(std::shared_ptr<const HandlerSlot> slot);

 private:
  struct Held {
    Handler handler;
    BodyLimit limit;
    Slow slow;
  };
  std::atomic<std::shared_ptr<const Held>> current_;
};

// True when the Host header names this machine: the loopback addresses, "localhost", the web
// view's host, or the host of the listen address; with or without a port.
bool HostAllowed(std::string_view host_header, std::string_view listen_addr);

// 403 without a body for a request whose Host is not one of ours; the rest goes to `next`.
Handler HostGuard(std::string listen_addr, Handler next);
// HostGuard's body limit: none for a refused Host, else `next`'s.
BodyLimit HostGuardBodyLimit(std::string listen_addr, BodyLimit next);

}  // namespace quintaro::httpapi
