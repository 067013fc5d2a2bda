#pragma once
// The steps every request passes, outermost first: request id, access log, failure recovery,
// the 60 s deadline, CORS (cors.hpp); and the API key check of the /v1 group.
#include <chrono>
#include <string>
#include <string_view>

#include "adapters/httpapi/http.hpp"
#include "logging/logger.hpp"

namespace quintaro::httpapi {

inline constexpr std::string_view kRequestIDHeader = "X-Request-Id";

// The request's "X-Request-Id", else "<host>/<random>-<running number>"; stored on the context.
Handler RequestID(Handler next);

// One "requisição HTTP" record per request, at the level its status and path call for.
Handler requestLogger(Handler next);
logging::Level AccessLogLevel(std::string_view method, std::string_view path, int status);
// The paths the interface polls for details (per-account list, order lines/payments/fees).
bool isPollingSubpath(std::string_view path);

// An exception escaping a handler: description on standard error, 500 without a body when nothing
// was written yet; the server goes on.
Handler Recoverer(Handler next);

// A deadline of `limit` on the request's context; 504 when the handler returns after it passed
// without having written anything.
Middleware Timeout(std::chrono::milliseconds limit);

// Compares the first "X-API-Key" value with the configured key in constant time; an empty key
// switches the check off. Refusal: 401 {"error":"unauthorized"} without a content type.
Middleware apiKeyMiddleware(std::string key);
// The same check on a request head, for the router's gate: the server then knows before reading a
// body that the answer is 401 and needs none of it.
std::function<bool(const Request& head)> apiKeyGate(std::string key);
bool APIKeyMatches(std::string_view key, const Request& r);

// Applies middleware so that the first in the list is the outermost.
Handler Chain(Handler h, std::initializer_list<Middleware> mws);

}  // namespace quintaro::httpapi
