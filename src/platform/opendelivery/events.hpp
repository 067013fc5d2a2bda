#pragma once

// One event of an Open Delivery feed, and how a poll answer reads.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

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

// The first of `keys` whose text is not blank, trimmed; a key holding anything but a text or
// null makes the record unreadable.
core::Result<std::string> FirstText(const core::Json& obj, std::initializer_list<std::string_view> keys);

// The status letter an event type stands for ('C', 'T', 'V', 'F'), or '\0' when none.
char eventToStatus(std::string_view type);

}  // namespace quintaro::opendelivery
