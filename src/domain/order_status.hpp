#pragma once
// The one-letter order status kept in the integration header's STATUS column, and the rank that
// orders an order's progress through those letters.
#include <string_view>

namespace quintaro::domain {

inline constexpr std::string_view kStatusPlaceholder = "X";   // known, import not finished
inline constexpr std::string_view kStatusPending = "P";       // imported, waiting for acceptance
inline constexpr std::string_view kStatusApproved = "A";      // released to the ERP
inline constexpr std::string_view kStatusImported = "I";      // taken by the ERP (only the ERP writes it)
inline constexpr std::string_view kStatusConfirmed = "C";     // confirmed on the marketplace
inline constexpr std::string_view kStatusDispatched = "T";
inline constexpr std::string_view kStatusReadyForPickup = "V";
inline constexpr std::string_view kStatusConcluded = "F";
inline constexpr std::string_view kStatusCancelled = "R";

// Words the ERP itself may leave in STATUS; they rank 0.
inline constexpr std::string_view kStatusCancelRequested = "CANSOLICITADO";
inline constexpr std::string_view kStatusCancelNotDone = "CANNAOREALIZADO";

// X 1, P 2, A 3, I 4, C 5, T 6, V 7, F 8, R 99, anything else 0. The text is trimmed of Unicode
// white space and upper-cased first, so " c " ranks 5 and "CC" ranks 0.
int OrderStatusRank(std::string_view status);

// Whether a platform's own status report may replace the stored letter: only a strictly higher
// rank moves an order, so a late or repeated report never walks it back, and an unknown letter
// (rank 0) never applies.
bool StatusReportAdvances(std::string_view stored, std::string_view reported);

}  // namespace quintaro::domain
