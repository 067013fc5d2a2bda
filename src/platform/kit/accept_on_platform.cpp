/*
 * Takes one order from its first status read to the ERP release, leaving at the first step that
 * settles its fate. The stored status is read on both sides of the platform call, because that
 * call takes time in which the order can change. Failures end in a log line, and those of the
 * confirmation and the import also in the audit, since the caller gets no result back.
 */
#include "platform/kit/accept_on_platform.hpp"

#include <algorithm>
#include <vector>

#include "core/utf8.hpp"
#include "platform/kit/action_error.hpp"

namespace quintaro::kit {

namespace {

// Spaces and case don't count, so a stored " p " is as pending as "P".
bool is_pending(std::string_view status) { return core::EqualFold(core::TrimSpace(status), "P"); }

void warn(const IngestSteps& k, std::string_view msg, std::vector<logging::Attr> attrs, std::string_view code) {
  if (!code.empty()) attrs.emplace_back("code", code);
  k.logger().Log(logging::Level::Warn, msg, attrs);
}

}  // namespace

// With the needle "cancel", a 409 saying "Pedido CANCELADO" matches, while a 500 with the same
// text does not, nor does a 429 listed in `kept`. Only the body is lower-cased, so the needle must
// be lower case already. The empty needle is ruled out first because it would be found in every
// body.
bool MeansCancelled(const CancelledRefusal& rule, const Refusal& r) {
  if (rule.needle.empty() || r.status < 400 || r.status > 499) return false;
  if (std::ranges::find(rule.kept, r.status) != rule.kept.end()) return false;
  return core::ToLower(r.body).find(rule.needle) != std::string::npos;
}

std::optional<Refusal> RefusalOfAction(const core::Error& err) {
  auto a = AsActionError(err);
  if (!a) return std::nullopt;
  return Refusal{a->Status, a->Body};
}

void AcceptOnArrival(IngestSteps& k, const IngestServices& s, std::string_view order_id, const AcceptFamily& family,
                     const AcceptCalls& calls) {
  const AcceptTexts& t = family.texts;
  if (!s.Importer || !s.AutoAccept) return;
  if (!s.AutoAccept()) {
    k.logger().Debug("auto-accept pulado: aceite automático desligado", {{"order_id", order_id}});
    return;
  }
  auto st = calls.lookup();
  if (!st) {
    warn(k, "auto-accept: falha ao ler status", {{"order_id", order_id}, {"err", st.error()}}, t.status_read_fail_code);
    return;
  }
  // The intake stopped early, or the order moved on: nothing to take.
  if (!is_pending(st->Status)) return;

  if (auto r = calls.accept(); !r) {
    // Stays empty when there is no refusal reader or the failure is of another kind; the order
    // then takes the pending path below.
    std::optional<Refusal> refusal;
    if (calls.refusal) refusal = calls.refusal(r.error());
    if (refusal && calls.mark_cancelled && MeansCancelled(family.rule, *refusal)) {
      // Only a failed write stops here, before the audit entry, so the audit doesn't report a
      // cancellation that was not stored.
      if (auto m = calls.mark_cancelled(); !m) {
        warn(k, "auto-accept: falha ao marcar cancelado", {{"order_id", order_id}, {"err", m.error()}},
             t.mark_cancelled_fail_code);
        return;
      }
      k.logger().Info("auto-accept: pedido já cancelado na plataforma, não importado", {{"order_id", order_id}});
      k.AuditCancelled(order_id, std::string(t.cancelled_info));
      return;
    }
    warn(k, "auto-accept: confirmação falhou, pedido segue pendente", {{"order_id", order_id}, {"err", r.error()}},
         t.confirm_fail_code);
    k.Audit(order_id, "confirm", ports::kAuditError, "auto-accept confirm failed: " + r.error().message());
    return;
  }

  // The operator may have accepted (or the order been cancelled) while the platform answered.
  auto again = calls.lookup();
  // A failed read, a COD below 1 or a status other than "P" all end the run without an import,
  // even though the platform has already accepted.
  if (!again || again->COD < 1 || !is_pending(again->Status)) {
    warn(k, "auto-accept: status mudou após confirmar, import abortado",
         {{"order_id", order_id}, {"status", again ? again->Status : std::string()}}, t.status_changed_code);
    return;
  }
  // A failure is logged but does not return: the platform has taken the order by now, so the
  // import must still be tried.
  if (auto c = calls.confirmed(); !c) {
    warn(k, "auto-accept: falha ao gravar STATUSIFOOD", {{"order_id", order_id}, {"err", c.error()}},
         t.statusifood_fail_code);
  }
  const std::int64_t cod = again->COD;
  if (auto r = s.Importer->RequestERPImport(k.ctx(), cod); !r) {
    warn(k, "auto-accept: import ao ERP falhou", {{"order_id", order_id}, {"cod", cod}, {"err", r.error()}},
         t.import_fail_code);
    k.Audit(order_id, "auto_import", ports::kAuditError, "ERP import failed: " + r.error().message());
    return;
  }
  k.logger().Info("auto-accept: confirmado na plataforma e importado",
                  {{"order_id", order_id}, {"cod", cod}, {"code", "AUTO_ACCEPT_TRIGGERED"}});
  // Reached only once the import request has succeeded, so P to A is never logged for a failed
  // one.
  auto e = k.Entry(order_id, "auto_import", ports::kAuditInternal, std::string(t.released_info));
  e.StatusDe = "P";
  e.StatusPara = "A";
  k.Log(std::move(e));
}

}  // namespace quintaro::kit
