/*
 * Lets the handler behind a running server be swapped, and turns away requests whose Host names
 * some other machine. A slot publishes handler, body limit and slow predicate together as one
 * immutable object; each call loads the current one, and the static adapters wrap a shared slot as
 * plain function objects. The two Host guards run the same test, so a request that will get 403 is
 * also given no body limit.
 */
#include "adapters/httpapi/front.hpp"

#include "adapters/httpapi/server.hpp"
#include "adapters/ws/origin.hpp"

namespace quintaro::httpapi {

HandlerSlot::HandlerSlot(Handler initial, BodyLimit limit, Slow slow)
    : current_(std::make_shared<const Held>(Held{std::move(initial), std::move(limit), std::move(slow)})) {}

void HandlerSlot::Store(Handler h, BodyLimit limit, Slow slow) {
  current_.store(std::make_shared<const Held>(Held{std::move(h), std::move(limit), std::move(slow)}));
}

bool HandlerSlot::SlowFor(const Request& head) const {
  auto held = current_.load();
  return held->slow && held->slow(head);
}

HandlerSlot::Slow HandlerSlot::AsSlow(std::shared_ptr<const HandlerSlot> slot) {
  return [slot = std::move(slot)](const Request& head) { return slot->SlowFor(head); };
}

void HandlerSlot::Serve(ResponseWriter& w, Request& r) const {
  // The local pointer keeps this handler alive until it returns, even if Store replaces it in the
  // meantime.
  auto held = current_.load();
  held->handler(w, r);
}

std::optional<std::size_t> HandlerSlot::BodyLimitFor(const Request& head) const {
  auto held = current_.load();
  if (!held->limit) return std::nullopt;
  return held->limit(head);
}

Handler HandlerSlot::AsHandler(std::shared_ptr<const HandlerSlot> slot) {
  return [slot = std::move(slot)](ResponseWriter& w, Request& r) { slot->Serve(w, r); };
}

BodyLimit HandlerSlot::AsBodyLimit(std::shared_ptr<const HandlerSlot> slot) {
  return [slot = std::move(slot)](const Request& head) { return slot->BodyLimitFor(head); };
}

namespace {

// Cuts the port and the IPv6 brackets: "LocalHost:8080" gives "localhost", "[::1]:8080" gives
// "::1". An empty result marks a malformed host, which HostAllowed refuses; the port's own text is
// not checked.
std::string HostOnly(std::string_view h) {
  if (h.starts_with('[')) {
    auto close = h.find(']');
    if (close == std::string_view::npos) return "";
    auto rest = h.substr(close + 1);
    // Only a port may follow the bracket, so "[::1]x" yields empty.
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
  // An empty or wildcard listen host names no particular machine, so it adds nothing to the
  // accepted names.
  if (auto hp = SplitHostPort(listen_addr); hp && !hp->first.empty()) {
    std::string listen = hp->first;
    for (auto& c : listen) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == listen && listen != "0.0.0.0" && listen != "::") return true;
  }
  return false;
}

namespace {
bool HostOK(const Request& r, std::string_view listen_addr) {
  // Exactly one Host value must be present; a missing or repeated header is refused.
  auto hosts = r.headers.Values("Host");
  return hosts.size() == 1 && HostAllowed(hosts.front(), listen_addr);
}
}  // namespace

BodyLimit HostGuardBodyLimit(std::string listen_addr, BodyLimit next) {
  return [listen_addr = std::move(listen_addr), next = std::move(next)](const Request& head) -> std::optional<std::size_t> {
    if (!HostOK(head, listen_addr) || !next) return std::nullopt;
    return next(head);
  };
}

Handler HostGuard(std::string listen_addr, Handler next) {
  return [listen_addr = std::move(listen_addr), next](ResponseWriter& w, Request& r) {
    if (!HostOK(r, listen_addr)) {
      w.WriteHeader(403);
      return;
    }
    next(w, r);
  };
}

}  // namespace quintaro::httpapi
