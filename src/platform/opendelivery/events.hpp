#pragma once
// One event of an Open Delivery feed, and how a poll answer reads.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quintaro::opendelivery {

struct Event {
  std::string EventID;
  std::string OrderID;
  std::string EventType;
};

// A poll answer: empty, an array of events, {"events":[...]}, {"data":[...]} or one event with
// an order id. Event keys: "eventId"/"event_id"/"id", "orderId"/"order_id",
// "eventType"/"event_type"; the first non-blank wins, trimmed.
core::Result<std::vector<Event>> DecodePollEvents(std::string_view body);

// The status letter an event type stands for ('C', 'T', 'V', 'F'), or '\0' when none.
char eventToStatus(std::string_view type);

}  // namespace quintaro::opendelivery
