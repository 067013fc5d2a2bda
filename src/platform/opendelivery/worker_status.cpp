// The status follow-up: the platform's cancellations and status reports applied to the stored
// order (the decision itself is platform/kit/follow_up.hpp with Open Delivery's table).
#include <fmt/format.h>

#include "platform/kit/follow_up_step.hpp"
#include "platform/opendelivery/follow_up.hpp"
#include "platform/opendelivery/worker_pass.hpp"

namespace quintaro::opendelivery::detail {

namespace {

// Works on a copy of the texts and replaces just the three for acknowledgements, so codes such as
// OD_ACK_FAIL stay shared. The result holds views: the strings passed in must live as long as it
// is used.
constexpr kit::IngestTexts WithAckTexts(kit::IngestTexts t, std::string_view fail_log, std::string_view fail_info,
                                        std::string_view sent_info) {
  t.ack_fail_log = fail_log;
  t.ack_fail_info = fail_info;
  t.ack_sent_info = sent_info;
  return t;
}
constexpr kit::IngestTexts kCancelAck = WithAckTexts(kTexts, "ACK cancelamento falhou", "ACK CANCELLED failed: ",
                                                     "ACK CANCELLED sent, event_id=");

// A confirmation releases a pending order; dispatch and ending reports conclude a pending or
// approved one without a sale.
constexpr kit::FollowUpTexts kFollowUpTexts{
    .raise_fail_log = "falha ao sincronizar status a partir do evento",
    .raise_fail_code = "OD_STATUS_SYNC_FAIL",
    .raise_fail_fields = kit::LetterFields::FromTo,
    .raised_log = "status sincronizado a partir do evento da plataforma",
    .raised_code = "",
    .raised_info = "synced from platform event {}",
    .audit_unchanged = false,
    .sale_fail_log = "falha ao atualizar movimento.STATUSIFOOD",
    .sale_fail_code = "OD_MOVIMENTO_SYNC_FAIL",
    .sale_fail_names_status = true,
    .sale_fail_audited = true,
    .sale_log = "movimento.STATUSIFOOD atualizado a partir do evento da plataforma",
    .sale_info = "movimento.STATUSIFOOD={} (from {})",
    .conclude_fail_log = "falha ao marcar concluído antes do import",
    .conclude_fail_code = "OD_STATUS_SYNC_FAIL",
    .conclude_fail_fields = kit::LetterFields::From,
    .concluded_log = "pedido despachado ou concluído na plataforma antes do import — fica sem venda",
    .concluded_info = "{} antes do import do Tavelo, concluído sem venda",
    .release_log = "auto-import ERP disparado por CONFIRMED da plataforma",
    .release_code = "",
    .release_names_status = true,
    .release_info = "platform CONFIRMED -> triggering ERP import",
    .import_fail_log = "auto-import ERP falhou",
    .import_fail_code = "OD_AUTO_IMPORT_FAIL",
    .import_fail_info = "ERP import failed: ",
};

}  // namespace

// Returns false, which leaves the event on the platform, when the type is not a confirmed
// cancellation or the store write fails. After a successful write it returns true even if the
// acknowledgement is lost: the event then comes back and finds nothing to change.
bool Pass::handleCancelledEvent(const Event& e) {
  const std::string& order = e.OrderID;
  if (!cancellationPollEventIsRealCancel(e.EventType)) {
    log_.Warn("evento de cancelamento ignorado — tipo não confirmado",
              {{"order_id", order}, {"event_type", e.EventType}, {"code", "OD_CANCEL_EVENT_UNCONFIRMED"}});
    return false;
  }
  // Three outcomes: an error, true when the row was changed, and false when there was nothing to
  // change, as for an order already cancelled or one without a row. False is still a settled end
  // and gets acknowledged.
  auto changed = store_.ODMarkCancelled(ctx_, platform_, acct_, order);
  if (!changed) {
    log_.Warn("não marcou cancelado", {{"order_id", order}, {"err", changed.error()}, {"code", "OD_CANCEL_MARK_FAIL"}});
    return false;
  }
  // Auditing only a real change keeps a repeated event from recording the same cancellation twice.
  if (*changed) {
    log_.Info("cancelamento gravado", {{"order_id", order}});
    k_.AuditCancelled(order, "CANCELLED event from platform");
  }
  // Must stay behind the store write. Acknowledged first, a cancellation whose write then failed
  // would not be delivered again.
  ackTimed(e, "CANCELLED", kCancelAck);
  return true;
}

// Acknowledged whatever happens to the store: the platform's next report repeats a step still due.
bool Pass::handleStatusEvent(const Event& e, const std::string& type) {
  const std::string& order = e.OrderID;
  log_.Info("evento de status da plataforma recebido",
            {{"event_type", type}, {"order_id", order}, {"event_id", e.EventID}});
  ports::AuditEntry a =
      k_.Entry(order, "platform_status", ports::kAuditResponse, fmt::format("{} event, event_id={}", type, e.EventID));
  a.StatusPara = type;
  k_.Log(std::move(a));

  // The status letter and the platform's text are written separately, so the text is kept even
  // where the letter must not move: DELIVERED on an order at "R" leaves "R" and stores DELIVERED.
  syncStatusFromEvent(order, type);
  if (auto r = store_.ODUpdateStatusIFood(ctx_, platform_, acct_, order, type); !r) {
    log_.Warn("falha ao atualizar STATUSIFOOD",
              {{"order_id", order}, {"platform_status", type}, {"err", r.error()}, {"code", "OD_MOVIMENTO_SYNC_FAIL"}});
  }
  // Both texts are named locals because WithAckTexts keeps views of them, and they have to outlive
  // the ackTimed call.
  const std::string fail_info = fmt::format("ACK {} failed: ", type);
  const std::string sent_info = fmt::format("ACK {} sent, event_id=", type);
  ackTimed(e, type, WithAckTexts(kTexts, "ACK de evento de status falhou", fail_info, sent_info));
  return true;
}

// Reads the stored letter, lets the decision table choose a step and carries it out. Failures are
// logged and not returned, since the caller acknowledges the event either way.
void Pass::syncStatusFromEvent(std::string_view order, const std::string& type) {
  // A type without a status letter has no step to decide, so the store is not asked.
  if (eventToStatus(type) == '\0') return;
  auto st = store_.ODGetOrderStatus(ctx_, platform_, acct_, order);
  if (!st) {
    log_.Warn("falha ao consultar status atual",
              {{"order_id", order}, {"err", st.error()}, {"code", "OD_ORDER_STATUS_LOOKUP_FAIL"}});
    return;
  }
  // An unset callback counts as automatic acceptance off. It is asked for each event, so a changed
  // switch applies from the next one.
  const bool auto_accept = deps_.AutoAccept && deps_.AutoAccept();
  const kit::FollowUp d = kit::DecideFollowUp(kFollowUp, st->Status, type, auto_accept);
  // For DISPATCHED, an order at "I" moves to "T" and its sale is updated, while one at "A" is
  // concluded as "F" without a sale. The importer and the sale writer are passed as plain pointers
  // that deps_ keeps owning; the sale writer may be null. The lambda captures by reference and is
  // valid for this call alone.
  kit::CarryOutFollowUp(k_, kFollowUpTexts, d, order, *st, {.text = type, .attrs = {{"event_type", type}}},
                        {.importer = deps_.Importer.get(),
                         .movimento = deps_.MovSync.get(),
                         .set_status = [&](std::string_view to) {
                           return store_.ODSetStatus(ctx_, platform_, acct_, order, to);
                         }});
}

}  // namespace quintaro::opendelivery::detail
