/*
 * Decides which browser origins may read the answers and adds the CORS headers that say so.
 * allowOrigin builds the origin test, and Cors wraps a handler with it. A preflight is answered
 * here and never reaches the wrapped handler; other requests are given their headers and then
 * passed on.
 */
#include "adapters/httpapi/cors.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

#include "adapters/ws/origin.hpp"
#include "core/utf8.hpp"

namespace quintaro::httpapi {

namespace {

constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
// Canonical header names; "Origin" is always allowed as a request header.
constexpr std::string_view kAllowedHeaders[] = {"Accept", "Authorization", "Content-Type", "X-Api-Key", "Origin"};

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "x-api-key" -> "X-Api-Key"
std::string CanonicalHeader(std::string_view s) {
  // Brings names to one spelling, since header names ignore case and HeadersAllowed compares
  // exactly.
  std::string out(s);
  bool upper = true;
  for (auto& c : out) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

std::vector<std::string> ParseHeaderList(std::string_view v) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    // Empty entries are dropped, so "x-api-key,,accept" gives two names.
    if (!cur.empty()) out.push_back(CanonicalHeader(cur));
    cur.clear();
  };
  for (char c : v) {
    if (c == ',' ) flush();
    else if (c != ' ' && c != '\t') cur.push_back(c);
  }
  flush();
  return out;
}

bool MethodAllowed(std::string_view m) {
  std::string up(m);
  for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (up == "OPTIONS") return true;
  return std::find(std::begin(kMethods), std::end(kMethods), up) != std::end(kMethods);
}

bool HeadersAllowed(const std::vector<std::string>& hs) {
  // One unknown name refuses the whole list; an empty list passes.
  for (const auto& h : hs) {
    if (std::find(std::begin(kAllowedHeaders), std::end(kAllowedHeaders), h) == std::end(kAllowedHeaders)) return false;
  }
  return true;
}

}  // namespace

OriginPredicate allowOrigin(const std::vector<std::string>& origins) {
  // Shared, so copies of the predicate use one set and not a copy each.
  auto set = std::make_shared<std::set<std::string>>();
  for (const auto& o : origins) set->insert(LowerASCII(core::TrimSpace(o)));
  return [set](std::string_view origin) {
    std::string o = LowerASCII(core::TrimSpace(origin));
    if (set->contains(o)) return true;
    // Origins outside the list still pass when their host is this machine or the web view's own.
    auto host = ws::OriginHost(o);
    if (!host) return false;
    return *host == "::1" || *host == "127.0.0.1" || *host == "localhost" || *host == ws::kWebViewOriginHost;
  };
}

Middleware Cors(OriginPredicate allowed) {
  return [allowed](Handler next) -> Handler {
    return [allowed, next](ResponseWriter& w, Request& r) {
      auto origin = r.headers.Value("Origin");
      // OPTIONS without this header is not a preflight and goes on to `next`.
      if (r.method == "OPTIONS" && r.headers.Has("Access-Control-Request-Method")) {
        auto& h = w.Header();
        // Sent on refusals too, so that a cache does not reuse one origin's answer for another.
        h.Add("Vary", "Origin");
        h.Add("Vary", "Access-Control-Request-Method");
        h.Add("Vary", "Access-Control-Request-Headers");
        auto req_method = r.headers.Value("Access-Control-Request-Method");
        auto req_headers = ParseHeaderList(r.headers.Value("Access-Control-Request-Headers"));
        if (!origin.empty() && allowed(origin) && MethodAllowed(req_method) && HeadersAllowed(req_headers)) {
          std::string up = req_method;
          for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          // The origin is echoed because browsers reject "*" for requests with credentials.
          h.Set("Access-Control-Allow-Origin", origin);
          h.Set("Access-Control-Allow-Methods", up);
          if (!req_headers.empty()) {
            std::string joined;
            for (const auto& x : req_headers) joined += (joined.empty() ? "" : ", ") + x;
            h.Set("Access-Control-Allow-Headers", joined);
          }
          h.Set("Access-Control-Allow-Credentials", "true");
          h.Set("Access-Control-Max-Age", "300");
        }
        // A refused preflight is also a 200; the browser stops the request because the allow
        // headers are absent.
        w.WriteHeader(200);
        return;
      }
      // Set before `next` runs, because the wrapped handler writes the response.
      w.Header().Add("Vary", "Origin");
      if (!origin.empty() && allowed(origin) && MethodAllowed(r.method)) {
        w.Header().Set("Access-Control-Allow-Origin", origin);
        w.Header().Set("Access-Control-Allow-Credentials", "true");
        w.Header().Set("Access-Control-Expose-Headers", "Link");
      }
      // Runs whatever the origin: the headers only tell the browser whether the calling page may
      // read the answer.
      next(w, r);
    };
  };
}

}  // namespace quintaro::httpapi
