#pragma once
// One iFood account behind the program's marketplace interface: what the order loops and the
// orchestrator call. Every operation but Code needs a Ready client and sends nothing otherwise.
#include <memory>

#include "platform/ifood/client.hpp"
#include "ports/marketplace_provider.hpp"

namespace quintaro::ifood {

class Provider final : public ports::MarketplaceProvider {
 public:
  explicit Provider(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  core::Result<void> Acknowledge(const core::Context& ctx, std::string_view event, std::string_view order) override;
  domain::PlatformCode Code() const override;
  core::Result<void> ConcludeOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> ConfirmOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> DispatchOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<std::string> FetchOrder(const core::Context& ctx, std::string_view order) override;
  // The PLACED events of one poll (nothing acknowledged): order id and event id.
  core::Result<std::vector<domain::RemoteOrderListItem>> ListPending(const core::Context& ctx) override;
  core::Result<void> ReadyForPickup(const core::Context& ctx, std::string_view order) override;

 private:
  core::Result<void> usable() const;
  std::shared_ptr<Client> client_;
};

}  // namespace quintaro::ifood
