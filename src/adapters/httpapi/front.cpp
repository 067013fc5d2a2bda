#include "adapters/httpapi/front.hpp"

#include "adapters/httpapi/server.hpp"
#include "adapters/ws/origin.hpp"

namespace quintaro::httpapi {

HandlerSlot::HandlerSlot(Handler initial) : current_(std::make_shared<const Handler>(std::move(initial))) {}

void HandlerSlot::Store(Handler h) { current_.store(std::make_shared<const Handler>(std::move(h))); }

void HandlerSlot::Serve(ResponseWriter& w, Request& r) const {
  auto h = current_.load();
  (*h)(w, r);
}

Handler HandlerSlot::AsHandler(std::shared_ptr<const HandlerSlot> slot) {
  return [slot = std::move(slot)](ResponseWriter& w, Request& r) { slot->Serve(w, r); };
}

namespace {

std::string HostOnly(std::string_view h) {
  if (h.starts_with('[')) {
    auto close = h.find(']');
    if (close == std::string_view::npos) return "";
    auto rest = h.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return "";
    return std::string(h.substr(1, close - 1));
  }
  auto colon = h.find(':');
  if (colon != std::string_view::npos && h.find(':', colon + 1) != std::string_view::npos) return "";  // bare IPv6
  std::string out(h.substr(0, colon));
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool HostAllowed(std::string_view host_header, std::string_view listen_addr) {
  std::string host = HostOnly(host_header);
  if (host.empty()) return false;
  if (host == "127.0.0.1" || host == "::1" || host == "localhost" || host == ws::kWebViewOriginHost) return true;
  if (auto hp = SplitHostPort(listen_addr); hp && !hp->first.empty()) {
    std::string listen = hp->first;
    for (auto& c : listen) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == listen && listen != "0.0.0.0" && listen != "::") return true;
  }
  return false;
}

Handler HostGuard(std::string listen_addr, Handler next) {
  return [listen_addr = std::move(listen_addr), next](ResponseWriter& w, Request& r) {
    auto hosts = r.headers.Values("Host");
    if (hosts.size() != 1 || !HostAllowed(hosts.front(), listen_addr)) {
      w.WriteHeader(403);
      return;
    }
    next(w, r);
  };
}

}  // namespace quintaro::httpapi
