#pragma once
// What the Open Delivery connector needs of the ERP order store. Every operation names the
// platform code first (used exactly as given), then the account (empty means "default").
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/parsed_order.hpp"
#include "ports/order_store_results.hpp"

namespace quintaro::ports {

class OpenDeliveryStore {
 public:
  virtual ~OpenDeliveryStore() = default;
  virtual core::Result<void> ODApplyReceivedOrder(const core::Context& ctx, std::string_view platform,
                                                  std::string_view acct, std::string_view order, std::string_view raw,
                                                  const domain::OpenDeliveryOrderPatch& patch,
                                                  const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                                  const std::vector<domain::IFoodPayment>& payments) = 0;
  virtual core::Result<OrderStatusRef> ODGetOrderStatus(const core::Context& ctx, std::string_view platform,
                                                        std::string_view acct, std::string_view order) = 0;
  virtual core::Result<void> ODInsertPlaceholder(const core::Context& ctx, std::string_view platform,
                                                 std::string_view acct, std::string_view order,
                                                 std::string_view event) = 0;
  virtual core::Result<bool> ODMarkCancelled(const core::Context& ctx, std::string_view platform,
                                             std::string_view acct, std::string_view order) = 0;
  // A cancellation that met no row: the order's row written at "R", as IFoodRememberCancellation.
  virtual core::Result<bool> ODRememberCancellation(const core::Context& ctx, std::string_view platform,
                                                    std::string_view acct, std::string_view order,
                                                    std::string_view event) = 0;
  // A row exists in the archive table ifoodmovimentoam.
  virtual core::Result<bool> ODOrderArchived(const core::Context& ctx, std::string_view platform,
                                             std::string_view acct, std::string_view order) = 0;
  // A live row exists.
  virtual core::Result<bool> ODOrderRowExists(const core::Context& ctx, std::string_view platform,
                                              std::string_view acct, std::string_view order) = 0;
  virtual core::Result<bool> ODSetStatus(const core::Context& ctx, std::string_view platform, std::string_view acct,
                                         std::string_view order, std::string_view status) = 0;
  virtual core::Result<bool> ODUpdateStatusIFood(const core::Context& ctx, std::string_view platform,
                                                 std::string_view acct, std::string_view order,
                                                 std::string_view platform_status) = 0;
};

}  // namespace quintaro::ports
