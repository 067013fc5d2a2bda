/*
 * Turns each step of a sale into order actions sent through one client, following the flags and
 * hooks of the platform's row. Each operation first asks usable() and returns its error before
 * anything is sent. Dispatch and conclusion fetch the order document only when the row has a hook
 * or an action that depends on it, and a failed fetch is logged and leaves the default action. The
 * "already advanced" refusal is handled apart from other errors: depending on the step it is
 * returned, taken as success or answered with one retry.
 */
#include "platform/opendelivery/provider.hpp"

#include "core/json.hpp"
#include "logging/logger.hpp"
#include "platform/kit/provider_guard.hpp"
#include "platform/opendelivery/hooks.hpp"
#include "ports/errors.hpp"

namespace quintaro::opendelivery {

namespace {

// False on success as well as on other errors, so !Advanced(r) alone does not mean that the call
// failed.
bool Advanced(const core::Result<void>& r) { return !r && core::Is(r.error(), ports::ErrOrderAlreadyAdvanced); }

// The document's top-level "sendPreparing" is true; anything else, an unreadable document
// included, is false.
bool SendPreparingRequested(std::string_view doc) {
  auto root = core::ParseJSON(doc);
  if (!root || !root->is_object()) return false;
  auto v = core::GetBool(*root, "sendPreparing");
  // A value that is not a boolean also ends as false: {"sendPreparing":"true"} asks for nothing.
  return v && v->value_or(false);
}

std::string Brief(const Event& e) {
  core::OrderedJson b = core::OrderedJson::object();
  b["eventId"] = e.EventID;
  b["orderId"] = e.OrderID;
  b["eventType"] = e.EventType;
  return core::WriteJSON(b);
}

}  // namespace

// client_ must stay declared before spec_, and spec_ before code_, since each initialiser reads
// the one before it. The row is copied once here, so the decisions below keep using that copy.
Provider::Provider(std::shared_ptr<opendelivery::Client> client)
    : client_(std::move(client)),
      spec_(client_ ? client_->Spec() : opendelivery::Spec{}),
      code_(spec_.Code.empty() ? std::string("OD") : spec_.Code) {}

domain::PlatformCode Provider::Code() const { return domain::PlatformCode(code_); }

core::Result<void> Provider::usable() const {
  return kit::ProviderUsable(client_, fmt::format("cliente não configurado ({})", code_));
}

core::Result<std::vector<domain::RemoteOrderListItem>> Provider::ListPending(const core::Context& ctx) {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  // Rows with ListDiscovery return events of several types, so the loop filters them; for the
  // others the type goes with the request and the loop does not check it.
  auto events = spec_.ListDiscovery ? client_->PollAllEvents(ctx) : client_->PollEventsByType(ctx, "CREATED");
  if (!events) return std::unexpected(events.error());
  std::vector<domain::RemoteOrderListItem> out;
  for (const auto& e : *events) {
    if (spec_.ListDiscovery && e.EventType != "CREATED") continue;
    // Without an order id there would be nothing to fetch or confirm later, so the event is
    // dropped.
    if (e.OrderID.empty()) continue;
    out.push_back(domain::RemoteOrderListItem{.ExternalID = e.OrderID, .ShortCode = "", .RawJSON = Brief(e)});
  }
  return out;
}

core::Result<std::string> Provider::FetchOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  return client_->FetchOrderJSON(ctx, order);
}

core::Result<void> Provider::Acknowledge(const core::Context& ctx, std::string_view event, std::string_view order) {
  if (auto u = usable(); !u) return u;
  // The type is fixed because ListPending hands out only new orders.
  return client_->Acknowledge(ctx, event, order, "CREATED");
}

// The confirmation's own result is what the caller gets: an "already advanced" error is still
// returned after "preparing" went out, and a failed "preparing" does not turn success into
// failure.
core::Result<void> Provider::ConfirmOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return u;
  auto r = client_->ConfirmOrder(ctx, order);
  if (!r && !Advanced(r)) return r;
  // An order confirmed already may still owe the platform its "preparing".
  sendPreparingIfRequested(ctx, order);
  return r;
}

void Provider::sendPreparingIfRequested(const core::Context& ctx, std::string_view order) {
  auto lg = logging::WithComponentCtx(ctx, "opendelivery").With({{"platform", code_}, {"order_id", order}});
  if (code_ != "MCAI") {
    // This fetch is skipped for MCAI, which therefore prepares even when its document cannot be
    // read.
    auto doc = client_->FetchOrderJSON(ctx, order);
    if (!doc) {
      lg.Warn("não foi possível avaliar sendPreparing — sem JSON do pedido",
              {{"err", doc.error()}, {"code", "OD_PREPARING_FAIL"}});
      return;
    }
    if (!SendPreparingRequested(*doc)) return;
  }
  if (auto p = client_->Preparing(ctx, order); !p) {
    lg.Warn("evento /preparing falhou (seguindo)", {{"err", p.error()}, {"code", "OD_PREPARING_FAIL"}});
  }
}

