/*
 * Carries each order step to the platform through the shared client and sorts what comes back. The
 * four order actions take one path: a check that the client is usable, one client call passed in
 * as a lambda, then a decision whether a failure means "already advanced" or is returned as it
 * came. The two reads make the same check and hand on the client's or the decoder's error. Nothing
 * is kept between calls except the client pointer.
 */
#include "platform/aiqfome/provider.hpp"

#include "logging/logger.hpp"
#include "platform/aiqfome/parser.hpp"
#include "platform/kit/provider_guard.hpp"
#include "ports/errors.hpp"

namespace quintaro::aiqfome {

// An error that AsActionError does not recognise gives false and so reaches the caller as it is. A
// 422 gives true; 401, 429 and 503 give false.
bool markRejectionIsTerminal(const core::Error& err) {
  auto a = AsActionError(err);
  if (!a || a->Status < 400 || a->Status > 499) return false;
  return a->Status != 401 && a->Status != 408 && a->Status != 429;
}

core::Result<void> Provider::usable() const { return kit::ProviderUsable(client_, "af: cliente não configurado"); }

// The usability check comes before the lambda runs, because the lambdas dereference client_
// without a test of their own.
core::Result<void> Provider::markTerminalAware(const core::Context& ctx, std::string_view order,
                                               std::string_view action,
                                               const std::function<core::Result<void>()>& call) {
  if (auto u = usable(); !u) return u;
  auto r = call();
  if (r || !markRejectionIsTerminal(r.error())) return r;
  logging::WithComponentCtx(ctx, "aiqfome")
      .Info("ação não aplicável (4xx) — tratando como avançada",
            {{"action", action}, {"order_id", order}, {"err", r.error()}});
  // The platform's own error ends in the log line above; the caller can test only for this
  // sentinel.
  return std::unexpected(ports::ErrOrderAlreadyAdvanced);
}

core::Result<void> Provider::Acknowledge(const core::Context&, std::string_view, std::string_view) { return {}; }

domain::PlatformCode Provider::Code() const { return domain::PlatformCode("AF"); }

core::Result<void> Provider::ConfirmOrder(const core::Context& ctx, std::string_view order) {
  return markTerminalAware(ctx, order, "read", [&] { return client_->MarkRead(ctx, order); });
}

core::Result<void> Provider::DispatchOrder(const core::Context& ctx, std::string_view order) {
  return markTerminalAware(ctx, order, "ready", [&] { return client_->MarkReady(ctx, order); });
}

core::Result<void> Provider::ReadyForPickup(const core::Context& ctx, std::string_view order) {
  return markTerminalAware(ctx, order, "ready", [&] { return client_->MarkReady(ctx, order); });
}

core::Result<void> Provider::ConcludeOrder(const core::Context& ctx, std::string_view order) {
  return markTerminalAware(ctx, order, "delivered", [&] { return client_->MarkDelivered(ctx, order); });
}

core::Result<std::string> Provider::FetchOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  return client_->FetchOrderJSON(ctx, order);
}

core::Result<std::vector<domain::RemoteOrderListItem>> Provider::ListPending(const core::Context& ctx) {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  auto body = client_->FetchUnread(ctx, 1);
  if (!body) return std::unexpected(body.error());
  auto page = DecodeUnreadList(*body);
  if (!page) return std::unexpected(page.error());
  std::vector<domain::RemoteOrderListItem> out;
  for (const auto& e : page->Entries) {
    // Without an id the order could not be fetched or marked afterwards, so the result can be
    // shorter than the page.
    if (e.OrderID.empty()) continue;
    domain::RemoteOrderListItem item;
    item.ExternalID = e.OrderID;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace quintaro::aiqfome
