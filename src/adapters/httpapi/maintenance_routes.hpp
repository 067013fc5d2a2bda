#pragma once
// The update notice (status, install) and the clearing of the integration order tables.
#include <array>
#include <memory>
#include <string_view>

#include "adapters/httpapi/deps.hpp"
#include "adapters/httpapi/router.hpp"

namespace quintaro::httpapi {

// Emptied in this order: the archive twins' payments, lines and headers, then the live tables'.
inline constexpr std::array<std::string_view, 6> kPlatformTables = {
    "ifoodpagamentosam", "ifooddetmovimentoam", "ifoodmovimentoam",
    "ifoodpagamentos",   "ifooddetmovimento",   "ifoodmovimento",
};

void MountUpdateRoutes(RouteGroup& v1, const std::shared_ptr<const Deps>& deps);
void MountMaintenanceRoutes(RouteGroup& v1, const std::shared_ptr<const Deps>& deps);

}  // namespace quintaro::httpapi
