/*
 * Declares the storage calls as pure virtual methods, so the connector works without knowing the
 * database behind them. An order can begin as a placeholder that the apply call later fills, while
 * cancellations and the platform's status are separate writes. Failures travel in the Result,
 * apart from the false or empty answers of calls that succeeded.
 */
#pragma once
// What the aiqfome connector needs of the ERP order store (platform "AF"; account first).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/parsed_order.hpp"
#include "ports/order_store_results.hpp"

namespace quintaro::ports {

class AiqFomeStore {
 public:
  virtual ~AiqFomeStore() = default;
  // An ErrOrderAlreadyImported from the store means that nothing was written and counts as done,
  // so test for it with core::Is before handling a failure.
  virtual core::Result<void> AFApplyReceivedOrder(const core::Context& ctx, std::string_view acct,
                                                  std::string_view order, std::string_view raw,
                                                  const domain::OpenDeliveryOrderPatch& patch,
                                                  const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                                  const std::vector<domain::IFoodPayment>& payments) = 0;
  // Takes no account because the account is what it looks up; an empty optional is a successful
  // answer.
  virtual core::Result<std::optional<std::string>> AFGetOrderConta(const core::Context& ctx,
                                                                   std::string_view order) = 0;
  virtual core::Result<OrderStatusRef> AFGetOrderStatus(const core::Context& ctx, std::string_view acct,
                                                        std::string_view order) = 0;
  virtual core::Result<void> AFInsertPlaceholder(const core::Context& ctx, std::string_view acct,
                                                 std::string_view order, std::string_view event) = 0;
  // False is not a failure; when no row was met, AFRememberCancellation is the call that keeps the
  // cancellation on record.
  virtual core::Result<bool> AFMarkCancelled(const core::Context& ctx, std::string_view acct,
                                             std::string_view order) = 0;
  // A cancellation that met no row: the order's row written at "R", as IFoodRememberCancellation.
  virtual core::Result<bool> AFRememberCancellation(const core::Context& ctx, std::string_view acct,
                                                    std::string_view order, std::string_view event) = 0;
  virtual core::Result<bool> AFUpdateStatusIFood(const core::Context& ctx, std::string_view acct,
                                                 std::string_view order, std::string_view platform_status) = 0;
};

}  // namespace quintaro::ports
