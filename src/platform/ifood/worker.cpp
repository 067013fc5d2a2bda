/*
 * Polls one iFood account's events and brings the store in line with them: placed orders are
 * imported, cancellations and status changes recorded, and events acknowledged. RunIngestLoop
 * repeats RunOnce, which builds a Pass that walks the poll in the planned order and sends each
 * usable event to a handler by its code. The shared kit steps do the auditing, logging, importing
 * and acknowledging, with the store and client calls given as lambdas. When an event stays
 * unacknowledged, later events of the same order wait for another poll.
 */
#include "platform/ifood/worker.hpp"

#include <string>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "logging/logger.hpp"
#include "platform/ifood/event_rules.hpp"
#include "platform/ifood/parser.hpp"
#include "platform/kit/event_rules.hpp"

namespace quintaro::ifood {

namespace {

constexpr std::string_view kPlatform = "IF";

// Once per process, for every iFood account together.
kit::NoticeOnce notReadyNotice;

// Serves as the loop's not_ready hook. It logs once and then stays quiet until
// rearmNotReadyNotice, so an idle account does not fill the log.
void warnNotReadyOnce() {
  if (!notReadyNotice.First()) return;
  logging::WithComponent("ifood").Info(
      "configuração incompleta — polling ocioso; configure o ID da loja (merchant), client_id, client_secret e o "
      "código de autorização nas Configurações",
      {{"code", "IFOOD_CREDENTIALS_INCOMPLETE"}});
}

// The wording and codes that the shared ingest steps use when they log or audit for this platform.
// Code that searches logs by these codes depends on them staying the same.
constexpr kit::IngestTexts kTexts{
    .poll_fail_code = "IFOOD_POLL_FAIL",
    .fetch_fail_log = "busca do JSON do pedido falhou",
    .fetch_fail_code = "IFOOD_FETCH_ORDER_FAIL",
    .parse_fail_log = "parse do pedido falhou",
    .parse_fail_code = "IFOOD_PARSE_FAIL",
    .placeholder_new_log = "pedido novo — inserindo placeholder STATUS=X",
    .placeholder_retry_log = "placeholder STATUS=X encontrado — refazendo apply",
    .placeholder_fail_log = "inserção do placeholder falhou",
    .placeholder_fail_code = "IFOOD_PLACEHOLDER_INSERT_FAIL",
    .placeholder_fail_info = "insert placeholder failed: ",
    .apply_fail_log = "aplicação do pedido falhou",
    .apply_fail_code = "IFOOD_APPLY_FAIL",
    .saved_log = "pedido salvo no MySQL",
    .saved_code = "IFOOD_ORDER_RECEIVED",
    .ack_fail_log = "ACK falhou",
    .ack_fail_code = "IFOOD_ACK_FAIL",
    .ack_fail_info = "ACK failed: ",
    .ack_sent_info = "ACK sent, event_id=",
    .status_lookup_fail_code = "IFOOD_STATUS_LOOKUP_FAIL",
    .auto_import_fail_code = "IFOOD_AUTO_IMPORT_FAIL",
};

using Outcome = kit::IngestSteps::Outcome;
using Fetched = kit::IngestSteps::Fetched;

kit::EventRef Ref(const Event& e) { return kit::EventRef{e.ID, e.OrderID}; }

// One poll and the handling of its events. Every handler answers whether its event was
// acknowledged: an event left in the queue comes back on a later poll.
class Pass {
 public:
  // deps.Store is dereferenced here, so the caller must have checked it, as RunOnce does. log_
  // refers to the logger inside k_, which is why k_ has to be declared before it: members are
  // initialised in declaration order. The context, client and store are held by reference and must
  // outlive the pass.
  Pass(const core::Context& ctx, Client& client, const IngestDeps& deps)
      : ctx_(ctx),
        client_(client),
        store_(*deps.Store),
        k_(ctx, std::string(kPlatform), client.IDConta(), logging::WithComponentCtx(ctx, "ifood"), kit::ServicesOf(deps),
           kTexts),
        log_(k_.logger()) {}

