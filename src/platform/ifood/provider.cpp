/*
 * Adapts the iFood client to the operations of a platform provider. Each operation that needs the
 * client first asks usable() and returns its error if the client is not ready; otherwise it
 * forwards the call. ListPending also filters polled events into a list of orders.
 */
#include "platform/ifood/provider.hpp"

#include "platform/kit/provider_guard.hpp"

namespace quintaro::ifood {

core::Result<void> Provider::usable() const {
  return kit::ProviderUsable(client_, "ifood: cliente não configurado");
}

core::Result<void> Provider::Acknowledge(const core::Context& ctx, std::string_view event, std::string_view) {
  // This check must come before client_ is dereferenced.
  if (auto u = usable(); !u) return u;
  return client_->AcknowledgeEvents(ctx, {std::string(event)});
}

domain::PlatformCode Provider::Code() const { return domain::PlatformCode("IF"); }

core::Result<void> Provider::ConcludeOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return u;
  return client_->ConcludeOrder(ctx, order);
}

core::Result<void> Provider::ConfirmOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return u;
  return client_->ConfirmOrder(ctx, order);
}

core::Result<void> Provider::DispatchOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return u;
  return client_->DispatchOrder(ctx, order);
}

core::Result<std::string> Provider::FetchOrder(const core::Context& ctx, std::string_view order) {
  // The result type differs from usable()'s, so the error is wrapped again.
  if (auto u = usable(); !u) return std::unexpected(u.error());
  return client_->FetchOrderJSON(ctx, order);
}

core::Result<std::vector<domain::RemoteOrderListItem>> Provider::ListPending(const core::Context& ctx) {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  auto events = client_->PollEvents(ctx);
  if (!events) return std::unexpected(events.error());
  std::vector<domain::RemoteOrderListItem> out;
  for (const auto& e : *events) {
    // Other events are dropped here without being acknowledged, and repeated orders are not
    // merged.
    if (e.FullCode != "PLACED" || e.OrderID.empty()) continue;
    domain::RemoteOrderListItem item;
    item.ExternalID = e.OrderID;
    // Carries the event's id, not a short order number; Acknowledge takes an event id.
    item.ShortCode = e.ID;
    out.push_back(std::move(item));
  }
  return out;
}

core::Result<void> Provider::ReadyForPickup(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return u;
  return client_->ReadyToPickup(ctx, order);
}

}  // namespace quintaro::ifood
