#pragma once
// The raw-order archive: the page list, one document, the replay of an archived row and the
// import of a document pasted by the operator.
#include <memory>

#include "adapters/httpapi/deps.hpp"
#include "adapters/httpapi/router.hpp"

namespace quintaro::httpapi {

void MountArchiveRoutes(RouteGroup& v1, const std::shared_ptr<const Deps>& deps);

}  // namespace quintaro::httpapi
