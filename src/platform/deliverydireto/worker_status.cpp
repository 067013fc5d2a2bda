// What a pass does to an order already stored: a cancellation, the automatic acceptance after an
// intake, and the platform's status applied by the shared follow-up rule with this platform's table.
#include <fmt/format.h>

#include "core/utf8.hpp"
#include "platform/deliverydireto/status.hpp"
#include "platform/kit/accept_on_platform.hpp"
#include "platform/deliverydireto/worker_pass.hpp"

namespace quintaro::deliverydireto::detail {

namespace {

// A refused confirmation never means a cancellation here: the listing reports those itself.
constexpr kit::AcceptFamily kAccept{
    .texts =
        {
            .status_read_fail_code = "DD_STATUS_LOOKUP_FAIL",
            .mark_cancelled_fail_code = "",
            .confirm_fail_code = "DD_AUTO_IMPORT_FAIL",
            .status_changed_code = "DD_AUTO_IMPORT_FAIL",
            .statusifood_fail_code = "DD_SET_STATUS_FAIL",
            .import_fail_code = "DD_AUTO_IMPORT_FAIL",
            .cancelled_info = "",
            .released_info = "DD auto-accept: confirmado -> import",
        },
    .rule = {},
};

}  // namespace

// The mark runs on every pass the platform lists the order; only a change is logged and audited,
// or each listed cancellation would add an entry every pass for two days.
void Pass::markCancelled(const std::string& order, const std::string& status) {
  auto changed = store_.DDMarkCancelled(ctx_, acct_, order);
  if (!changed) {
    log_.Warn("marcação de cancelamento falhou",
              {{"order_id", order}, {"err", changed.error()}, {"code", "DD_MARK_CANCELLED_FAIL"}});
    return;
  }
  if (!*changed) return;
  log_.Info("pedido cancelado", {{"order_id", order}, {"platform_status", status}, {"code", "DD_ORDER_CANCELLED"}});
  ports::AuditEntry a = k_.Entry(order, "platform_status", ports::kAuditResponse, "cancelado via DD " + status);
  a.StatusPara = "R";
  k_.Log(std::move(a));
}

void Pass::maybeAutoAccept(const std::string& order) {
  kit::AcceptOnArrival(
      k_, kit::ServicesOf(deps_), order, kAccept,
      kit::AcceptCalls{
          .lookup = [&] { return store_.DDGetOrderStatus(ctx_, acct_, order); },
          .accept = [&] { return client_.UpdateOrderStatus(ctx_, order, "APPROVED"); },
          .refusal = nullptr,
          .mark_cancelled = nullptr,
          .confirmed = [&] { return store_.DDUpdateStatusIFood(ctx_, acct_, order, "CONFIRMED"); },
      });
}

void Pass::syncStatusFromPlatform(const std::string& order, const std::string& status) {
  if (mapDDStatus(status) == '\0') return;
  auto st = store_.DDGetOrderStatus(ctx_, acct_, order);
  if (!st) {
    log_.Warn("lookup de status falhou", {{"order_id", order}, {"err", st.error()}, {"code", "DD_STATUS_LOOKUP_FAIL"}});
    return;
  }
  const bool auto_accept = deps_.AutoAccept && deps_.AutoAccept();
  const kit::FollowUp d = kit::DecideFollowUp(kFollowUp, st->Status, status, auto_accept);
  switch (d.action) {
    case kit::FollowUpAction::None:
    case kit::FollowUpAction::ConcludeBeforeImport:  // not in this platform's table
      return;
    case kit::FollowUpAction::Release:
      return release(order, *st);
    case kit::FollowUpAction::Raise:
      break;
  }
  const std::string from = core::ToUpper(core::TrimSpace(st->Status));
  const std::string to(1, d.letter);
  auto changed = store_.DDSetStatus(ctx_, acct_, order, to);
  if (!changed) {
    log_.Warn("gravação de status falhou", {{"order_id", order},
                                            {"from_status", from},
                                            {"to_status", to},
                                            {"err", changed.error()},
                                            {"code", "DD_SET_STATUS_FAIL"}});
    return;
  }
  if (!*changed) return;
  log_.Info("status sincronizado da plataforma", {{"order_id", order},
                                                  {"platform_status", status},
                                                  {"from_status", from},
                                                  {"to_status", to},
                                                  {"code", "DD_STATUS_SYNCED"}});
  ports::AuditEntry a = k_.Entry(order, "status_change", ports::kAuditInternal, "synced from DD " + status);
  a.StatusDe = from;
  a.StatusPara = to;
  k_.Log(std::move(a));

  if (!deps_.MovSync || d.sale == '\0') return;
  const std::string sale(1, d.sale);
  auto synced = deps_.MovSync->SetMovimentoStatusIFoodByCODPedido(ctx_, order, sale);
  if (!synced) {
    log_.Warn("atualização de movimento.STATUSIFOOD falhou",
              {{"order_id", order}, {"platform_status", sale}, {"err", synced.error()}, {"code", "DD_MOVIMENTO_SYNC_FAIL"}});
    k_.Audit(order, "movimento_sync", ports::kAuditError, "movimento update failed: " + synced.error().message());
  } else if (*synced) {
    k_.Audit(order, "movimento_sync", ports::kAuditInternal,
             fmt::format("movimento.STATUSIFOOD={} (from DD {})", sale, status));
  }
}

// Accepted on the platform while still pending here: released to the ERP, whatever the switch.
void Pass::release(const std::string& order, const ports::OrderStatusRef& st) {
  if (!deps_.Importer || st.COD <= 0) return;
  log_.Info("auto-import ERP disparado por APPROVED da plataforma",
            {{"order_id", order}, {"cod", st.COD}, {"code", "DD_AUTO_IMPORT_TRIGGERED"}});
  k_.Audit(order, "auto_import", ports::kAuditInternal, "DD APPROVED -> triggering ERP import");
  if (auto r = deps_.Importer->RequestERPImport(ctx_, st.COD); !r) {
    log_.Warn("auto-import ERP falhou",
              {{"order_id", order}, {"cod", st.COD}, {"err", r.error()}, {"code", "DD_AUTO_IMPORT_FAIL"}});
    k_.Audit(order, "auto_import", ports::kAuditError, "ERP import failed: " + r.error().message());
  }
}

}  // namespace quintaro::deliverydireto::detail
