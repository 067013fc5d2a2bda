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

// The upgrade's origin test: no Origin header passes; otherwise its host must be a local host.
// A refusal is logged (WARN "origem WebSocket rejeitada", code WS_ORIGIN_REJECTED).
bool CheckWSOrigin(const std::optional<std::string>& origin);

}  // namespace quintaro::ws
