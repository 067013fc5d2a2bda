/*
 * Maps the reported word to a letter, normalizes the stored status and runs the pair through the
 * checks in order; the first that applies decides.
 */
#include "platform/kit/follow_up.hpp"

#include <string>

#include "core/utf8.hpp"
#include "domain/order_status.hpp"

namespace quintaro::kit {

FollowUp DecideFollowUp(const FollowUpRules& rules, std::string_view stored, std::string_view word, bool auto_accept) {
  const char to = rules.letter ? rules.letter(word) : '\0';
  if (to == '\0') return {};
  const std::string s = core::ToUpper(core::TrimSpace(stored));
  if (s.empty() || s == "R") return {};
  // A longer stored status becomes '\0' and skips the letter checks; only the rank comparison is
  // left to it.
  const char from = s.size() == 1 ? s[0] : '\0';

  if (to == 'C' && from == 'P') {
    if (auto_accept || !rules.release_needs_switch) return {FollowUpAction::Release};
    // Ends here instead of falling through, so the last step cannot raise the pending order to C.
    return {};
  }
  if ((from == 'P' || from == 'A') && rules.conclude_pending_on.find(to) != std::string_view::npos) {
    return {FollowUpAction::ConcludeBeforeImport, 'F'};
  }
  if (from != '\0' && rules.frozen.find(from) != std::string_view::npos) return {};
  if (!domain::StatusReportAdvances(s, std::string_view(&to, 1))) return {};
  return {FollowUpAction::Raise, to, rules.sale ? rules.sale(word) : '\0'};
}

}  // namespace quintaro::kit
