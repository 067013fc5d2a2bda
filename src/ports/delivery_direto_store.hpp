/*
 * Separates the connector's order handling from the database through pure virtual calls that each
 * return a Result. An order's row can be reserved first, filled on import and then moved on by
 * status writes or a cancellation. Text arguments are views, so the caller must keep the strings
 * alive until the call returns.
 */
#pragma once
// What the Delivery Direto connector needs of the ERP order store (platform "DD"; account first).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/parsed_order.hpp"
#include "ports/order_store_results.hpp"

namespace quintaro::ports {

class DeliveryDiretoStore {
 public:
  virtual ~DeliveryDiretoStore() = default;
  virtual core::Result<void> DDApplyReceivedOrder(const core::Context& ctx, std::string_view acct,
                                                  std::string_view order, std::string_view raw,
                                                  const domain::OpenDeliveryOrderPatch& patch,
                                                  const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                                  const std::vector<domain::IFoodPayment>& payments) = 0;
  virtual core::Result<std::optional<std::string>> DDGetOrderConta(const core::Context& ctx,
                                                                   std::string_view order) = 0;
  virtual core::Result<OrderStatusRef> DDGetOrderStatus(const core::Context& ctx, std::string_view acct,
                                                        std::string_view order) = 0;
  // Belongs before the import: the row it leaves is at "X", and once an order has left that status
  // the store answers an import with ErrOrderAlreadyImported.
  virtual core::Result<void> DDInsertPlaceholder(const core::Context& ctx, std::string_view acct,
                                                 std::string_view order, std::string_view event) = 0;
  // Comes before DDRememberCancellation, which is for a cancellation that found no row to change.
  virtual core::Result<bool> DDMarkCancelled(const core::Context& ctx, std::string_view acct,
                                             std::string_view order) = 0;
  // A cancellation that met no row: the order's row written at "R", as IFoodRememberCancellation.
  virtual core::Result<bool> DDRememberCancellation(const core::Context& ctx, std::string_view acct,
                                                    std::string_view order, std::string_view event) = 0;
  // A Result holding false still tests as success, so check it for an error first and then read
  // the bool inside.
  virtual core::Result<bool> DDOrderRowExists(const core::Context& ctx, std::string_view acct,
                                              std::string_view order) = 0;
  // Sets the integration's own status, such as "R"; the platform's status is a separate value and
  // goes through DDUpdateStatusIFood.
  virtual core::Result<bool> DDSetStatus(const core::Context& ctx, std::string_view acct, std::string_view order,
                                         std::string_view status) = 0;
  virtual core::Result<bool> DDUpdateStatusIFood(const core::Context& ctx, std::string_view acct,
                                                 std::string_view order, std::string_view platform_status) = 0;
};

}  // namespace quintaro::ports