  void Run() {
    auto events = client_.PollEvents(ctx_);
    // A failed poll ends the pass before PollAlive; an empty but successful one still counts as
    // alive.
    if (!events) return k_.PollFailed(events.error());
    k_.PollAlive();
    if (events->empty()) {
      log_.Debug("sem eventos (fila vazia ou 204)");
      return;
    }
    log_.Debug("eventos recebidos", {{"count", events->size()}});
    k_.Audit("", "polling", ports::kAuditResponse, fmt::format("events received: {}", events->size()));

    // Ids of orders with an event that was not acknowledged in this pass.
    kit::Unsettled unsettled;
    // The plan sets the order of handling and points into the polled list by index, so `events`
    // must stay unchanged during the loop.
    for (const kit::PlannedEvent& step : PlanIFoodPoll(*events)) {
      const Event& e = (*events)[step.index];
      // Without an id there is nothing to acknowledge.
      if (e.ID.empty()) continue;
      if (e.OrderID.empty()) {
        log_.Debug("evento sem orderId — somente ACK", {{"event_id", e.ID}, {"platform_status", e.FullCode}});
        ackEvent(e);
        continue;
      }
      // Keeps an order's events in sequence. If the import for o1's PLACED fails, its CONFIRMED
      // from the same poll is neither applied nor acknowledged, so both can come back and be
      // handled in turn.
      if (unsettled.Contains(e.OrderID)) {
        log_.Debug("evento adiado — evento anterior do pedido ficou sem ACK",
                   {{"order_id", e.OrderID}, {"event_id", e.ID}, {"platform_status", e.FullCode}});
        continue;
      }
      if (!handle(e, step.cancelled_in_poll)) unsettled.Add(e.OrderID);
    }
  }

 private:
  bool handle(const Event& e, bool cancelled_in_poll) {
    // Codes are compared trimmed and in upper case: " placed " is handled as PLACED.
    const std::string code = core::ToUpper(core::TrimSpace(e.FullCode));
    k_.Audit(e.OrderID, "event_received", ports::kAuditResponse, fmt::format("event {}, event_id={}", code, e.ID));
    if (code == "PLACED") return handlePlaced(e, cancelled_in_poll);
    if (code == "CANCELLED") return handleCancelled(e);
    if (code == "CONCLUDED") return handleConcluded(e);
    // These codes change nothing but the order's platform status, so they share one handler that
    // stores the code as it is.
    if (code == "CONFIRMED" || code == "DISPATCHED" || code == "READY_TO_PICKUP" ||
        code == "DELIVERY_RETURNED_TO_ORIGIN" || code == "DELIVERY_DROP_CODE_REQUESTED" ||
        code == "DELIVERY_RETURNING_TO_ORIGIN" || code == "DELIVERY_DROP_CODE_VALIDATION_SUCCESS") {
      return handleStatusUpdate(e, code);
    }
    log_.Info("código de evento desconhecido — somente ACK", {{"order_id", e.OrderID}, {"platform_status", code}});
    // An unknown code is acknowledged too; left in the queue, it would come back on later polls
    // and hold up the order's other events.
    return ackEvent(e);
  }

