/*
 * Turns the marketplace operations into calls on one shared client and translates the refusals.
 * Each operation that reaches the platform first asks usable() and returns its error before
 * anything is sent. Accept and ready results go through the client's classifyTransition together
 * with the step they aim at, while finalize is judged here from the HTTP status alone. The
 * provider keeps no state of its own beyond the client pointer.
 */
#include "platform/anotaai/provider.hpp"

#include "logging/logger.hpp"
#include "platform/anotaai/parser.hpp"
#include "platform/kit/action_error.hpp"
#include "platform/kit/provider_guard.hpp"
#include "ports/errors.hpp"

namespace quintaro::anotaai {

// An error that is not an action refusal, such as a failed connection, has no status to judge and
// gives false. So 404 and 410 are terminal, 429 and 503 are not.
bool finalizeRejectionIsTerminal(const core::Error& err) {
  auto a = kit::AsActionError(err);
  if (!a || a->Status < 400 || a->Status > 499) return false;
  return a->Status != 401 && a->Status != 408 && a->Status != 429;
}

core::Result<void> Provider::usable() const { return kit::ProviderUsable(client_, "aa: cliente não configurado"); }

core::Result<void> Provider::Acknowledge(const core::Context&, std::string_view, std::string_view) { return {}; }

domain::PlatformCode Provider::Code() const { return domain::PlatformCode("AA"); }

core::Result<void> Provider::ConfirmOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return u;
  // Accept is an argument, so it has finished before its result is classified.
  return client_->classifyTransition(ctx, order, kStepAccepted, client_->Accept(ctx, order));
}

core::Result<void> Provider::DispatchOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return u;
  return client_->classifyTransition(ctx, order, kStepReady, client_->MarkReady(ctx, order));
}

core::Result<void> Provider::ReadyForPickup(const core::Context& ctx, std::string_view order) {
  return DispatchOrder(ctx, order);
}

core::Result<void> Provider::ConcludeOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return u;
  auto r = client_->Finalize(ctx, order);
  // Success and non-terminal refusals leave unchanged.
  if (r || !finalizeRejectionIsTerminal(r.error())) return r;
  // The refusal is logged here because the error returned below no longer carries it.
  logging::WithComponentCtx(ctx, "anotaai")
      .Info("finalize não aplicável (4xx) — tratando como concluído",
            {{"order_id", order}, {"err", r.error()}, {"code", "AA_ACTION_ACK_INVALID"}});
  return std::unexpected(ports::ErrOrderAlreadyAdvanced);
}

core::Result<std::string> Provider::FetchOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  return client_->FetchOrderJSON(ctx, order);
}

core::Result<std::vector<domain::RemoteOrderListItem>> Provider::ListPending(const core::Context& ctx) {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  auto body = client_->FetchList(ctx);
  if (!body) return std::unexpected(body.error());
  std::vector<domain::RemoteOrderListItem> out;
  // No body is not a failure: the list is simply empty.
  if (!*body) return out;
  auto entries = DecodeList(**body);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    // An entry without an id could not be fetched or acted on later.
    if (e.ID.empty()) continue;
    domain::RemoteOrderListItem item;
    item.ExternalID = e.ID;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace quintaro::anotaai
