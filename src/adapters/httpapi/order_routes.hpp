#pragma once
// The order routes: list by status, an order's raw document, lines, payments and fees, delete,
// release to the ERP (live or archived) and cancel.
#include <memory>

#include "adapters/httpapi/deps.hpp"
#include "adapters/httpapi/router.hpp"

namespace quintaro::httpapi {

void MountOrderRoutes(RouteGroup& v1, const std::shared_ptr<const Deps>& d);

}  // namespace quintaro::httpapi
