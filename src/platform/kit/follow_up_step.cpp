/*
 * Turns a decided follow-up into writes, log lines and audit entries. A release goes to the
 * importer and leaves the letter alone; a raise and a conclusion share one path: write the letter,
 * stop on failure or on no change, log, audit. The sale's status comes last and after a raise
 * only, so a letter that failed to be written never reaches the sale. Failed writes are reported
 * in the log, some in the audit too, and not to the caller, since nothing is returned.
 */
#include "platform/kit/follow_up_step.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/utf8.hpp"

namespace quintaro::kit {

namespace {

using Attrs = std::vector<logging::Attr>;

void with_code(Attrs& attrs, std::string_view code) {
  if (!code.empty()) attrs.emplace_back("code", code);
}

// The stored letter is named for both From and FromTo, the new one only for FromTo; the order and
// the cause are in the warning whatever the family chooses.
void write_failed(const IngestSteps& k, std::string_view msg, std::string_view code, LetterFields fields,
                  std::string_view order, std::string_view from, std::string_view to, const core::Error& err) {
  Attrs attrs{{"order_id", order}};
  if (fields != LetterFields::None) attrs.emplace_back("from_status", from);
  if (fields == LetterFields::FromTo) attrs.emplace_back("to_status", to);
  attrs.emplace_back("err", err);
  with_code(attrs, code);
  k.logger().Log(logging::Level::Warn, msg, attrs);
}

void release(IngestSteps& k, const FollowUpTexts& t, std::string_view order, const ports::OrderStatusRef& st,
             ports::OrderImporter* importer) {
  // Without an importer or a positive COD there is nothing to request, and no log or audit claims
  // a release.
  if (!importer || st.COD <= 0) return;
  if (!t.release_log.empty()) {
    Attrs attrs{{"order_id", order}, {"cod", st.COD}};
    if (t.release_names_status) attrs.emplace_back("current_status", st.Status);
    with_code(attrs, t.release_code);
    k.logger().Log(logging::Level::Info, t.release_log, attrs);
  }
  // Audited before the request, so a failed import leaves two entries: the release, then the error
  // with its cause.
  k.Audit(order, "auto_import", ports::kAuditInternal, std::string(t.release_info));
  if (auto r = importer->RequestERPImport(k.ctx(), st.COD); !r) {
    Attrs attrs{{"order_id", order}, {"cod", st.COD}, {"err", r.error()}};
    with_code(attrs, t.import_fail_code);
    k.logger().Log(logging::Level::Warn, t.import_fail_log, attrs);
    k.Audit(order, "auto_import", ports::kAuditError, std::string(t.import_fail_info) + r.error().message());
  }
}

void sale_status(IngestSteps& k, const FollowUpTexts& t, std::string_view order, char sale_letter,
                 const FollowUpReport& report, ports::MovimentoWriter* movimento) {
  if (!movimento || sale_letter == '\0') return;
  const std::string sale(1, sale_letter);
  auto synced = movimento->SetMovimentoStatusIFoodByCODPedido(k.ctx(), order, sale);
  if (!synced) {
    Attrs attrs{{"order_id", order}};
    if (t.sale_fail_names_status) attrs.emplace_back("platform_status", sale);
    attrs.emplace_back("err", synced.error());
    with_code(attrs, t.sale_fail_code);
    k.logger().Log(logging::Level::Warn, t.sale_fail_log, attrs);
    if (t.sale_fail_audited) {
      k.Audit(order, "movimento_sync", ports::kAuditError, "movimento update failed: " + synced.error().message());
    }
    return;
  }
  // A successful write that reports false ends quietly: no line or entry claims a change.
  if (!*synced) return;
  if (!t.sale_log.empty()) k.logger().Info(t.sale_log, {{"order_id", order}, {"platform_status", sale}});
  if (!t.sale_info.empty()) {
    k.Audit(order, "movimento_sync", ports::kAuditInternal, fmt::format(fmt::runtime(t.sale_info), sale, report.text));
  }
}

}  // namespace

void CarryOutFollowUp(IngestSteps& k, const FollowUpTexts& t, const FollowUp& d, std::string_view order,
                      const ports::OrderStatusRef& st, const FollowUpReport& report, const FollowUpServices& s) {
  switch (d.action) {
    case FollowUpAction::None:
      return;
    case FollowUpAction::Release:
      return release(k, t, order, st, s.importer);
    case FollowUpAction::ConcludeBeforeImport:
      // An empty text switches the whole conclusion off, before the letter is written, and not
      // just its audit entry.
      if (t.concluded_info.empty()) return;
      break;
    case FollowUpAction::Raise:
      break;
  }
  const bool concluded = d.action == FollowUpAction::ConcludeBeforeImport;
  const std::string from = core::ToUpper(core::TrimSpace(st.Status));
  const std::string to(1, d.letter);
  auto changed = s.set_status(to);
  if (!changed) {
    if (concluded) {
      write_failed(k, t.conclude_fail_log, t.conclude_fail_code, t.conclude_fail_fields, order, from, to,
                   changed.error());
    } else {
      write_failed(k, t.raise_fail_log, t.raise_fail_code, t.raise_fail_fields, order, from, to, changed.error());
    }
    return;
  }
  // With audit_unchanged set, a write that changed nothing goes on through the log, the audit and,
  // for a raise, the sale's status.
  if (!*changed && !t.audit_unchanged) return;

  const std::string_view log = concluded ? t.concluded_log : t.raised_log;
  if (!log.empty()) {
    Attrs attrs{{"order_id", order}};
    attrs.insert(attrs.end(), report.attrs.begin(), report.attrs.end());
    attrs.emplace_back("from_status", from);
    attrs.emplace_back("to_status", to);
    with_code(attrs, concluded ? std::string_view("ORDER_CONCLUDED_BEFORE_IMPORT") : t.raised_code);
    k.logger().Log(logging::Level::Info, log, attrs);
  }
  ports::AuditEntry a =
      concluded ? k.Entry(order, "order_concluded_before_import", ports::kAuditInternal,
                          fmt::format(fmt::runtime(t.concluded_info), report.text))
                : k.Entry(order, "status_change", ports::kAuditInternal, fmt::format(fmt::runtime(t.raised_info), report.text));
  a.StatusDe = from;
  a.StatusPara = to;
  k.Log(std::move(a));

  // Tested on the action and not on d.sale, so a conclusion writes no sale status even when the
  // decision carries a letter for one.
  if (!concluded) sale_status(k, t, order, d.sale, report, s.movimento);
}

}  // namespace quintaro::kit
