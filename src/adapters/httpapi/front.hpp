#pragma once
// What stands in front of whatever handler the slot holds: the Host check against DNS rebinding,
// the embedded interface's files, and the slot itself (booting handler, then the router).
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/httpapi/assets.hpp"
#include "adapters/httpapi/http.hpp"

namespace quintaro::httpapi {

// An atomically replaced handler; every request is served by whatever it holds at that moment.
class HandlerSlot {
 public:
  explicit HandlerSlot(Handler initial);
  void Store(Handler h);
  void Serve(ResponseWriter& w, Request& r) const;
  // A handler that serves through the slot; it keeps the slot alive as long as the server does.
  static Handler AsHandler(std::shared_ptr<const HandlerSlot> slot);

 private:
  std::atomic<std::shared_ptr<const Handler>> current_;
};

// True when the Host header names this machine: the loopback addresses, "localhost", the web
// view's host, or the host of the listen address; with or without a port.
bool HostAllowed(std::string_view host_header, std::string_view listen_addr);

// 403 without a body for a request whose Host is not one of ours; the rest goes to `next`.
Handler HostGuard(std::string listen_addr, Handler next);

}  // namespace quintaro::httpapi
