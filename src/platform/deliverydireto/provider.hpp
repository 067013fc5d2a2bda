#pragma once
// One Delivery Direto account behind the program's marketplace interface. The platform knows three
// steps of an order's life: confirmation ("APPROVED"), dispatch ("IN_TRANSIT") and conclusion
// ("DONE"); it has no acknowledgement and no ready-for-pick-up step, so those succeed without a
// call. Every other operation needs a ready client and sends nothing otherwise. No state of its
// own: the loops may call it at once for different orders.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deliverydireto/client.hpp"
#include "ports/marketplace_provider.hpp"

namespace quintaro::deliverydireto {

class Provider final : public ports::MarketplaceProvider {
 public:
  explicit Provider(std::shared_ptr<deliverydireto::Client> client);

  domain::PlatformCode Code() const override;
  const std::shared_ptr<deliverydireto::Client>& Client() const { return client_; }

  // The listing from offset 0 (three pages at most) without the orders marked cancelled; a
  // rejected order that is not marked still comes.
  core::Result<std::vector<domain::RemoteOrderListItem>> ListPending(const core::Context& ctx) override;
  // Only an order inside the listing window can be found.
  core::Result<std::string> FetchOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> Acknowledge(const core::Context& ctx, std::string_view event, std::string_view order) override;
  core::Result<void> ConfirmOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> DispatchOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> ReadyForPickup(const core::Context& ctx, std::string_view order) override;
  core::Result<void> ConcludeOrder(const core::Context& ctx, std::string_view order) override;

 private:
  core::Result<void> usable() const;
  core::Result<void> setStatus(const core::Context& ctx, std::string_view order, std::string_view status);
  // The listing from offset 0; its failure drops the orders gathered before it.
  core::Result<std::vector<std::string>> listing(const core::Context& ctx);

  std::shared_ptr<deliverydireto::Client> client_;
};

}  // namespace quintaro::deliverydireto