  // Imports a new order, resumes one whose placeholder is still there, or acknowledges a known
  // one. The event is acknowledged only after the import succeeded, so a failure on the way leaves
  // it queued for another try.
  bool handlePlaced(const Event& e, bool cancelled_in_poll) {
    // The poll also cancels this order: the cancellation is settled first, so the arrival meets a
    // cancelled order below and is acknowledged as known, never imported live.
    if (cancelled_in_poll && !settleCancellation(e)) return false;
    auto st = store_.IFoodGetOrderStatus(ctx_, e.OrderID);
    // Without the status a new order cannot be told from a known one, so the event stays queued.
    if (!st) {
      log_.Warn("consulta de status falhou",
                {{"order_id", e.OrderID}, {"err", st.error()}, {"code", "IFOOD_STATUS_LOOKUP_FAIL"}});
      k_.Audit(e.OrderID, "order_placeholder", ports::kAuditError, "status lookup failed: " + st.error().message());
      return false;
    }
    // A row that is still a placeholder means an earlier attempt stored it without completing the
    // import. It is taken up again instead of being treated as a duplicate.
    const bool retry = st->Found() && kit::IsPlaceholder(st->Status);
    if (st->Found() && !retry) return duplicate(e, st->Status);

    // fetchArchiveParse returns nothing both on failure and for a discarded order; `acked` tells
    // them apart. A discarded OFF_PLATFORM order whose acknowledgement succeeded gives true and
    // does not block the order's later events.
    bool acked = false;
    auto f = fetchArchiveParse(e, &acked);
    if (!f) return acked;

    switch (placeAndImport(e, *f, retry, /*quiet=*/false)) {
      case Outcome::Duplicate:
        // The order turned out to be stored although the lookup above had not found it. Its status
        // was not read, hence the empty text.
        return duplicate(e, "");
      case Outcome::Failed:
        return false;
      case Outcome::Done:
        break;
    }
    k_.Announce(Ref(e), *f);
    // The result is kept so that the release below runs even when the acknowledgement fails, while
    // the caller still learns of that failure.
    const bool acked_new = ackEvent(e);
    // The status is passed as a lookup, not as the value read earlier, which dates from before the
    // import.
    k_.ReleaseOnArrival(e.OrderID, [&] { return store_.IFoodGetOrderStatus(ctx_, e.OrderID); });
    return acked_new;
  }

  // The placeholder (unless one was met again) and the import.
  Outcome placeAndImport(const Event& e, const Fetched& f, bool retry, bool quiet) {
    const Outcome placed = k_.Placeholder(
        Ref(e), retry, [&] { return store_.IFoodInsertPlaceholder(ctx_, client_.IDConta(), e.OrderID, e.ID); }, quiet);
    // Duplicate and Failed both stop here; the import runs only on a placeholder that is in place.
    if (placed != Outcome::Done) return placed;
    const auto& o = f.order;
    return k_.Import(Ref(e), [&] {
      return store_.IFoodApplyReceivedOrder(ctx_, e.OrderID, f.raw, o.Header, o.Lines, o.Payments);
    });
  }

  // A known order: its arrival was handled already, so the event only needs its acknowledgement.
  bool duplicate(const Event& e, std::string_view from_status) {
    // An empty status means it is not known, so the field is left out of the log.
    if (from_status.empty()) {
      log_.Info("pedido já existe — re-ACK PLACED", {{"order_id", e.OrderID}});
    } else {
      log_.Info("pedido já existe — re-ACK PLACED", {{"order_id", e.OrderID}, {"from_status", from_status}});
    }
    k_.Audit(e.OrderID, "event_duplicate", ports::kAuditInternal, "order already exists, re-ACK PLACED");
    return ackEvent(e);
  }

  // Gives the parsed order with its raw text, or nothing when a step failed or the order was
  // discarded. The discard check looks at the raw JSON and, when it answers true, the order is
  // acknowledged without being imported.
  std::optional<Fetched> fetchArchiveParse(const Event& e, bool* acked) {
    return k_.FetchArchiveParse(
        e.OrderID,
        kit::IngestSteps::FetchSteps{
            .fetch = [&] { return client_.FetchOrderJSON(ctx_, e.OrderID); },
            .prepare = nullptr,
            .parse = [](std::string_view raw) { return ParseIFoodOrder(raw); },
            .discard = [&](const std::string& raw, const domain::ParsedOrder&) {
              if (!IsIFoodOffPlatform(raw)) return false;
              log_.Info("pedido OFF_PLATFORM ignorado — ACK sem importar", {{"order_id", e.OrderID}});
              k_.Audit(e.OrderID, "order_discarded_off_platform", ports::kAuditInternal,
                       "pedido OFF_PLATFORM (repassado do AnotaAi ao iFood), descartado sem importar");
              return true;
            },
            .created_text = nullptr,
            .ack = [&] { return ackEvent(e); }},
        acked);
  }

