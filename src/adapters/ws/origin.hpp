#pragma once
// Which pages may open the interface's WebSocket.
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace quintaro::ws {

// The host the window's web view loads the interface from (a loopback name, RFC 6761).
inline constexpr std::string_view kWebViewOriginHost = config::kWebViewHost;

// The host of an origin written as a URL ("http://localhost:3000" gives "localhost", "http://[::1]:80"
// gives "::1"), letter case kept; nullopt when the text does not parse as a URL. An origin without
// a scheme and authority ("null", "localhost:3000") parses but has an empty host.
std::optional<std::string> OriginHost(std::string_view origin);

// True for the fixed set of local hosts: "localhost", "127.0.0.1", "::1" and the web view's host.
// Exact comparison: letter case counts.
bool IsLocalOriginHost(std::string_view host);

// The upgrade's origin test. No Origin header passes (not a page; the key still decides). Otherwise
// the origin must be the program's own: http or https, a local host, and the host and port the
// upgrade was sent to (`host_header`), or the web view's host on that port. A page served from any
// other local port (a development server, another program) is refused. A refusal is logged (WARN
// "origem WebSocket rejeitada", code WS_ORIGIN_REJECTED).
bool CheckWSOrigin(const std::optional<std::string>& origin, std::string_view host_header);

}  // namespace quintaro::ws
