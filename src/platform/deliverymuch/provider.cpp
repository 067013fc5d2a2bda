/*
 * Offers the Delivery Much client's calls as order-provider operations. ListPending and FetchOrder
 * both download the complete order list through listed(), which splits it into raw documents and
 * pairs each with its id; FetchOrder then searches those pairs. The confirm, dispatch and pick-up
 * calls go straight to the client, while Acknowledge and ConcludeOrder succeed without contacting
 * it. The only state is the shared client, which usable() must check before it is used.
 */
#include "platform/deliverymuch/provider.hpp"

#include "platform/deliverymuch/parser.hpp"
#include "platform/kit/provider_guard.hpp"

namespace quintaro::deliverymuch {

Provider::Provider(std::shared_ptr<deliverymuch::Client> client) : client_(std::move(client)) {}

domain::PlatformCode Provider::Code() const { return domain::PlatformCode("DM"); }

// Must run before anything that reaches client_, because listed() dereferences the pointer without
// a check of its own.
core::Result<void> Provider::usable() const { return kit::ProviderUsable(client_, "dm: cliente não configurado"); }

core::Result<std::vector<std::pair<std::string, std::string>>> Provider::listed(const core::Context& ctx) {
  auto body = client_->FetchOrders(ctx);
  if (!body) return std::unexpected(body.error());
  auto docs = DecodeOrders(*body);
  if (!docs) return std::unexpected(docs.error());
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& raw : *docs) {
    auto p = OrderProbe(raw);
    // An entry that can't be probed or has an empty id is left out, so it does not cost the caller
    // the other orders.
    if (!p || p->ID.empty()) continue;
    out.emplace_back(std::move(p->ID), std::move(raw));
  }
  return out;
}

core::Result<std::vector<domain::RemoteOrderListItem>> Provider::ListPending(const core::Context& ctx) {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  auto orders = listed(ctx);
  if (!orders) return std::unexpected(orders.error());
  std::vector<domain::RemoteOrderListItem> out;
  for (auto& [id, raw] : *orders) out.push_back({.ExternalID = std::move(id), .ShortCode = "", .RawJSON = std::move(raw)});
  return out;
}

core::Result<std::string> Provider::FetchOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  auto orders = listed(ctx);
  if (!orders) return std::unexpected(orders.error());
  for (auto& [id, raw] : *orders) {
    // Ids are compared exactly as the platform wrote them, blanks and case included. The first
    // match wins.
    if (id == order) return std::move(raw);
  }
  return core::Fail("dm order {} not found", order);
}

core::Result<void> Provider::Acknowledge(const core::Context&, std::string_view, std::string_view) { return {}; }

core::Result<void> Provider::ConfirmOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return u;
  return client_->Accept(ctx, order);
}

core::Result<void> Provider::DispatchOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return u;
  return client_->MarkReady(ctx, order);
}

// Makes the same client call as DispatchOrder, so pick-up and delivery orders are both marked
// ready.
core::Result<void> Provider::ReadyForPickup(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return u;
  return client_->MarkReady(ctx, order);
}

// The platform closes the order itself once it is delivered.
core::Result<void> Provider::ConcludeOrder(const core::Context&, std::string_view) { return {}; }

}  // namespace quintaro::deliverymuch
