/*
 * Answers order queries from the account's current listing and sends status changes through one
 * shared client. ListPending and FetchOrder both gather the documents through listing and then run
 * OrderProbe on them, which spares a full parse. Confirmation, dispatch and conclusion meet in
 * setStatus, which checks the client before sending.
 */
#include "platform/deliverydireto/provider.hpp"

#include "platform/deliverydireto/listing.hpp"
#include "platform/deliverydireto/parser.hpp"
#include "platform/kit/provider_guard.hpp"

namespace quintaro::deliverydireto {

Provider::Provider(std::shared_ptr<deliverydireto::Client> client) : client_(std::move(client)) {}

domain::PlatformCode Provider::Code() const { return domain::PlatformCode("DD"); }

core::Result<void> Provider::usable() const { return kit::ProviderUsable(client_, "dd: cliente não configurado"); }

core::Result<std::vector<std::string>> Provider::listing(const core::Context& ctx) {
  // Must come first, since the next step dereferences the client.
  if (auto u = usable(); !u) return std::unexpected(u.error());
  Listing l = fetchAllOrders(ctx, *client_, 0);
  if (l.Err) return std::unexpected(*l.Err);
  return std::move(l.Orders);
}

core::Result<std::vector<domain::RemoteOrderListItem>> Provider::ListPending(const core::Context& ctx) {
  auto docs = listing(ctx);
  if (!docs) return std::unexpected(docs.error());
  std::vector<domain::RemoteOrderListItem> out;
  for (auto& doc : *docs) {
    auto p = OrderProbe(doc);
    // One unreadable document is skipped and does not fail the list: of ids 7, 8 (cancelled) and a
    // document without id, just 7 remains.
    if (!p || p->ID.empty() || p->IsCanceled) continue;
    out.push_back(domain::RemoteOrderListItem{.ExternalID = p->ID, .ShortCode = "", .RawJSON = std::move(doc)});
  }
  return out;
}

core::Result<std::string> Provider::FetchOrder(const core::Context& ctx, std::string_view order) {
  auto docs = listing(ctx);
  if (!docs) return std::unexpected(docs.error());
  for (auto& doc : *docs) {
    // Ids are compared as text. Cancelled orders are found here too, unlike in ListPending.
    if (auto p = OrderProbe(doc); p && p->ID == order) return std::move(doc);
  }
  return core::Fail("dd order {} not found in current listing", order);
}

// This and ReadyForPickup skip the client check, so they succeed even without a client.
core::Result<void> Provider::Acknowledge(const core::Context&, std::string_view, std::string_view) { return {}; }

core::Result<void> Provider::ReadyForPickup(const core::Context&, std::string_view) { return {}; }

core::Result<void> Provider::setStatus(const core::Context& ctx, std::string_view order, std::string_view status) {
  if (auto u = usable(); !u) return u;
  return client_->UpdateOrderStatus(ctx, order, status);
}

core::Result<void> Provider::ConfirmOrder(const core::Context& ctx, std::string_view order) {
  return setStatus(ctx, order, "APPROVED");
}

core::Result<void> Provider::DispatchOrder(const core::Context& ctx, std::string_view order) {
  return setStatus(ctx, order, "IN_TRANSIT");
}

core::Result<void> Provider::ConcludeOrder(const core::Context& ctx, std::string_view order) {
  return setStatus(ctx, order, "DONE");
}

}  // namespace quintaro::deliverydireto
