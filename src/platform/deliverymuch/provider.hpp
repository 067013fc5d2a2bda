#pragma once
// One Delivery Much account behind the program's marketplace interface. The platform knows three
// order actions (accept, ready, receive): the loops' confirmation sends "accept", dispatch and
// ready for pick-up both send "ready", and conclusion and acknowledgement need no call. The
// platform has no single-order request, so an order is looked up in its current list. No state of
// its own: the loops may call it at once for different orders.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deliverymuch/client.hpp"
#include "ports/marketplace_provider.hpp"

namespace quintaro::deliverymuch {

class Provider final : public ports::MarketplaceProvider {
 public:
  explicit Provider(std::shared_ptr<deliverymuch::Client> client);

  domain::PlatformCode Code() const override;
  const std::shared_ptr<deliverymuch::Client>& Client() const { return client_; }

  // Every listed order with an id, the raw document as its RawJSON.
  core::Result<std::vector<domain::RemoteOrderListItem>> ListPending(const core::Context& ctx) override;
  // The listed document whose id is `order`; "dm order <id> not found" when none.
  core::Result<std::string> FetchOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> Acknowledge(const core::Context& ctx, std::string_view event, std::string_view order) override;
  core::Result<void> ConfirmOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> DispatchOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> ReadyForPickup(const core::Context& ctx, std::string_view order) override;
  core::Result<void> ConcludeOrder(const core::Context& ctx, std::string_view order) override;

 private:
  core::Result<void> usable() const;
  // (id, raw document) of every listed order with an id, in list order.
  core::Result<std::vector<std::pair<std::string, std::string>>> listed(const core::Context& ctx);

  std::shared_ptr<deliverymuch::Client> client_;
};

}  // namespace quintaro::deliverymuch
