#pragma once
// The operator's four on/off switches (automatic acceptance, the new-order sound, the routing of
// scheduled orders, the customer's order count): one GET and one PUT each over {"enabled": bool}.
#include <memory>

#include "adapters/httpapi/deps.hpp"
#include "adapters/httpapi/router.hpp"

namespace quintaro::httpapi {

// Registered with or without their stores: without one, GET answers the switch's default and PUT
// echoes the value without keeping it.
void MountSwitches(RouteGroup& v1, const std::shared_ptr<const Deps>& d);

}  // namespace quintaro::httpapi
