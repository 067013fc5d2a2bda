#pragma once
// iFood's side of the rules on one poll's events (platform/kit/event_rules.hpp): which of its
// events is a cancellation and when each was created.
#include <vector>

#include "platform/ifood/events.hpp"
#include "platform/kit/event_rules.hpp"

namespace quintaro::ifood {

using kit::CancellationStore;
using kit::PlannedEvent;
using kit::PollEventKey;
using kit::SettleCancellation;
using kit::SettledCancellation;

// iFood's events: the code "CANCELLED" (any case, blanks around) is the cancellation; "createdAt"
// is read as RFC 3339.
std::vector<PlannedEvent> PlanIFoodPoll(const std::vector<Event>& events);

}  // namespace quintaro::ifood