  bool handleCancelled(const Event& e) {
    // Settling comes first: once acknowledged, the event would not return to repeat a failed
    // write.
    if (!settleCancellation(e)) return false;
    return ackEvent(e);
  }

  // The store's side of the order's cancellation; false when it failed (the event stays queued).
  bool settleCancellation(const Event& e) {
    // `mark` covers an order the store already has, `remember` one that has not arrived. If
    // CANCELLED for o1 comes first, it is kept as STATUS=R; a later PLACED finds that row, sees it
    // is no placeholder and is only acknowledged.
    auto settled = kit::SettleCancellation(kit::CancellationStore{
        .mark = [&] { return store_.IFoodMarkCancelled(ctx_, e.OrderID); },
        .remember = [&] { return store_.IFoodRememberCancellation(ctx_, client_.IDConta(), e.OrderID, e.ID); }});
    if (!settled) {
      log_.Warn("marcação de cancelamento falhou",
                {{"order_id", e.OrderID}, {"err", settled.error()}, {"code", "IFOOD_CANCEL_MARK_FAIL"}});
      k_.Audit(e.OrderID, "platform_status", ports::kAuditError, "mark cancelled failed: " + settled.error().message());
      return false;
    }
    // When neither flag is set, nothing is logged or pushed to the interface, yet the answer is
    // still true and the event can be acknowledged.
    if (settled->marked) {
      log_.Info("pedido cancelado", {{"order_id", e.OrderID}, {"code", "IFOOD_ORDER_CANCELLED"}});
      k_.AuditCancelled(e.OrderID, "CANCELLED event from platform");
      k_.Broadcast({{"type", "order_cancelled"}, {"plataforma", kPlatform}, {"order_id", e.OrderID}});
    } else if (settled->remembered) {
      // Nothing was shown for this order yet, so nothing is pushed to the interface.
      log_.Info("cancelamento antes do pedido — gravado STATUS=R para o pedido não ser importado",
                {{"order_id", e.OrderID}, {"event_id", e.ID}, {"code", "IFOOD_CANCEL_REMEMBERED"}});
      k_.AuditCancelled(e.OrderID, "CANCELLED event before the order: remembered as STATUS=R");
    }
    return true;
  }

  // The answer is that of the acknowledgement alone, not of the store's update.
  bool handleStatusUpdate(const Event& e, const std::string& code) {
    auto changed = store_.IFoodUpdateIFoodStatus(ctx_, e.OrderID, code);
    if (!changed) {
      log_.Warn("atualização de status falhou", {{"order_id", e.OrderID},
                                                 {"to_status", code},
                                                 {"err", changed.error()},
                                                 {"code", "IFOOD_STATUS_UPDATE_FAIL"}});
    }
    ports::AuditEntry a = k_.Entry(e.OrderID, "platform_status", ports::kAuditResponse, "status update: " + code);
    a.StatusPara = code;
    k_.Log(std::move(a));
    // The first test is for success and the second for the value: an update that changed nothing,
    // such as a repeated event, is not broadcast. The order matters, because a failed result has
    // no value to read.
    if (changed && *changed) {
      k_.Broadcast({{"type", "order_status"}, {"plataforma", kPlatform}, {"order_id", e.OrderID}, {"status_ifood", code}});
    }
    return ackEvent(e);
  }

