#pragma once
// The local API's handler: the middleware chain, the open routes (/health, /v1/version, /ws) and
// the /v1 group behind the API key.
#include <functional>
#include <string_view>

#include "adapters/httpapi/deps.hpp"
#include "adapters/httpapi/http.hpp"
#include "adapters/httpapi/router.hpp"

namespace quintaro::httpapi {

inline constexpr std::string_view kServiceName = "quintaro-zenta-api";
inline constexpr std::string_view kAPIName = "quintaro-zenta";

// The router's handler, the body limit of each request and whether it is slow, read from the
// same routes.
struct Routes {
  Handler handler;
  BodyLimit body_limit;
  std::function<bool(const Request& head)> slow;
};
Routes NewRoutes(Deps deps);
// NewRoutes' handler alone.
Handler NewRouter(Deps deps);

// One line per feature area; each mounts its routes on the /v1 group (key checked).
// Later areas (orders, iFood, settings, switches, archive, update) add a Mount* here. A route
// reads at most kDefaultBodyLimit of body unless it names a larger limit as Handle's last argument.
void MountV1Routes(RouteGroup& v1, const std::shared_ptr<const Deps>& deps);

}  // namespace quintaro::httpapi
