/*
 * Runs the polling of one account: a pass makes sure the store is onboarded, collects the events
 * and handles them in the order received. Each handler returns whether its event is settled, and
 * an unsettled one holds back the later events of the same order for the rest of the pass. A new
 * order is looked up, fetched, parsed, given a placeholder, imported, announced and only then
 * acknowledged, so an earlier failure leaves the event to be delivered again. An order that
 * already ended is stored with its final status and never announced. The worker at the end builds
 * a new pass for each run, once or in the poll loop.
 */
#include "platform/opendelivery/worker.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "platform/opendelivery/follow_up.hpp"
#include "platform/opendelivery/parser.hpp"
#include "platform/opendelivery/worker_pass.hpp"

namespace quintaro::opendelivery {

namespace detail {

namespace {

// The texts are taken by value, so kTexts stays as it is and only the message for a failed write
// differs in the copy.
constexpr kit::IngestTexts WithApplyFailure(kit::IngestTexts t, std::string_view log) {
  t.apply_fail_log = log;
  return t;
}
// arriveEnded picks between these two, so a failed write says which kind of ended order was lost.
constexpr kit::IngestTexts kConcludedTexts = WithApplyFailure(kTexts, "falha ao gravar pedido concluído");
constexpr kit::IngestTexts kCancelledTexts = WithApplyFailure(kTexts, "falha ao gravar pedido cancelado");

using Outcome = kit::IngestSteps::Outcome;

// The creation time as the age audit writes it: date, time of day (with its fraction when there is
// one), numeric offset and zone name. A document's own offset names no zone, so the offset stands
// for it too ("UTC" at zero): "2026-03-16 19:00:00.5 -0300 -0300".
std::string createdText(const std::string& raw, domain::TimePoint created) {
  std::string t = kit::CreatedAtAsWritten(raw, created);
  // Stands when the text ends in "Z"; a numeric offset replaces it below.
  std::string zone = "+0000 UTC";
  if (t.ends_with('Z')) {
    t.pop_back();
  } else if (t.size() > 6 && (t[t.size() - 6] == '+' || t[t.size() - 6] == '-')) {
    // For "2026-03-16T19:00:00-03:00" the last six characters are "-03:00". Three of them and the
    // final two give "-0300", written twice because the zone has no name. The size test before it
    // keeps the index from wrapping on a short text.
    const std::string offset = t.substr(t.size() - 6, 3) + t.substr(t.size() - 2);
    zone = offset + " " + offset;
    t.resize(t.size() - 6);
  }
  // Only the first "T" is replaced, the one between date and time.
  if (const auto at = t.find('T'); at != std::string::npos) t[at] = ' ';
  return t + " " + zone;
}

}  // namespace

// Members are initialised in the order they are declared, so platform_ must come before k_, and k_
// before log_, as each is read by the next. The store pointer is dereferenced here, so it must not
// be null; the worker's two entry points check that.
Pass::Pass(const core::Context& ctx, Client& client, const std::string& id_conta, const IngestDeps& deps)
    : ctx_(ctx),
      client_(client),
      acct_(id_conta),
      deps_(deps),
      store_(*deps.Store),
      platform_(client.Spec().Code),
      k_(ctx, platform_, id_conta,
         logging::WithComponentCtx(ctx, "opendelivery").With({{"idconta", id_conta}, {"platform", platform_}}),
         kit::ServicesOf(deps), kTexts),
      log_(k_.logger()) {}

// True only when the context ended with ErrCanceled. A live context, or one that ended for another
// reason, gives false.
bool Pass::canceled() const {
  auto done = ctx_.Err();
  return done && core::Is(*done, core::ErrCanceled);
}

void Pass::Run() {
  // Onboarding comes first, and its failure ends the pass before anything is polled.
  if (auto r = client_.EnsureOnboarded(ctx_); !r) {
    return k_.PassFailed(r.error(), {.log = "registro da loja na plataforma falhou",
                                     .code = "OD_ONBOARDING_FAIL",
                                     .acao = "onboarding",
                                     .info = "onboarding failed: "});
  }
  auto events = client_.PollAllEvents(ctx_);
  if (!events) return k_.PollFailed(events.error());
  // Reached even when no events came: the answered main poll is what counts, whatever the extra
  // poll does later.
  k_.PollAlive();

  const std::string extra = client_.Spec().ExtraPollEventType;
  if (!extra.empty() && client_.AutoAtendimento()) {
    // The main events are in hand: a failed extra poll only costs its own events this time.
    if (auto more = client_.PollEventsByType(ctx_, extra); !more) {
      // A poll cut short by cancellation is not a platform fault, so it is not logged.
      if (!canceled()) {
        log_.Warn("polling extra falhou", {{"event_type", extra}, {"err", more.error()}, {"code", "OD_POLL_FAIL"}});
      }
    } else {
      // Appended, so the extra events are handled after the main ones.
      events->insert(events->end(), more->begin(), more->end());
    }
  }
  // A quiet poll ends here and leaves no log line or audit entry.
  if (events->empty()) return;
  log_.Debug("eventos recebidos", {{"count", events->size()}});
  k_.Audit("", "polling", ports::kAuditResponse, fmt::format("events: {}", events->size()));

  // Lives for this pass only. The next one starts with an empty set, so a held-back order gets
  // another try.
  kit::Unsettled unsettled;
  for (const Event& e : *events) {
    // Without an id there is nothing to acknowledge, so the event is skipped entirely.
    if (e.EventID.empty()) continue;
    // If CREATED of order A fails and a cancellation of A follows, the cancellation waits, since
    // it would meet an order not yet stored. Events of order B carry on.
    if (!e.OrderID.empty() && unsettled.Contains(e.OrderID)) {
      log_.Debug("evento adiado — evento anterior do pedido ficou sem ACK",
                 {{"order_id", e.OrderID}, {"event_id", e.EventID}, {"event_type", e.EventType}});
      continue;
    }
    if (!dispatch(e) && !e.OrderID.empty()) unsettled.Add(e.OrderID);
  }
}

// Returns true when the event is settled and false when it must come again. The order of the tests
// matters, as a type can match more than one of them.
bool Pass::dispatch(const Event& e) {
  // The normalised type drives the choice and the acknowledgement; the log lines keep the text as
  // received.
  const std::string type = core::ToUpper(core::TrimSpace(e.EventType));
  // The acknowledgements of the events that change nothing: a failed one is repaired by the
  // platform's next delivery, handled the same way.
  auto ackOnly = [&](std::string_view t) {
    (void)ack(e, t.empty() ? "UNKNOWN" : t);
    // Settled even if the acknowledgement failed, so later events of the order are not held back.
    return true;
  };
  if (e.OrderID.empty()) {
    log_.Info("evento sem orderId — ACK only",
              {{"event_type", e.EventType}, {"event_id", e.EventID}, {"code", "OD_EVENT_NO_ORDER"}});
    return ackOnly(type);
  }
  log_.Debug("evento", {{"event_type", e.EventType}, {"order_id", e.OrderID}, {"event_id", e.EventID}});
  if (type.empty()) {
    log_.Warn("evento sem eventType — ACK only",
              {{"event_id", e.EventID}, {"order_id", e.OrderID}, {"code", "OD_EVENT_NO_TYPE"}});
    return ackOnly("UNKNOWN");
  }
  if (type == "CREATED") return handleCreatedEvent(e);
  if (type == "CREATING") {
    log_.Info("pedido em criação — aguardando CREATED, ACK only",
              {{"order_id", e.OrderID}, {"event_id", e.EventID}, {"code", "OD_EVENT_INFO_ONLY"}});
    return ackOnly(type);
  }
  // Must stay ahead of the search for "CANCEL" below, or a negotiation type containing that word
  // would be handled as a real cancellation.
  if (cancelEventIsNegotiation(type)) {
    log_.Info("negociação de cancelamento — pedido segue vivo, ACK only",
              {{"event_type", e.EventType}, {"order_id", e.OrderID}, {"event_id", e.EventID},
               {"code", "OD_CANCEL_NEGOTIATION"}});
    return ackOnly(type);
  }
  // Matched as a part of the type, so "CANCELLED" and longer names containing it take the same
  // path.
  if (type.find("CANCEL") != std::string::npos) return handleCancelledEvent(e);
  if (type == "PICKUP_AREA_ASSIGNED") {
    log_.Info("evento informativo da logística — sem mudança de status, ACK only",
              {{"event_type", e.EventType}, {"order_id", e.OrderID}, {"event_id", e.EventID},
               {"code", "OD_EVENT_INFO_ONLY"}});
    return ackOnly(type);
  }
  // The null character means the type maps to no order status.
  if (eventToStatus(type) != '\0') return handleStatusEvent(e, type);
  log_.Info("tipo de evento desconhecido — ACK only",
            {{"event_type", e.EventType}, {"order_id", e.OrderID}, {"event_id", e.EventID},
             {"code", "OD_EVENT_TYPE_UNKNOWN"}});
  return ackOnly(type);
}

bool Pass::handleCreatedEvent(const Event& e) {
  const std::string& order = e.OrderID;
  // Events from dispatch always pass this test. It protects direct callers: a blank type is
  // accepted, while another type is refused without an acknowledgement.
  if (const std::string t = core::ToUpper(core::TrimSpace(e.EventType)); !t.empty() && t != "CREATED") {
    log_.Warn("evento na fila CREATED ignorado — tipo divergente",
              {{"order_id", order}, {"event_id", e.EventID}, {"payload_type", t}, {"code", "OD_EVENT_TYPE_MISMATCH"}});
    return false;
  }
  k_.Audit(order, "event_received", ports::kAuditResponse, fmt::format("CREATED event, event_id={}", e.EventID));

  // On failure nothing is acknowledged, because it is not known whether the order is new or
  // already stored.
  auto st = store_.ODGetOrderStatus(ctx_, platform_, acct_, order);
  if (!st) {
    log_.Warn("falha ao consultar status atual do pedido",
              {{"order_id", order}, {"err", st.error()}, {"code", "OD_ORDER_STATUS_LOOKUP_FAIL"}});
    return false;
  }
  // Three cases follow from the status: blank means no stored order, a placeholder means an
  // earlier attempt stopped before the import and is resumed, and anything else is a known order.
  const bool placeholder = kit::IsPlaceholder(st->Status);
  if (!st->Status.empty() && !placeholder) return duplicate(e, st->Status, "order already in MySQL, re-ACK");
  if (st->Status.empty()) {
    // Asked only when the status is blank. An archived order would otherwise look new and be
    // imported a second time.
    auto archived = store_.ODOrderArchived(ctx_, platform_, acct_, order);
    if (!archived) {
      log_.Warn("falha ao consultar arquivo do pedido",
                {{"order_id", order}, {"err", archived.error()}, {"code", "OD_ORDER_STATUS_LOOKUP_FAIL"}});
      return false;
    }
    if (*archived) {
      log_.Info("pedido já arquivado — re-ACK CREATED", {{"order_id", order}, {"event_id", e.EventID}});
      k_.Audit(order, "event_duplicate", ports::kAuditInternal, "order already archived, re-ACK");
      (void)ack(e, "CREATED");
      return true;
    }
  }

  // Set by the step below when it acknowledges an order itself. It tells a settled order from a
  // failed one when no document comes back.
  bool acked = false;
  auto f = k_.FetchArchiveParse(
      order,
      kit::IngestSteps::FetchSteps{
          .fetch = [&] { return client_.FetchOrderJSON(ctx_, order); },
          // What is archived, parsed and stored is the document with its private fields opened.
          .prepare = [&](std::string body) { return client_.DecryptPrivateData(ctx_, body); },
          .parse = [&](std::string_view raw) { return ParseOrder(platform_, raw); },
          .discard = [&](const std::string& raw, const domain::ParsedOrder& o) {
            if (indoorSemVinculo(platform_, o.Header)) {
              const auto [place, tab] = indoorLocalRaw(raw);
              log_.Warn("INDOOR sem vínculo de mesa/comanda",
                        {{"order_id", order}, {"place", place}, {"tab", tab}, {"code", "OD_INDOOR_SEM_VINCULO"}});
            }
            // Never discards: the step is used only to look at the parsed order and warn, so an
            // indoor order without table or tab is still imported.
            return false;
          },
          .created_text = createdText,
          .ack = [&] { return ack(e, "CREATED").has_value(); }},
      &acked);
  // A too-old order was acknowledged and is settled; a failed step is not.
  if (!f) return acked;

  // Taken from the fetched document, not the polled event, as the order may have ended while its
  // CREATED event was waiting.
  const std::string last = core::ToUpper(core::TrimSpace(f->order.Header.LastEvent));
  // Same exemption as in dispatch: an order under negotiation is still alive and is imported
  // normally.
  if (last.find("CANCEL") != std::string::npos && !cancelEventIsNegotiation(last)) {
    return arriveEnded(e, *f, placeholder, Arrival::Cancelled);
  }
  if (const char l = eventToStatus(last); l == 'F' || l == 'T') {
    return arriveEnded(e, *f, placeholder, Arrival::Concluded);
  }

  // Nothing is acknowledged on failure; the placeholder, if written, lets the next delivery
  // resume.
  switch (placeAndImport(k_, e, *f, placeholder, /*quiet=*/false)) {
    case Outcome::Duplicate:
      // The status is left blank because the one read earlier predates the other pass that
      // finished the order.
      return duplicate(e, "", "order already in MySQL, re-ACK");
    case Outcome::Failed:
      return false;
    case Outcome::Done:
      break;
  }
  // Announced only after the import is done, so whoever hears of the order can find it stored.
  k_.Announce(ref(e), *f);
  // A failed acknowledgement is repaired by the next delivery, which meets a known order.
  k_.AckTimed(ref(e), [&] { return client_.Acknowledge(ctx_, e.EventID, order, "CREATED"); });
  // The lambda reads the status afresh when called, as `st` dates from before the import.
  k_.ReleaseOnArrival(order, [&] { return store_.ODGetOrderStatus(ctx_, platform_, acct_, order); });
  return true;
}

// The placeholder (unless one was met again) and the import. `quiet`: the arrival of an ended
// order, which writes no placeholder entries of its own.
Outcome Pass::placeAndImport(kit::IngestSteps& k, const Event& e, const Fetched& f, bool placeholder, bool quiet) {
  // Skipped only when an ended order already has its placeholder. A live order met again still
  // goes through the step, with the flag telling it so.
  if (!(placeholder && quiet)) {
    const Outcome placed = k.Placeholder(
        ref(e), placeholder,
        [&] { return store_.ODInsertPlaceholder(ctx_, platform_, acct_, e.OrderID, e.EventID); }, quiet);
    // A duplicate or a failure stops here, before the import can touch the order.
    if (placed != Outcome::Done) return placed;
  }
  const auto& o = f.order;
  // The raw document is stored in the same call as the header, lines and payments parsed from it.
  return k.Import(ref(e), [&] {
    return store_.ODApplyReceivedOrder(ctx_, platform_, acct_, e.OrderID, f.raw, o.Header, o.Lines, o.Payments);
  });
}

// A known order (stored, or finished by another pass meanwhile): acknowledged again.
bool Pass::duplicate(const Event& e, std::string_view current_status, std::string_view audit_info) {
  if (current_status.empty()) {
    log_.Info("pedido já existe — re-ACK CREATED", {{"order_id", e.OrderID}, {"event_id", e.EventID}});
  } else {
    log_.Info("pedido já existe — re-ACK CREATED",
              {{"order_id", e.OrderID}, {"event_id", e.EventID}, {"current_status", current_status}});
  }
  k_.Audit(e.OrderID, "event_duplicate", ports::kAuditInternal, std::string(audit_info));
  (void)ack(e, "CREATED");
  // True whatever the acknowledgement returned: the order is stored, and a repeated event would
  // end here again.
  return true;
}

// An order whose document says it already ended: stored complete, then set to its end, never
// announced nor released, so it never becomes a sale.
bool Pass::arriveEnded(const Event& e, const Fetched& f, bool placeholder, Arrival kind) {
  const std::string& order = e.OrderID;
  const bool concluded = kind == Arrival::Concluded;
  // A second set of steps, used just for the placeholder and import so their failure text names
  // the kind of ending. The audit entries below still go through k_.
  kit::IngestSteps k(ctx_, platform_, acct_, log_, kit::ServicesOf(deps_), concluded ? kConcludedTexts : kCancelledTexts);
  const auto& o = f.order;
  const Outcome out = placeAndImport(k, e, f, placeholder, /*quiet=*/true);
  if (out == Outcome::Duplicate) return duplicate(e, "", "order already in MySQL, re-ACK");
  if (out == Outcome::Failed) return false;

  if (concluded) {
    // From here on failures are only logged, because the order is already imported. Both
    // concluding statuses, 'F' and 'T', are stored as "F".
    if (auto r = store_.ODSetStatus(ctx_, platform_, acct_, order, "F"); !r) {
      log_.Warn("falha ao marcar concluído", {{"order_id", order}, {"err", r.error()}, {"code", "OD_STATUS_SYNC_FAIL"}});
    }
  } else if (auto r = store_.ODMarkCancelled(ctx_, platform_, acct_, order); !r) {
    log_.Warn("não marcou cancelado", {{"order_id", order}, {"err", r.error()}, {"code", "OD_CANCEL_MARK_FAIL"}});
  }
  const std::string& last = o.Header.LastEvent;
  // Keeps the platform's own wording, neither trimmed nor upper-cased as it was for the decision.
  if (auto r = store_.ODUpdateStatusIFood(ctx_, platform_, acct_, order, last); !r) {
    log_.Warn("falha ao atualizar STATUSIFOOD",
              {{"order_id", order}, {"err", r.error()}, {"code", "OD_MOVIMENTO_SYNC_FAIL"}});
  }
  log_.Info(concluded ? "pedido recebido já concluído — gravado sem importar"
                      : "pedido recebido já cancelado — gravado como cancelado sem importar",
            {{"order_id", order},
             {"display_id", o.Header.DisplayID},
             {"last_event", last},
             {"code", concluded ? "ORDER_CONCLUDED_ON_ARRIVAL" : "ORDER_CANCELLED_ON_ARRIVAL"}});
  ports::AuditEntry a =
      concluded ? k_.Entry(order, "order_concluded_on_arrival", ports::kAuditInternal,
                           fmt::format("já concluído ({}) na chegada, arquivado sem importar", last))
                : k_.Entry(order, "order_cancelled_on_arrival", ports::kAuditInternal,
                           fmt::format("já cancelado ({}) na chegada, gravado sem importar", last));
  a.StatusPara = concluded ? "F" : "R";
  k_.Log(std::move(a));
  // The last step, after every write. If it fails, the next delivery finds the stored order and is
  // handled as a duplicate.
  if (auto r = ack(e, "CREATED"); !r) {
    log_.Warn("ACK CREATED falhou", {{"order_id", order}, {"err", r.error()}, {"code", "OD_ACK_FAIL"}});
  }
  return true;
}

// The type sent is the caller's, not the event's own, so a blank one can go out as "UNKNOWN". The
// caller decides whether a failure matters.
core::Result<void> Pass::ack(const Event& e, std::string_view type) {
  return client_.Acknowledge(ctx_, e.EventID, e.OrderID, type);
}

// Builds short-lived steps with the caller's texts, because those of k_ are fixed at construction.
bool Pass::ackTimed(const Event& e, std::string_view type, const kit::IngestTexts& texts) {
  kit::IngestSteps k(ctx_, platform_, acct_, log_, kit::ServicesOf(deps_), texts);
  return k.AckTimed(ref(e), [&] { return client_.Acknowledge(ctx_, e.EventID, e.OrderID, type); });
}

}  // namespace detail

Worker::Worker(std::shared_ptr<Client> client, std::string id_conta, IngestDeps deps)
    : client_(std::move(client)), id_conta_(std::move(id_conta)), deps_(std::move(deps)) {}

// An idle loop can call this again and again, so the message is guarded by First. The hint names
// the fields to fill in, such as "client_id e client_secret".
void Worker::warnNotReadyOnce() {
  if (!not_ready_once_.First()) return;
  const Spec spec = client_->Spec();
  logging::WithComponent("opendelivery")
      .Info("credenciais incompletas — polling ocioso; configure " + requiredCredsHint(spec),
            {{"code", "OD_CREDENTIALS_INCOMPLETE"}, {"platform", spec.Code}, {"idconta", id_conta_}});
}

// The pass is built on the context RunPass hands over, not the outer one, and keeps nothing from
// one run to the next.
void Worker::runOnce(const core::Context& ctx) {
  kit::RunPass(ctx, [&](const core::Context& pctx) { detail::Pass(pctx, *client_, id_conta_, deps_).Run(); });
}

// Does nothing without a client or a store. Unlike the loop, it installs no readiness hook.
void Worker::IngestOnce(const core::Context& ctx) {
  if (!client_ || !deps_.Store) return;
  runOnce(ctx);
}

void Worker::RunIngestLoop(const core::Context& ctx) {
  if (!client_ || !deps_.Store) return;
  auto loop = kit::ClientPollLoop(
      *client_, logging::WithComponent("opendelivery").With({{"platform", client_->Spec().Code}}), deps_.Clock);
  // Both hooks refer to this worker, so it must stay alive until RunPollLoop returns.
  loop.not_ready = [&] { warnNotReadyOnce(); };
  loop.pass = [&](const core::Context& c) { runOnce(c); };
  kit::RunPollLoop(ctx, loop);
}

}  // namespace quintaro::opendelivery
