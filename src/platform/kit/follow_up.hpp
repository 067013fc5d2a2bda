#pragma once
// What a marketplace's own status report does to an order already stored: a pure decision on the
// stored letter, the reported word and the automatic-acceptance switch. The rule is shared; what
// differs between marketplaces (their words, which stored letters only the import and the order
// loops move, which reports end an order the ERP never took, whether a platform confirmation
// needs the switch to release an order) is the family's table.
//
// The rule, in order: a word without a letter, an order without a row and a cancelled order are
// left alone; a confirmation of a pending order releases it to the ERP; a report that ends the
// order while it is still pending or approved concludes it without a sale; the letters the table
// freezes stay; otherwise the letter is raised to the report's when that ranks higher, never
// lowered.
#include <string_view>

namespace quintaro::kit {

struct FollowUpRules {
  // The order status letter the word stands for ('C', 'T', 'V', 'F'); '\0' when none.
  char (*letter)(std::string_view word) = nullptr;
  // The ERP sale's platform status written after a raise; '\0' when none. May be absent.
  char (*sale)(std::string_view word) = nullptr;
  // Stored letters a report never raises (they advance through the import and the order loops).
  std::string_view frozen;
  // Reported letters that conclude a pending or approved order without a sale; empty: none do.
  std::string_view conclude_pending_on;
  // A confirmation of a pending order releases it only with automatic acceptance on.
  bool release_needs_switch = true;
};

enum class FollowUpAction {
  None,
  Release,               // release the pending order to the ERP (the letter stays)
  ConcludeBeforeImport,  // "F": the order ends without a sale
  Raise,                 // write `letter`, then the sale's status `sale` when there is one
};

struct FollowUp {
  FollowUpAction action = FollowUpAction::None;
  char letter = '\0';  // the letter written (Raise, ConcludeBeforeImport)
  char sale = '\0';    // Raise: the ERP sale's platform status; '\0' none

  bool operator==(const FollowUp&) const = default;
};

// `stored` as read (any case, blanks around; empty: no row); `auto_accept`: the switch is present
// and on.
FollowUp DecideFollowUp(const FollowUpRules& rules, std::string_view stored, std::string_view word, bool auto_accept);

}  // namespace quintaro::kit
