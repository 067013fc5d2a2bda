#pragma once
// One Anota AI account behind the program's marketplace interface, for the order loops. Confirming
// is the accept action, dispatching and declaring ready are both the ready action, concluding is
// finalize. A refused accept or ready counts as already advanced only when the order's check code
// shows it past the step (the client's rule); a refused finalize in 4xx but 401, 408 and 429 means
// the order is closed on the platform already. Every operation but Code and Acknowledge needs a
// Ready client and sends nothing otherwise.
#include <memory>

#include "platform/anotaai/client.hpp"
#include "ports/marketplace_provider.hpp"

namespace quintaro::anotaai {

class Provider final : public ports::MarketplaceProvider {
 public:
  explicit Provider(std::shared_ptr<anotaai::Client> client) : client_(std::move(client)) {}

  const std::shared_ptr<anotaai::Client>& Client() const { return client_; }

  // Anota AI orders are never acknowledged: nothing is sent and it never fails.
  core::Result<void> Acknowledge(const core::Context& ctx, std::string_view event, std::string_view order) override;
  domain::PlatformCode Code() const override;
  core::Result<void> ConcludeOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> ConfirmOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<void> DispatchOrder(const core::Context& ctx, std::string_view order) override;
  core::Result<std::string> FetchOrder(const core::Context& ctx, std::string_view order) override;
  // The pending list: one item per entry with an `_id`, as listed.
  core::Result<std::vector<domain::RemoteOrderListItem>> ListPending(const core::Context& ctx) override;
  core::Result<void> ReadyForPickup(const core::Context& ctx, std::string_view order) override;

 private:
  core::Result<void> usable() const;
  std::shared_ptr<anotaai::Client> client_;
};

// A refused finalize that says the order is closed there: an action refusal 400-499 but 401 (an
// authorisation the client could not renew: the step was not taken), 408 and 429.
bool finalizeRejectionIsTerminal(const core::Error& err);

}  // namespace quintaro::anotaai
