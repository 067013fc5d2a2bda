#pragma once
// What the Delivery Much connector needs of the ERP order store (platform "DM"; account first).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/parsed_order.hpp"
#include "ports/order_store_results.hpp"

namespace quintaro::ports {

class DeliveryMuchStore {
 public:
  virtual ~DeliveryMuchStore() = default;
  virtual core::Result<void> DMApplyReceivedOrder(const core::Context& ctx, std::string_view acct,
                                                  std::string_view order, std::string_view raw,
                                                  const domain::OpenDeliveryOrderPatch& patch,
                                                  const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                                  const std::vector<domain::IFoodPayment>& payments) = 0;
  // Fills each of DDD, FONE and NDOC that is empty with the given non-empty value, only while the
  // phone or the document is empty.
  virtual core::Result<bool> DMBackfillContact(const core::Context& ctx, std::string_view acct,
                                               std::string_view order, std::string_view ddd, std::string_view phone,
                                               std::string_view document) = 0;
  // "default" for a stored empty account id.
  virtual core::Result<std::optional<std::string>> DMGetOrderConta(const core::Context& ctx,
                                                                   std::string_view order) = 0;
  virtual core::Result<OrderStatusRef> DMGetOrderStatus(const core::Context& ctx, std::string_view acct,
                                                        std::string_view order) = 0;
  virtual core::Result<void> DMInsertPlaceholder(const core::Context& ctx, std::string_view acct,
                                                 std::string_view order, std::string_view event) = 0;
  virtual core::Result<bool> DMMarkCancelled(const core::Context& ctx, std::string_view acct,
                                             std::string_view order) = 0;
  // A cancellation that met no row: the order's row written at "R", as IFoodRememberCancellation.
  virtual core::Result<bool> DMRememberCancellation(const core::Context& ctx, std::string_view acct,
                                                    std::string_view order, std::string_view event) = 0;
  virtual core::Result<bool> DMSetStatus(const core::Context& ctx, std::string_view acct, std::string_view order,
                                         std::string_view status) = 0;
};

}  // namespace quintaro::ports
