/*
 * Sorts the platform's status words into the letters and yes/no answers that the order handling
 * works with; norm trims and upper-cases each word first, so " rejected " counts as REJECTED.
 */
#include "platform/deliverydireto/status.hpp"

#include <string>

#include "core/utf8.hpp"

namespace quintaro::deliverydireto {

namespace {

std::string norm(std::string_view s) { return core::ToUpper(core::TrimSpace(s)); }

}  // namespace

bool isPendingStatus(std::string_view status) {
  const std::string s = norm(status);
  return s == "WAITING" || s == "APPROVED";
}

char mapDDStatus(std::string_view status) {
  const std::string s = norm(status);
  if (s == "APPROVED") return 'C';
  if (s == "IN_TRANSIT") return 'T';
  if (s == "DONE") return 'F';
  return '\0';
}

// APPROVED gives '\0' here but 'C' in mapDDStatus: a confirmation sets the order's letter and not
// the sale's.
char movimentoStatusForDD(std::string_view status) {
  const std::string s = norm(status);
  if (s == "IN_TRANSIT") return 'T';
  if (s == "DONE") return 'F';
  return '\0';
}

bool isCancelledOrder(std::string_view status, bool is_canceled) { return is_canceled || norm(status) == "REJECTED"; }

}  // namespace quintaro::deliverydireto
