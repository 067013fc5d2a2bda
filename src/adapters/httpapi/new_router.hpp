#pragma once
// The local API's handler: the middleware chain, the open routes (/health, /v1/version, /ws) and
// the /v1 group behind the API key.
#include <string_view>

#include "adapters/httpapi/deps.hpp"
#include "adapters/httpapi/http.hpp"
#include "adapters/httpapi/router.hpp"

namespace quintaro::httpapi {

inline constexpr std::string_view kServiceName = "quintaro-zenta-api";
inline constexpr std::string_view kAPIName = "quintaro-zenta";

Handler NewRouter(Deps deps);

// One line per feature area; each mounts its routes on the /v1 group (key checked).
// Later areas (orders, iFood, settings, switches, archive, update) add a Mount* here.
void MountV1Routes(RouteGroup& v1, const std::shared_ptr<const Deps>& deps);

}  // namespace quintaro::httpapi
