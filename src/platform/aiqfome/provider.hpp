#pragma once
// One aiqfome account behind the program's marketplace interface, for the order loops. aiqfome
// knows three order actions: confirming is marking the order read, dispatching and declaring it
// ready are both marking it ready, concluding is marking it delivered. A client-error refusal
// other than 401 (token dropped, renewed on the next call), 408 and 429 means the platform has the
// order past that step already: it answers ports::ErrOrderAlreadyAdvanced and the loops count the
// step done. Every operation but Code needs a Ready client and sends nothing otherwise.
#include <functional>
#include <memory>

#include "platform/aiqfome/client.hpp"
#include "ports/marketplace_provider.hpp"

namespace quintaro::aiqfome {

class Provider final : public ports::MarketplaceProvider {
 public:
  explicit Provider(std::shared_ptr<aiqfome::Client> client) : client_(std::move(client)) {}

  const std::shared_ptr<aiqfome::Client>& Client() const { return client_; }

  // aiqfome has no acknowledgement: nothing is sent and it never fails.
  core::Result<void> Acknowledge(const core::Context& ctx, std::string_view event, std::string_view order) override;
  domain::PlatformCode Code() const override;
  core::Result<void> ConcludeOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> ConfirmOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> DispatchOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<std::string> FetchOrder(const core::Context& ctx, std::string_view order) override;
  // Page 1 of the unread list: one item per entry with an order id, as listed.
  core::Result<std::vector<domain::RemoteOrderListItem>> ListPending(const core::Context& ctx) override;
  core::Result<void> ReadyForPickup(const core::Context& ctx, std::string_view order) override;

 private:
  core::Result<void> usable() const;
  core::Result<void> markTerminalAware(const core::Context& ctx, std::string_view order, std::string_view action,
                                       const std::function<core::Result<void>()>& call);
  std::shared_ptr<aiqfome::Client> client_;
};

// A refusal that says the order is past the step: an action refusal 400-499 but 401, 408, 429.
bool markRejectionIsTerminal(const core::Error& err);

}  // namespace quintaro::aiqfome
