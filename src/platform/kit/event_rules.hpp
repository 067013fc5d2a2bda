#pragma once
// Two rules on the events of one poll that hold for every marketplace whose orders arrive as
// events, so that each connector applies them the same way.
//
// Order. A poll can hand over an order's events in any order: the marketplace redelivers what was
// not acknowledged, and a cancellation may come before the very order it cancels. The events of
// one order are handled in the order they were created on the platform; equal or unreadable times
// keep the order received (an unreadable one goes before the timed ones). The events of different
// orders keep their places, so one order's trouble never reorders another's.
//
// Cancellation. An order whose cancellation is anywhere in the poll is a cancelled order: its
// arrival must not be imported live, nor announced, nor accepted, whichever of its events comes
// first. And a cancellation that meets no stored row is not lost: the store remembers it as the
// order's row at "R", which the order's later arrival (in this poll or a later one) meets as a
// known order. So a cancellation is always settled before the order's arrival is looked at:
// `SettleCancellation` runs for the cancellation event itself and, in a poll that carries both,
// for the arrival before anything is fetched.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "domain/time_point.hpp"

namespace quintaro::kit {

// One event as the handling order needs it.
struct PollEventKey {
  std::string_view order_id;                    // empty: not an order's event; keeps its place
  bool cancellation = false;
  std::optional<domain::TimePoint> created_at;  // nullopt: missing or unreadable
};

struct PlannedEvent {
  std::size_t index = 0;           // position in the poll's list
  bool cancelled_in_poll = false;  // the poll also carries a cancellation of this order

  bool operator==(const PlannedEvent&) const = default;
};

// Every event once, in handling order.
std::vector<PlannedEvent> PlanPollEvents(const std::vector<PollEventKey>& events);

// The store's side of a cancellation, for one order.
struct CancellationStore {
  std::function<core::Result<bool>()> mark;      // the order's rows to "R"; true when a row changed
  std::function<core::Result<bool>()> remember;  // no row: write one at "R"; true when written
};

struct SettledCancellation {
  bool marked = false;      // a stored order changed to cancelled
  bool remembered = false;  // no stored order: the cancellation is kept for its arrival
};

// Marks the order cancelled; when that changed no row, has the store remember the cancellation.
// An error of either step is returned (the event then stays unacknowledged and comes back).
core::Result<SettledCancellation> SettleCancellation(const CancellationStore& store);

}  // namespace quintaro::kit
