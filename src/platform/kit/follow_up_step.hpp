#pragma once
// Carrying out a follow-up decision (follow_up.hpp) on a stored order: the release to the ERP, the
// order concluded without a sale, or the letter raised with the ERP sale's platform status after
// it. The steps and their order are shared; what differs between the families (log texts and
// codes, which letters a warning names, the audit texts, which lines a family writes at all) is
// the family's texts.
//
// The raise and the conclusion: the letter's write (a failure is a warning and ends the step; a
// write that changed nothing ends it quietly unless the family audits it anyway), the INFO, the
// audit entry from the stored letter to the new one; after a raise only, the sale's status when
// the decision has one and a writer is given.
#include <functional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "logging/logger.hpp"
#include "platform/kit/follow_up.hpp"
#include "platform/kit/ingest.hpp"
#include "ports/movimento.hpp"
#include "ports/order_importer.hpp"
#include "ports/order_store_results.hpp"

namespace quintaro::kit {

// The letters a warning about a failed letter write names besides the order.
enum class LetterFields {
  None,
  From,    // "from_status"
  FromTo,  // "from_status", "to_status"
};

// The family's texts. A log text left empty: no such line; a code left empty: no "code" field.
// Audit texts are fmt patterns: `{}` stands for the report's text (the sale's status first in
// `sale_info`).
struct FollowUpTexts {
  // The raise.
  std::string_view raise_fail_log;  // WARN
  std::string_view raise_fail_code;
  LetterFields raise_fail_fields = LetterFields::FromTo;
  std::string_view raised_log;  // INFO
  std::string_view raised_code;
  std::string_view raised_info;  // audit "status_change"
  // A write that changed nothing is still logged and audited (the raise and the conclusion).
  bool audit_unchanged = false;

  // The ERP sale's platform status after a raise.
  std::string_view sale_fail_log;  // WARN
  std::string_view sale_fail_code;
  bool sale_fail_names_status = true;  // "platform_status" in that warning
  bool sale_fail_audited = true;       // audit "movimento_sync" ERR "movimento update failed: <cause>"
  std::string_view sale_log;           // INFO
  std::string_view sale_info;          // audit "movimento_sync"; empty: none

  // The conclusion without a sale; a family whose table concludes nothing leaves these empty.
  std::string_view conclude_fail_log;  // WARN
  std::string_view conclude_fail_code;
  LetterFields conclude_fail_fields = LetterFields::From;
  std::string_view concluded_log;   // INFO, code "ORDER_CONCLUDED_BEFORE_IMPORT"
  std::string_view concluded_info;  // audit "order_concluded_before_import"

  // The release to the ERP.
  std::string_view release_log;  // INFO
  std::string_view release_code;
  bool release_names_status = false;  // "current_status" (the stored letter as read) in that INFO
  std::string_view release_info;      // audit "auto_import"
  std::string_view import_fail_log;   // WARN
  std::string_view import_fail_code;
  std::string_view import_fail_info;  // audit "auto_import" ERR, before the cause
};

// The platform's report as the lines name it.
struct FollowUpReport {
  std::string_view text;                // what `{}` stands for in the audit texts
  std::vector<logging::Attr> attrs;     // the INFO lines' fields after "order_id"
};

struct FollowUpServices {
  ports::OrderImporter* importer = nullptr;   // none: nothing released
  ports::MovimentoWriter* movimento = nullptr;  // none: the sale's status is not written
  // The order's letter, as the family's store writes it; true when a row changed.
  std::function<core::Result<bool>(std::string_view letter)> set_status;
};

// `st` is the stored order the decision was taken on.
void CarryOutFollowUp(IngestSteps& k, const FollowUpTexts& t, const FollowUp& d, std::string_view order,
                      const ports::OrderStatusRef& st, const FollowUpReport& report, const FollowUpServices& s);

}  // namespace quintaro::kit
