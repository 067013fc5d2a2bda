#pragma once
// Routes that reach a marketplace directly, outside the polling workers and the order loops: a
// polling pass on demand (iFood and the Open Delivery platform "MCAI"), the two steps of the
// iFood store link, and the six iFood order actions.
#include <memory>
#include <string_view>

#include "adapters/httpapi/deps.hpp"
#include "adapters/httpapi/router.hpp"

namespace quintaro::httpapi {

enum class IFoodAction { kConfirm, kDispatch, kReadyToPickup, kRequestCancellation, kAcceptCancellation, kDenyCancellation };

// The client that serves an order: its stored account's, else the default account's; nullptr when
// neither is live.
std::shared_ptr<IFoodAccountClient> ifoodClientForOrder(const Deps& d, const core::Context& ctx,
                                                        std::string_view order_id);
// Writes the order's iFood status text after a successful action; a failure is only logged.
void ifoodUpdateLocalStatus(const Deps& d, const core::Context& ctx, std::string_view order_id,
                            std::string_view status);
Handler ifoodActionHandler(std::shared_ptr<const Deps> d, IFoodAction action);

void MountIFoodRoutes(RouteGroup& v1, const std::shared_ptr<const Deps>& deps);

}  // namespace quintaro::httpapi
