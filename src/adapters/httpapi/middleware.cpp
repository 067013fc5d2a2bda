/*
 * Wraps handlers with request ids, access logging, exception handling, a time limit and the API
 * key check. Each wrapper takes the next handler and returns a new one; Chain joins them. They
 * share the Request, whose context carries the id and the deadline inward, and the ResponseWriter,
 * whose state afterwards tells what was answered. Because of this the order in which they are
 * chained matters.
 */
#include "adapters/httpapi/middleware.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "core/context.hpp"

namespace quintaro::httpapi {

namespace {

// Builds the part of the request ids that identifies this process: the host name, a slash and ten
// random characters.
std::string MakePrefix() {
  std::array<char, 256> host{};
  // One byte less than the buffer is offered, so the last zero stays in place and ends the text
  // even if a long name is cut.
  std::string hostname = ::gethostname(host.data(), host.size() - 1) == 0 ? host.data() : "";
  if (hostname.empty()) hostname = "localhost";
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 10> rnd{};
  if (RAND_bytes(rnd.data(), static_cast<int>(rnd.size())) != 1) rnd.fill(0);
  std::string suffix;
  // The remainder picks one of the 62 characters: byte 65 gives 65 % 62 = 3, the letter D.
  for (auto b : rnd) suffix.push_back(kAlphabet[b % 62]);
  return hostname + "/" + suffix;
}

// Built on first use and then shared; the language guarantees that a local static is initialized
// once even if threads arrive together.
const std::string& Prefix() {
  static const std::string p = MakePrefix();
  return p;
}

// Atomic, so requests handled at the same time get different numbers.
std::atomic<std::uint64_t> g_request_seq{0};

// Compared as whole paths, so "/v1/orders" does not cover the paths below it; isPollingSubpath
// handles those.
constexpr std::string_view kQuietPaths[] = {
    "/ws",
    "/health",
    "/v1/orders",
    "/v1/version",
    "/v1/update/status",
    "/v1/platforms/health",
    "/v1/settings/platforms",
    "/v1/settings/alarm-sound",
    "/v1/settings/auto-accept",
    "/v1/settings/scheduling-routing",
};

}  // namespace

Handler RequestID(Handler next) {
  return [next](ResponseWriter& w, Request& r) {
    std::string id = r.headers.Value(kRequestIDHeader);
    // Only a request without an id gets one made here. The counter is raised first, so the first
    // ends in "-000001"; beyond six digits the number simply grows longer.
    if (id.empty()) id = fmt::format("{}-{:06d}", Prefix(), ++g_request_seq);
    r.ctx = core::WithValue(r.ctx, std::string(core::kRequestIDKey), id);
    next(w, r);
  };
}

// Covers polled paths with an id in the middle, which a fixed list cannot name:
// "/v1/orders/o1/lines" matches by its beginning and its end.
bool isPollingSubpath(std::string_view path) {
  if (path.starts_with("/v1/settings/platforms/") && path.ends_with("/accounts")) return true;
  if (path.starts_with("/v1/orders/") &&
      (path.ends_with("/lines") || path.ends_with("/payments") || path.ends_with("/fees"))) {
    return true;
  }
  return false;
}

// The status is judged before the path, so a failing "/health" is still logged as an error and not
// hidden at debug level.
logging::Level AccessLogLevel(std::string_view method, std::string_view path, int status) {
  if (status >= 500) return logging::Level::Error;
  if (status >= 400) return logging::Level::Warn;
  if (method == "OPTIONS") return logging::Level::Debug;
  for (auto p : kQuietPaths) {
    if (path == p) return logging::Level::Debug;
  }
  if (method == "GET" && isPollingSubpath(path)) return logging::Level::Debug;
  return logging::Level::Info;
}

Handler requestLogger(Handler next) {
  return [next](ResponseWriter& w, Request& r) {
    auto start = std::chrono::steady_clock::now();
    next(w, r);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // A taken connection has no HTTP status of its own; 0 passes both error tests, and the path
    // then decides the level.
    int status = w.Taken() ? 0 : w.Status();
    auto level = AccessLogLevel(r.method, r.path, status);
    logging::WithComponentCtx(r.ctx, "httpapi")
        .Log(level, "requisição HTTP",
             {{"method", r.method},
              {"path", r.path},
              {"http_status", status},
              {"duration_ms", static_cast<std::int64_t>(ms)},
              {"body_bytes", static_cast<std::int64_t>(w.BodyBytes())}});
  };
}

Handler Recoverer(Handler next) {
  return [next](ResponseWriter& w, Request& r) {
    std::string what;
    try {
      next(w, r);
      return;
    } catch (const std::exception& e) {
      what = fmt::format("{}: {}", typeid(e).name(), e.what());
    } catch (...) {
      what = "unknown exception";
    }
    std::fprintf(stderr, "panic: %s\n[%s %s]\n", what.c_str(), r.method.c_str(), r.path.c_str());
    std::fflush(stderr);
    // A 500 can be sent only while nothing has been written and the connection still belongs to
    // the writer; otherwise the text on stderr is the only trace.
    if (!w.Wrote() && !w.Taken()) w.WriteHeader(500);
  };
}

// Does not interrupt the handler: it sets a deadline on the context, and the code inside has to
// watch for it. The 504 can come only after next has returned.
Middleware Timeout(std::chrono::milliseconds limit) {
  return [limit](Handler next) -> Handler {
    return [limit, next](ResponseWriter& w, Request& r) {
      auto parent = r.ctx;
      auto [ctx, cancel] = core::WithTimeout(parent, limit);
      r.ctx = ctx;
      // Cancels the context on each way out, including an exception from next, so that the timer
      // is released.
      struct Guard {
        core::Context::CancelFunc& c;
        ~Guard() { c(); }
      } guard{cancel};
      next(w, r);
      if (auto err = ctx.Err(); err && core::Is(*err, core::ErrDeadlineExceeded) && !w.Taken()) w.WriteHeader(504);
      r.ctx = parent;
    };
  };
}

bool APIKeyMatches(std::string_view key, const Request& r) {
  if (key.empty()) return true;
  auto got = r.headers.Get("X-API-Key");
  // The lengths must agree first, because CRYPTO_memcmp reads key.size() bytes from both sides.
  // Its running time does not depend on where the contents differ.
  return got && got->size() == key.size() && CRYPTO_memcmp(got->data(), key.data(), key.size()) == 0;
}

// Offers the same check as a plain test for code that has only the request head and no handler to
// wrap.
std::function<bool(const Request& head)> apiKeyGate(std::string key) {
  return [key = std::move(key)](const Request& head) { return APIKeyMatches(key, head); };
}

Middleware apiKeyMiddleware(std::string key) {
  return [key](Handler next) -> Handler {
    if (key.empty()) return next;
    return [key, next](ResponseWriter& w, Request& r) {
      if (!APIKeyMatches(key, r)) {
        w.WriteHeader(401);
        w.Write("{\"error\":\"unauthorized\"}\n");
        return;
      }
      next(w, r);
    };
  };
}

Handler Chain(Handler h, std::initializer_list<Middleware> mws) {
  std::vector<Middleware> list(mws);
  // Wraps from the last entry to the first, so the first one listed is outermost: Chain(h, {A, B})
  // gives A(B(h)), and A sees the request first.
  for (auto it = list.rbegin(); it != list.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

}  // namespace quintaro::httpapi
