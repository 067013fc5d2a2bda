/*
 * Groups a poll's events by order, sorts each group by creation time and deals the result back
 * into the slots the group already held; settling a cancellation then tries the mark first and the
 * remembered row second.
 */
#include "platform/kit/event_rules.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>


namespace quintaro::kit {

std::vector<PlannedEvent> PlanPollEvents(const std::vector<PollEventKey>& events) {
  // The slots each order's events hold, and which orders the poll cancels.
  std::map<std::string_view, std::vector<std::size_t>, std::less<>> slots;
  std::set<std::string_view, std::less<>> cancelled;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e.order_id.empty()) continue;
    slots[e.order_id].push_back(i);
    if (e.cancellation) cancelled.insert(e.order_id);
  }

  std::vector<PlannedEvent> plan(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) plan[i].index = i;
  for (const auto& [order, where] : slots) {
    std::vector<std::size_t> sorted = where;
    // Unreadable times first, then by time; stable, so ties keep the order received.
    std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
      const auto& ta = events[a].created_at;
      const auto& tb = events[b].created_at;
      // Testing tb first makes two unreadable times compare false both ways, which the strict weak
      // ordering of stable_sort requires.
      if (!tb) return false;
      if (!ta) return true;
      return *ta < *tb;
    });
    const bool is_cancelled = cancelled.contains(order);
    // If one order holds slots 0 and 2 and event 0 is the later one, sorted is {2, 0}: slot 0 gets
    // event 2, slot 2 gets event 0, and slot 1 keeps its own.
    for (std::size_t k = 0; k < where.size(); ++k) plan[where[k]] = PlannedEvent{sorted[k], is_cancelled};
  }
  return plan;
}

core::Result<SettledCancellation> SettleCancellation(const CancellationStore& store) {
  SettledCancellation out;
  auto marked = store.mark();
  if (!marked) return std::unexpected(marked.error());
  out.marked = *marked;
  if (out.marked) return out;
  auto remembered = store.remember();
  if (!remembered) return std::unexpected(remembered.error());
  out.remembered = *remembered;
  return out;
}

}  // namespace quintaro::kit
