/*
 * Builds the handler of the local API and answers the health, version and WebSocket requests
 * itself. One shared, constant Deps goes to the route handlers, and one shared Router serves
 * requests and answers the questions about body limit and slowness. The middleware chain wraps the
 * router, so it also covers the open routes, while the key check belongs to the /v1 group alone.
 * The WebSocket handler refuses over plain HTTP as long as it can, then takes the connection away
 * from the server and hands it to the hub.
 */
#include "adapters/httpapi/new_router.hpp"

#include <chrono>

#include "adapters/httpapi/archive_routes.hpp"
#include "adapters/httpapi/cors.hpp"
#include "adapters/httpapi/ifood_routes.hpp"
#include "adapters/httpapi/maintenance_routes.hpp"
#include "adapters/httpapi/middleware.hpp"
#include "adapters/httpapi/order_routes.hpp"
#include "adapters/httpapi/platform_routes.hpp"
#include "adapters/httpapi/switch_routes.hpp"
#include "adapters/httpapi/write_json.hpp"
#include "adapters/httpapi/ws_access.hpp"
#include "adapters/ws/origin.hpp"
#include "adapters/ws/session.hpp"
#include "core/clock.hpp"
#include "core/time.hpp"
#include "logging/logger.hpp"
#include "quintaro/build_settings.hpp"

namespace quintaro::httpapi {

namespace {

constexpr auto kRequestDeadline = std::chrono::seconds(60);
constexpr auto kHealthPing = std::chrono::seconds(2);

// The status is 200 and "ok" even when the database is absent or fails the ping; mysql_connected
// alone tells the difference.
Handler Health(std::shared_ptr<const Deps> d) {
  return [d](ResponseWriter& w, Request& r) {
    bool connected = false;
    if (d->DB) {
      // The ping has its own 2 s limit under the request's context, so a slow database need not
      // use up the 60 s of the whole request.
      auto [ctx, cancel] = core::WithTimeout(r.ctx, kHealthPing);
      connected = d->DB->PingContext(ctx).has_value();
      cancel();
    }
    writeJSON(w, 200,
              core::Json{{"mysql_connected", connected},
                         {"mysql_host", d->Cfg.DBHost},
                         {"service", std::string(kServiceName)},
                         {"status", "ok"},
                         {"time", core::FormatRFC3339Local(core::RealClock().Now())}});
  };
}

Handler Version() {
  return [](ResponseWriter& w, Request&) {
    writeJSON(w, 200,
              core::Json{{"api", 1}, {"name", std::string(kAPIName)}, {"version", std::string(build::kVersion)}});
  };
}

// The log record comes before the check for a taken connection: after a takeover it is the sole
// trace of the failure, since no HTTP answer may be written any more.
void UpgradeFailed(ResponseWriter& w, const Request& r, int status, std::string_view why) {
  logging::WithComponentCtx(r.ctx, "httpapi")
      .Error("falha no upgrade WebSocket", {{"err", std::string(why)}, {"code", "WS_UPGRADE_FAIL"}});
  if (w.Taken()) return;
  w.Header().Set("Sec-Websocket-Version", "13");
  PlainError(w, StatusText(status), status);
}

Handler WebSocket(std::shared_ptr<const Deps> d) {
  return [d](ResponseWriter& w, Request& r) {
    if (!d->Hub) {
      PlainError(w, "hub off", 503);
      return;
    }
    if (!ws::IsWebSocketUpgrade(r.method, r.headers.Fields())) {
      UpgradeFailed(w, r, 400,
                    "websocket: the client is not using the websocket protocol: 'upgrade' token not found in "
                    "'Connection' header");
      return;
    }
    if (r.headers.Value("Sec-WebSocket-Version") != "13") {
      UpgradeFailed(w, r, 400, "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header");
      return;
    }
    if (r.headers.Value("Sec-WebSocket-Key").empty()) {
      UpgradeFailed(w, r, 400, "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header is missing or blank");
      return;
    }
    // Browsers do not apply CORS to WebSocket connections, so the origin has to be checked here.
    if (!ws::CheckWSOrigin(r.headers.Get("Origin"), r.headers.Value("Host"))) {
      UpgradeFailed(w, r, 403, "websocket: request origin not allowed by Upgrader.CheckOrigin");
      return;
    }
    // This route is outside the /v1 group, whose middleware would otherwise check the key.
    if (!WSKeyMatches(d->Cfg.APIStaticKey, r)) {
      UpgradeFailed(w, r, 401, "websocket: missing or wrong API key");
      return;
    }
    // A request without a take_connection function and one whose takeover is refused both end in
    // the 503 below. The takeover comes after the other checks because they still need the
    // connection for their HTTP refusals.
    std::optional<Request::Taken> taken = r.take_connection ? r.take_connection() : std::nullopt;
    if (!taken) {
      UpgradeFailed(w, r, 503, "websocket: connection cannot be taken over (upgraded connection limit reached)");
      return;
    }
    // Marked before the handshake is completed, so that a failing AcceptUpgrade is logged by
    // UpgradeFailed but not answered on a connection already moved away.
    w.MarkTaken();
    ws::UpgradeRequest up;
    up.target = r.target;
    up.headers = r.headers.Fields();
    up.protocol = WSSelectedProtocol(r);
    auto conn = ws::AcceptUpgrade(std::move(*taken), up);
    if (!conn) {
      UpgradeFailed(w, r, 400, conn.error().message());
      return;
    }
    ws::ServeClient(d->Hub, std::move(*conn));
  };
}

}  // namespace

void MountV1Routes(RouteGroup& v1, const std::shared_ptr<const Deps>& deps) {
  MountMaintenanceRoutes(v1, deps);
  MountPlatformViews(v1, deps);
  MountOrderRoutes(v1, deps);
  MountIFoodRoutes(v1, deps);
  MountPlatformSettings(v1, deps);
  MountSwitches(v1, deps);
  MountUpdateRoutes(v1, deps);
  MountArchiveRoutes(v1, deps);
}

Routes NewRoutes(Deps deps) {
  auto d = std::make_shared<const Deps>(std::move(deps));
  auto router = std::make_shared<Router>();
  router->Handle("GET", "/health", Health(d));
  router->Handle("GET", "/v1/version", Version());
  router->Handle("GET", "/ws", WebSocket(d));
  // Middleware and gate must get the same key, or they would disagree about the same request.
  RouteGroup v1(*router, "/v1", apiKeyMiddleware(d->Cfg.APIStaticKey), apiKeyGate(d->Cfg.APIStaticKey));
  MountV1Routes(v1, d);

  Handler routes = [router](ResponseWriter& w, Request& r) { router->Serve(w, r); };
  // The order matters: the access log is outside the Recoverer, so it sees the 500 that an
  // exception is turned into, and the request id is outermost, so it is on the context before the
  // log runs.
  return Routes{
      .handler = Chain(std::move(routes), {RequestID, requestLogger, Recoverer, Timeout(kRequestDeadline),
                                           Cors(allowOrigin(d->Cfg.CORSOrigins))}),
      .body_limit = [router](const Request& head) { return router->BodyLimitFor(head); },
      .slow = [router](const Request& head) { return router->SlowFor(head); },
  };
}

Handler NewRouter(Deps deps) { return NewRoutes(std::move(deps)).handler; }

}  // namespace quintaro::httpapi
