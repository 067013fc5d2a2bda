/*
 * Derives the sale status from the letter eventToStatus gives, and sorts cancellation words by the
 * fragments they contain.
 */
#include "platform/opendelivery/follow_up.hpp"

#include <string>

#include "core/utf8.hpp"

namespace quintaro::opendelivery {

char movimentoStatusForEvent(std::string_view word) {
  switch (eventToStatus(word)) {
    // 'C' has no case of its own and falls to the default, so a confirmation gives '\0'.
    case 'T': return 'T';
    case 'V': return 'I';
    case 'F': return 'F';
    default: return '\0';
  }
}

bool cancelEventIsNegotiation(std::string_view word) {
  const std::string w = core::ToUpper(core::TrimSpace(word));
  return w.find("CANCEL") != std::string::npos &&
         (w.find("REQUEST") != std::string::npos || w.find("DENIED") != std::string::npos);
}

bool cancellationPollEventIsRealCancel(std::string_view event_type) {
  const std::string w = core::ToUpper(core::TrimSpace(event_type));
  if (w.empty()) return true;
  // Negotiations must be ruled out first: "CANCELLATION_REQUESTED" also contains "CANCEL" and
  // would pass the last test.
  if (w == "CREATED" || w == "CREATING" || cancelEventIsNegotiation(w)) return false;
  return w.find("CANCEL") != std::string::npos;
}

}  // namespace quintaro::opendelivery
