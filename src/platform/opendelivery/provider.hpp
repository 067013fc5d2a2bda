#pragma once
// One Open Delivery account behind the program's marketplace interface: what the order loops and
// the orchestrator call. It owns the choice of which order actions go out for each step of the
// ERP's sale, from the platform's row and, where the row has a decision hook, the order document
// fetched afresh for each decision. Every operation but Code and Client needs a ready client and
// sends nothing otherwise. No state of its own: the loops may call it at once for different orders.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/opendelivery/client.hpp"
#include "ports/indoor_concluder.hpp"
#include "ports/marketplace_provider.hpp"

namespace quintaro::opendelivery {

class Provider final : public ports::MarketplaceProvider, public ports::IndoorConcluder {
 public:
  // The code is the client's row's.
  explicit Provider(std::shared_ptr<opendelivery::Client> client);

  // "OD" when the row has no code.
  domain::PlatformCode Code() const override;
  const std::shared_ptr<opendelivery::Client>& Client() const { return client_; }

  // The new orders of one poll ("CREATED" events; nothing acknowledged), each with its event as
  // {"eventId","orderId","eventType"}.
  core::Result<std::vector<domain::RemoteOrderListItem>> ListPending(const core::Context& ctx) override;
  core::Result<std::string> FetchOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> Acknowledge(const core::Context& ctx, std::string_view event, std::string_view order) override;
  // "confirm", then "preparing" when the platform asks for it (MCAI always).
  core::Result<void> ConfirmOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> DispatchOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> ReadyForPickup(const core::Context& ctx, std::string_view order) override;
  core::Result<void> ConcludeOrder(const core::Context& ctx, std::string_view order) override;
  // Ready and concluded at once for rows that conclude eat-in orders on import; false (nothing
  // sent) for the others.
  core::Result<bool> ConcludeIndoorOnImport(const core::Context& ctx, std::string_view order) override;

 private:
  core::Result<void> usable() const;
  void sendPreparingIfRequested(const core::Context& ctx, std::string_view order);
  // The document for one decision; nullopt (logged) when it cannot be fetched: the default path.
  std::optional<std::string> orderJSONForDecision(const core::Context& ctx, std::string_view order);
  core::Result<void> conclude(const core::Context& ctx, std::string_view order, const std::string& takeout_action);

  std::shared_ptr<opendelivery::Client> client_;
  const Spec spec_;
  const std::string code_;
};

}  // namespace quintaro::opendelivery
