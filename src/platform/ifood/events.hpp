#pragma once
// The body of iFood's event poll as event records. Pure, like the order parser beside it, so the
// fuzz target can take it without the HTTP client.
#include <string>
#include <string_view>
#include <vector>

namespace quintaro::ifood {

// One entry of the event poll. Every field is text as iFood sent it.
struct Event {
  std::string ID;
  std::string OrderID;
  std::string FullCode;
  std::string CreatedAt;

  bool operator==(const Event&) const = default;
};

// The poll body as events: an empty body none; an array of event objects those events in order
// (entries without an id included, the worker judges them); a single object with a non-empty id
// that one event. Anything else (not JSON, an object without id, an array holding something other
// than an event object or a field of the wrong type) gives no events. Never fails.
std::vector<Event> DecodePollEvents(std::string_view body);

}  // namespace quintaro::ifood
