#pragma once
// What the Anota AI connector needs of the ERP order store (platform "AA"; account first).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/parsed_order.hpp"
#include "ports/order_store_results.hpp"

namespace quintaro::ports {

class AnotaAiStore {
 public:
  virtual ~AnotaAiStore() = default;
  virtual core::Result<void> AAApplyReceivedOrder(const core::Context& ctx, std::string_view acct,
                                                  std::string_view order, std::string_view raw,
                                                  const domain::OpenDeliveryOrderPatch& patch,
                                                  const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                                  const std::vector<domain::IFoodPayment>& payments) = 0;
  virtual core::Result<std::optional<std::string>> AAGetOrderConta(const core::Context& ctx,
                                                                   std::string_view order) = 0;
  virtual core::Result<OrderStatusRef> AAGetOrderStatus(const core::Context& ctx, std::string_view acct,
                                                        std::string_view order) = 0;
  virtual core::Result<void> AAInsertPlaceholder(const core::Context& ctx, std::string_view acct,
                                                 std::string_view order, std::string_view event) = 0;
  // Orders imported and still open ("A", "I", "C", "T", "V") placed in the last 8 hours, newest
  // first, at most 50.
  virtual core::Result<std::vector<std::string>> AAListImportedOpenOrderIDs(const core::Context& ctx,
                                                                            std::string_view acct) = 0;
  // Orders in "P" or "X" placed in the last 8 hours or without a placing time.
  virtual core::Result<std::vector<std::string>> AAListPendingOrderIDs(const core::Context& ctx,
                                                                       std::string_view acct) = 0;
  virtual core::Result<bool> AAMarkCancelled(const core::Context& ctx, std::string_view acct,
                                             std::string_view order) = 0;
  // A cancellation that met no row: the order's row written at "R", as IFoodRememberCancellation.
  virtual core::Result<bool> AARememberCancellation(const core::Context& ctx, std::string_view acct,
                                                    std::string_view order, std::string_view event) = 0;
  virtual core::Result<bool> AAOrderRowExists(const core::Context& ctx, std::string_view acct,
                                              std::string_view order) = 0;
  virtual core::Result<bool> AASetStatus(const core::Context& ctx, std::string_view acct, std::string_view order,
                                         std::string_view status) = 0;
  virtual core::Result<bool> AAUpdateStatusIFood(const core::Context& ctx, std::string_view acct,
                                                 std::string_view order, std::string_view platform_status) = 0;
};

}  // namespace quintaro::ports
