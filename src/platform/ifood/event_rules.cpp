/*
 * Turns iFood events into the shared planner's keys, one per event in the order received, so
 * planned indexes point back into `events`; an unreadable time leaves `created_at` at its default.
 */
#include "platform/ifood/event_rules.hpp"

#include "core/time.hpp"
#include "core/utf8.hpp"

namespace quintaro::ifood {

std::vector<PlannedEvent> PlanIFoodPoll(const std::vector<Event>& events) {
  std::vector<PollEventKey> keys;
  keys.reserve(events.size());
  for (const auto& e : events) {
    PollEventKey k;
    k.order_id = e.OrderID;
    k.cancellation = core::ToUpper(core::TrimSpace(e.FullCode)) == "CANCELLED";
    if (auto t = core::ParseRFC3339(core::TrimSpace(e.CreatedAt))) k.created_at = t->time;
    keys.push_back(k);
  }
  return PlanPollEvents(keys);
}

}  // namespace quintaro::ifood
