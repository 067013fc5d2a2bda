#pragma once
// Cross-origin rules of the local API: which pages may read its answers from a browser.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/httpapi/http.hpp"

namespace quintaro::httpapi {

using OriginPredicate = std::function<bool(std::string_view origin)>;

// Accepts an origin (trimmed, lower-cased) that is in the configured list (each entry trimmed and
// lower-cased), or whose URL host without the port is "::1", "127.0.0.1", "localhost" or the web
// view's host, whatever the scheme and port.
OriginPredicate allowOrigin(const std::vector<std::string>& origins);

// The CORS step of the chain: answers preflights itself (200, allow headers only when origin,
// method and headers pass) and adds the response headers to other requests from an accepted origin.
Middleware Cors(OriginPredicate allowed);

}  // namespace quintaro::httpapi