std::optional<std::string> Provider::orderJSONForDecision(const core::Context& ctx, std::string_view order) {
  auto doc = client_->FetchOrderJSON(ctx, order);
  if (doc) return std::move(*doc);
  logging::WithComponentCtx(ctx, "opendelivery")
      .Warn("não foi possível consultar o pedido para decidir a ação (seguindo pelo caminho padrão)",
            {{"platform", code_}, {"order_id", order}, {"err", doc.error()}, {"code", "OD_READY_BEFORE_DISPATCH_FAIL"}});
  return std::nullopt;
}

core::Result<void> Provider::DispatchOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return u;
  std::optional<std::string> doc;
  // Rows with none of these hooks save a request: doc stays empty and both branches below are
  // passed over.
  if (spec_.MarketplaceLogistics || spec_.ConcludedByPlatform || spec_.ReadyBeforeDispatch) {
    doc = orderJSONForDecision(ctx, order);
  }
  if (doc && platformConcludes(spec_, *doc)) {
    // The platform takes the order from here: it only needs to know it is ready.
    auto r = client_->ReadyForPickup(ctx, order);
    // Already advanced means the order is at least ready, which is all this branch wanted, so it
    // counts as done.
    if (Advanced(r)) return {};
    return r;
  }
  if (doc && spec_.ReadyBeforeDispatch && spec_.ReadyBeforeDispatch(*doc)) {
    // A refusal here must not hold back the dispatch, which is the action whose result the caller
    // receives.
    if (auto r = client_->ReadyForPickup(ctx, order); !r) {
      logging::WithComponentCtx(ctx, "opendelivery")
          .Warn("readyForPickup antes do dispatch falhou (seguindo)",
                {{"platform", code_}, {"order_id", order}, {"err", r.error()}, {"code", "OD_READY_BEFORE_DISPATCH_FAIL"}});
    }
  }
  return client_->DispatchOrder(ctx, order);
}

core::Result<void> Provider::ReadyForPickup(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return u;
  return client_->ReadyForPickup(ctx, order);
}

core::Result<void> Provider::ConcludeOrder(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return u;
  if (spec_.MarketplaceLogistics || spec_.ConcludedByPlatform) {
    // Success with nothing sent: the platform closes this order itself.
    if (auto doc = orderJSONForDecision(ctx, order); doc && platformConcludes(spec_, *doc)) return {};
  }
  std::string takeout;
  if (!spec_.TakeoutConcludeAction.empty()) {
    // Only a document that was read and says TAKEOUT selects the row's action; otherwise takeout
    // stays empty and conclude() sends the default one.
    if (auto doc = orderJSONForDecision(ctx, order); doc && orderType(*doc) == "TAKEOUT") {
      takeout = spec_.TakeoutConcludeAction;
    }
  }
  auto r = conclude(ctx, order, takeout);
  // Success leaves here too, as do refusals of other kinds; only "already advanced" goes on to the
  // retry.
  if (!Advanced(r)) return r;
  // Refused as already advanced: the platform may be waiting for "ready" first. Once more, then
  // whatever it answers stands.
  if (auto ready = client_->ReadyForPickup(ctx, order); !ready) {
    logging::WithComponentCtx(ctx, "opendelivery")
        .Warn("readyForPickup antes da conclusão falhou (seguindo)",
              {{"platform", code_}, {"order_id", order}, {"err", ready.error()}, {"code", "OD_READY_BEFORE_CONCLUDE_FAIL"}});
  }
  return conclude(ctx, order, takeout);
}

core::Result<void> Provider::conclude(const core::Context& ctx, std::string_view order,
                                      const std::string& takeout_action) {
  if (!takeout_action.empty()) return client_->postOrderAction(ctx, order, takeout_action);
  return client_->ConcludeOrder(ctx, order);
}

core::Result<bool> Provider::ConcludeIndoorOnImport(const core::Context& ctx, std::string_view order) {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  if (!spec_.IndoorConcludeOnImport) return false;
  // Ready goes first and may have been sent before, so "already advanced" is no obstacle to
  // concluding.
  if (auto r = client_->ReadyForPickup(ctx, order); !r && !Advanced(r)) {
    return core::WrapFail("readyForPickup", r.error());
  }
  // ConcludeOrder brings its own retry, so a second "already advanced" after it is taken as an
  // order that is concluded already.
  if (auto r = ConcludeOrder(ctx, order); !r && !Advanced(r)) return std::unexpected(r.error());
  return true;
}

}  // namespace quintaro::opendelivery