  // A known order only gets its status updated, while an unknown one has to be fetched and stored
  // first. If the lookup fails, the choice cannot be made and the event stays queued.
  bool handleConcluded(const Event& e) {
    auto st = store_.IFoodGetOrderStatus(ctx_, e.OrderID);
    if (!st) {
      log_.Warn("consulta de status falhou",
                {{"order_id", e.OrderID}, {"err", st.error()}, {"code", "IFOOD_STATUS_LOOKUP_FAIL"}});
      return false;
    }
    if (st->Found()) return handleStatusUpdate(e, "CONCLUDED");
    return concludeOnArrival(e);
  }

  // An order first seen already concluded: stored as "F", never announced nor released.
  bool concludeOnArrival(const Event& e) {
    bool acked = false;
    auto f = fetchArchiveParse(e, &acked);
    if (!f) return acked;
    // There is no placeholder to resume, since the lookup has just found no row; `quiet` is passed
    // on to the placeholder step.
    switch (placeAndImport(e, *f, /*retry=*/false, /*quiet=*/true)) {
      case Outcome::Duplicate:
        // Sold or archived already, or stored by another pass meanwhile: a known order now.
        return handleStatusUpdate(e, "CONCLUDED");
      case Outcome::Failed:
        return false;
      case Outcome::Done:
        break;
    }
    if (auto r = store_.IFoodMarkConcluded(ctx_, e.OrderID); !r) {
      log_.Warn("falha ao marcar concluído na chegada",
                {{"order_id", e.OrderID}, {"err", r.error()}, {"code", "IFOOD_STATUS_UPDATE_FAIL"}});
    }
    log_.Info("pedido recebido já concluído — gravado sem importar", {{"order_id", e.OrderID},
                                                                      {"display_id", f->order.Header.DisplayID},
                                                                      {"code", "ORDER_CONCLUDED_ON_ARRIVAL"}});
    ports::AuditEntry a = k_.Entry(e.OrderID, "order_concluded_on_arrival", ports::kAuditInternal,
                                   "concluído na chegada, gravado sem importar");
    a.StatusPara = "F";
    k_.Log(std::move(a));
    return ackEvent(e);
  }

  // Sends a list holding this one id. Run has already skipped events without an id, so it is never
  // empty here.
  bool ackEvent(const Event& e) {
    return k_.AckTimed(Ref(e), [&] { return client_.AcknowledgeEvents(ctx_, {e.ID}); });
  }

  const core::Context& ctx_;
  Client& client_;
  ports::IFoodStore& store_;
  kit::IngestSteps k_;
  const logging::Logger& log_;
};

}  // namespace

// Lets the notice be logged once more the next time a client is found not ready.
void rearmNotReadyNotice() { notReadyNotice.Rearm(); }

void RunOnce(const core::Context& ctx, Client& client, const IngestDeps& deps) {
  if (!deps.Store) return;
  // The pass works with the context that RunPass hands over, not with the outer one, so its calls
  // follow that context's limits.
  kit::RunPass(ctx, [&](const core::Context& pctx) { Pass(pctx, client, deps).Run(); });
}

void RunIngestLoop(const core::Context& ctx, const std::shared_ptr<Client>& client, const IngestDeps& deps) {
  // With no client or no store the function returns at once and no loop starts.
  if (!client || !deps.Store) return;
  auto loop = kit::ClientPollLoop(*client, logging::WithComponent("ifood"), deps.Clock);
  loop.started = "loop de ingestão ativo";
  loop.stopped = "loop de ingestão encerrado";
  loop.not_ready = warnNotReadyOnce;
  // While the account is inactive, its health entry is dropped instead of keeping the last known
  // state.
  loop.inactive = kit::ForgetHealthOf(deps.Health, std::string(kPlatform), *client);
  // Captures the client and deps by reference, which holds because RunPollLoop is called inside
  // this function while both are alive.
  loop.pass = [&](const core::Context& c) { RunOnce(c, *client, deps); };
  kit::RunPollLoop(ctx, loop);
}

}  // namespace quintaro::ifood
