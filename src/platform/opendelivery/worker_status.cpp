// The status follow-up: the platform's cancellations and status reports applied to the stored
// order (the decision itself is platform/kit/follow_up.hpp with Open Delivery's table).
#include <fmt/format.h>

#include "core/utf8.hpp"
#include "platform/opendelivery/follow_up.hpp"
#include "platform/opendelivery/worker_pass.hpp"

namespace quintaro::opendelivery::detail {

namespace {

constexpr kit::IngestTexts WithAckTexts(kit::IngestTexts t, std::string_view fail_log, std::string_view fail_info,
                                        std::string_view sent_info) {
  t.ack_fail_log = fail_log;
  t.ack_fail_info = fail_info;
  t.ack_sent_info = sent_info;
  return t;
}
constexpr kit::IngestTexts kCancelAck = WithAckTexts(kTexts, "ACK cancelamento falhou", "ACK CANCELLED failed: ",
                                                     "ACK CANCELLED sent, event_id=");

}  // namespace

bool Pass::handleCancelledEvent(const Event& e) {
  const std::string& order = e.OrderID;
  if (!cancellationPollEventIsRealCancel(e.EventType)) {
    log_.Warn("evento de cancelamento ignorado — tipo não confirmado",
              {{"order_id", order}, {"event_type", e.EventType}, {"code", "OD_CANCEL_EVENT_UNCONFIRMED"}});
    return false;
  }
  auto changed = store_.ODMarkCancelled(ctx_, platform_, acct_, order);
  if (!changed) {
    log_.Warn("não marcou cancelado", {{"order_id", order}, {"err", changed.error()}, {"code", "OD_CANCEL_MARK_FAIL"}});
    return false;
  }
  if (*changed) {
    log_.Info("cancelamento gravado", {{"order_id", order}});
    ports::AuditEntry a = k_.Entry(order, "platform_status", ports::kAuditResponse, "CANCELLED event from platform");
    a.StatusPara = "R";
    k_.Log(std::move(a));
  }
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

  syncStatusFromEvent(order, type);
  if (auto r = store_.ODUpdateStatusIFood(ctx_, platform_, acct_, order, type); !r) {
    log_.Warn("falha ao atualizar STATUSIFOOD",
              {{"order_id", order}, {"platform_status", type}, {"err", r.error()}, {"code", "OD_MOVIMENTO_SYNC_FAIL"}});
  }
  const std::string fail_info = fmt::format("ACK {} failed: ", type);
  const std::string sent_info = fmt::format("ACK {} sent, event_id=", type);
  ackTimed(e, type, WithAckTexts(kTexts, "ACK de evento de status falhou", fail_info, sent_info));
  return true;
}

void Pass::syncStatusFromEvent(std::string_view order, const std::string& type) {
  if (eventToStatus(type) == '\0') return;
  auto st = store_.ODGetOrderStatus(ctx_, platform_, acct_, order);
  if (!st) {
    log_.Warn("falha ao consultar status atual",
              {{"order_id", order}, {"err", st.error()}, {"code", "OD_ORDER_STATUS_LOOKUP_FAIL"}});
    return;
  }
  const std::string from = core::ToUpper(core::TrimSpace(st->Status));
  const bool auto_accept = deps_.AutoAccept && deps_.AutoAccept();
  const kit::FollowUp d = kit::DecideFollowUp(kFollowUp, st->Status, type, auto_accept);
  switch (d.action) {
    case kit::FollowUpAction::None:
      return;
    case kit::FollowUpAction::Release:
      return release(order, *st);
    case kit::FollowUpAction::ConcludeBeforeImport:
      return concludeBeforeImport(order, from, type);
    case kit::FollowUpAction::Raise:
      break;
  }
  const std::string to(1, d.letter);
  auto changed = store_.ODSetStatus(ctx_, platform_, acct_, order, to);
  if (!changed) {
    log_.Warn("falha ao sincronizar status a partir do evento", {{"order_id", order},
                                                                 {"from_status", from},
                                                                 {"to_status", to},
                                                                 {"err", changed.error()},
                                                                 {"code", "OD_STATUS_SYNC_FAIL"}});
    return;
  }
  if (!*changed) return;
  log_.Info("status sincronizado a partir do evento da plataforma",
            {{"order_id", order}, {"event_type", type}, {"from_status", from}, {"to_status", to}});
  ports::AuditEntry a = k_.Entry(order, "status_change", ports::kAuditInternal,
                                 fmt::format("synced from platform event {}", type));
  a.StatusDe = from;
  a.StatusPara = to;
  k_.Log(std::move(a));

  if (!deps_.MovSync || d.sale == '\0') return;
  const std::string sale(1, d.sale);
  auto synced = deps_.MovSync->SetMovimentoStatusIFoodByCODPedido(ctx_, order, sale);
  if (!synced) {
    log_.Warn("falha ao atualizar movimento.STATUSIFOOD",
              {{"order_id", order}, {"platform_status", sale}, {"err", synced.error()}, {"code", "OD_MOVIMENTO_SYNC_FAIL"}});
    k_.Audit(order, "movimento_sync", ports::kAuditError, "movimento update failed: " + synced.error().message());
  } else if (*synced) {
    log_.Info("movimento.STATUSIFOOD atualizado a partir do evento da plataforma",
              {{"order_id", order}, {"platform_status", sale}});
    k_.Audit(order, "movimento_sync", ports::kAuditInternal, fmt::format("movimento.STATUSIFOOD={} (from {})", sale, type));
  }
}

// The platform confirmed an order still pending, with automatic acceptance on.
void Pass::release(std::string_view order, const ports::OrderStatusRef& st) {
  if (!deps_.Importer || st.COD <= 0) return;
  log_.Info("auto-import ERP disparado por CONFIRMED da plataforma",
            {{"order_id", order}, {"cod", st.COD}, {"current_status", st.Status}});
  k_.Audit(order, "auto_import", ports::kAuditInternal, "platform CONFIRMED -> triggering ERP import");
  if (auto r = deps_.Importer->RequestERPImport(ctx_, st.COD); !r) {
    log_.Warn("auto-import ERP falhou",
              {{"order_id", order}, {"cod", st.COD}, {"err", r.error()}, {"code", "OD_AUTO_IMPORT_FAIL"}});
    k_.Audit(order, "auto_import", ports::kAuditError, "ERP import failed: " + r.error().message());
  }
}

// Dispatched or finished on the platform before the ERP took it: the order ends without a sale.
void Pass::concludeBeforeImport(std::string_view order, std::string_view from, const std::string& type) {
  auto changed = store_.ODSetStatus(ctx_, platform_, acct_, order, "F");
  if (!changed) {
    log_.Warn("falha ao marcar concluído antes do import",
              {{"order_id", order}, {"from_status", from}, {"err", changed.error()}, {"code", "OD_STATUS_SYNC_FAIL"}});
    return;
  }
  if (!*changed) return;
  log_.Info("pedido despachado ou concluído na plataforma antes do import — fica sem venda",
            {{"order_id", order},
             {"event_type", type},
             {"from_status", from},
             {"to_status", "F"},
             {"code", "ORDER_CONCLUDED_BEFORE_IMPORT"}});
  ports::AuditEntry a = k_.Entry(order, "order_concluded_before_import", ports::kAuditInternal,
                                 fmt::format("{} antes do import do Tavelo, concluído sem venda", type));
  a.StatusDe = std::string(from);
  a.StatusPara = "F";
  k_.Log(std::move(a));
}

}  // namespace quintaro::opendelivery::detail
