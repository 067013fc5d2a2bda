/*
 * Ranks status letters so that a report can be compared with what is stored.
 */
#include "domain/order_status.hpp"

#include "core/utf8.hpp"

namespace quintaro::domain {

int OrderStatusRank(std::string_view status) {
  const std::string s = core::ToUpper(core::TrimSpace(status));
  // Counts bytes, so words and a two-byte "é" both rank 0.
  if (s.size() != 1) return 0;
  switch (s[0]) {
    case 'X': return 1;
    case 'P': return 2;
    case 'A': return 3;
    case 'I': return 4;
    case 'C': return 5;
    case 'T': return 6;
    case 'V': return 7;
    case 'F': return 8;
    // Above F, so a cancellation still applies to a concluded order.
    case 'R': return 99;
    default: return 0;
  }
}

bool StatusReportAdvances(std::string_view stored, std::string_view reported) {
  return OrderStatusRank(reported) > OrderStatusRank(stored);
}

}  // namespace quintaro::domain
