// What a pass does to an order already stored: a cancellation, the automatic acceptance after an
// intake, and the platform's status applied by the shared follow-up rule with this platform's table.
#include "platform/deliverydireto/status.hpp"
#include "platform/kit/accept_on_platform.hpp"
#include "platform/kit/follow_up_step.hpp"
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

// Accepted on the platform while still pending here: released to the ERP, whatever the switch.
// The table concludes nothing, so the conclusion's texts stay empty.
constexpr kit::FollowUpTexts kFollowUpTexts{
    .raise_fail_log = "gravação de status falhou",
    .raise_fail_code = "DD_SET_STATUS_FAIL",
    .raise_fail_fields = kit::LetterFields::FromTo,
    .raised_log = "status sincronizado da plataforma",
    .raised_code = "DD_STATUS_SYNCED",
    .raised_info = "synced from DD {}",
    .audit_unchanged = false,
    .sale_fail_log = "atualização de movimento.STATUSIFOOD falhou",
    .sale_fail_code = "DD_MOVIMENTO_SYNC_FAIL",
    .sale_fail_names_status = true,
    .sale_fail_audited = true,
    .sale_log = "",
    .sale_info = "movimento.STATUSIFOOD={} (from DD {})",
    .conclude_fail_log = "",
    .conclude_fail_code = "",
    .conclude_fail_fields = kit::LetterFields::None,
    .concluded_log = "",
    .concluded_info = "",
    .release_log = "auto-import ERP disparado por APPROVED da plataforma",
    .release_code = "DD_AUTO_IMPORT_TRIGGERED",
    .release_names_status = false,
    .release_info = "DD APPROVED -> triggering ERP import",
    .import_fail_log = "auto-import ERP falhou",
    .import_fail_code = "DD_AUTO_IMPORT_FAIL",
    .import_fail_info = "ERP import failed: ",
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
  k_.AuditCancelled(order, "cancelado via DD " + status);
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
  kit::CarryOutFollowUp(k_, kFollowUpTexts, d, order, *st, {.text = status, .attrs = {{"platform_status", status}}},
                        {.importer = deps_.Importer.get(),
                         .movimento = deps_.MovSync.get(),
                         .set_status = [&](std::string_view to) { return store_.DDSetStatus(ctx_, acct_, order, to); }});
}

}  // namespace quintaro::deliverydireto::detail
