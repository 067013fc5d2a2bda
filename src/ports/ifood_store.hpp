#pragma once
// What the iFood connector needs of the ERP order store. iFood orders are matched by order id and
// platform "IF" only, whatever their account.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/parsed_order.hpp"
#include "ports/order_store_results.hpp"

namespace quintaro::ports {

class IFoodStore {
 public:
  virtual ~IFoodStore() = default;
  // Imports the order over its placeholder: status "P", lines and payments replaced.
  virtual core::Result<void> IFoodApplyReceivedOrder(const core::Context& ctx, std::string_view order,
                                                     std::string_view raw, const domain::OpenDeliveryOrderPatch& patch,
                                                     const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                                     const std::vector<domain::IFoodPayment>& payments) = 0;
  // The order's stored account id (as stored, possibly empty); nullopt when no row matches.
  virtual core::Result<std::optional<std::string>> IFoodGetOrderConta(const core::Context& ctx,
                                                                      std::string_view order) = 0;
  virtual core::Result<OrderStatusRef> IFoodGetOrderStatus(const core::Context& ctx, std::string_view order) = 0;
  // Writes the status "X" row unless one exists.
  virtual core::Result<void> IFoodInsertPlaceholder(const core::Context& ctx, std::string_view acct,
                                                    std::string_view order, std::string_view event) = 0;
  // Status "R", platform status "CANCELLED"; true when a row changed.
  virtual core::Result<bool> IFoodMarkCancelled(const core::Context& ctx, std::string_view order) = 0;
  // A cancellation that met no row (the event came before the order): writes the order's row at
  // "R" (platform status "CANCELLED", IDCONTA `acct`, the event's id) so that the order's later
  // arrival meets a known order and is never imported live. Nothing is written when a row exists
  // or the order was archived or sold. True when the row was written.
  virtual core::Result<bool> IFoodRememberCancellation(const core::Context& ctx, std::string_view acct,
                                                       std::string_view order, std::string_view event) = 0;
  // Status "F", platform status "CONCLUDED"; true when a row changed.
  virtual core::Result<bool> IFoodMarkConcluded(const core::Context& ctx, std::string_view order) = 0;
  virtual core::Result<bool> IFoodOrderRowExists(const core::Context& ctx, std::string_view order) = 0;
  // Writes the platform status text (STATUSIFOOD); true when a row changed.
  virtual core::Result<bool> IFoodUpdateIFoodStatus(const core::Context& ctx, std::string_view order,
                                                    std::string_view platform_status) = 0;
};

}  // namespace quintaro::ports
