/*
 * Turns the text of a poll answer into events and maps event words to status letters.
 * DecodePollEvents trims the body and picks the shape to read by its first character, then
 * ReadEvents goes through a list entry by entry with ReadEvent, which takes its fields from
 * FirstText. Failures travel up as results: for a bare array they reach the caller, for an object
 * they just lead on to the next shape. eventToStatus works apart from all this, on a single word.
 */
#include "platform/opendelivery/events.hpp"

#include <initializer_list>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "adapters/httpclient/body_excerpt.hpp"

namespace quintaro::opendelivery {

// The order of `keys` is their priority, and reading stops at the first text found:
// {"eventId":"a","id":5} gives "a" because "id" is not reached. When no key has text the result is
// an empty string, not a failure, so callers must test for empty themselves.
core::Result<std::string> FirstText(const core::Json& obj, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    auto v = core::GetString(obj, key);
    if (!v) return std::unexpected(v.error());
    if (!*v) continue;
    std::string t = core::TrimSpace(**v);
    if (!t.empty()) return t;
  }
  return std::string();
}

namespace {


core::Result<Event> ReadEvent(const core::Json& v) {
  if (!v.is_object()) return core::Fail("event is not an object");
  Event e;
  auto id = FirstText(v, {"eventId", "event_id", "id"});
  if (!id) return std::unexpected(id.error());
  auto order = FirstText(v, {"orderId", "order_id"});
  if (!order) return std::unexpected(order.error());
  auto type = FirstText(v, {"eventType", "event_type"});
  if (!type) return std::unexpected(type.error());
  e.EventID = std::move(*id);
  e.OrderID = std::move(*order);
  e.EventType = std::move(*type);
  return e;
}

// One unreadable entry fails the whole list; the events read before it are dropped.
core::Result<std::vector<Event>> ReadEvents(const core::Json& arr) {
  if (!arr.is_array()) return core::Fail("not an array");
  std::vector<Event> out;
  out.reserve(arr.size());
  for (const auto& item : arr) {
    auto e = ReadEvent(item);
    if (!e) return std::unexpected(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace

core::Result<std::vector<Event>> DecodePollEvents(std::string_view body) {
  const std::string trimmed = core::TrimSpace(body);
  if (trimmed.empty()) return std::vector<Event>{};
  if (trimmed.front() == '[') {
    auto doc = core::ParseJSON(trimmed);
    if (!doc) return core::WrapFail("opendelivery events: array", doc.error());
    auto events = ReadEvents(*doc);
    if (!events) return core::WrapFail("opendelivery events: array", events.error());
    return events;
  }
  if (auto doc = core::ParseJSON(trimmed); doc && doc->is_object()) {
    for (const char* key : {"events", "data"}) {
      auto it = doc->find(key);
      if (it == doc->end()) continue;
      auto events = ReadEvents(*it);
      // An empty or unreadable list does not end the search, so {"events":[],"data":[...]} still
      // reaches "data".
      if (events && !events->empty()) return events;
    }
    // An object with none of the event keys also reads as an event with three empty texts;
    // requiring an order id keeps {"events":[]} from turning into one.
    if (auto one = ReadEvent(*doc); one && !one->OrderID.empty()) return std::vector<Event>{std::move(*one)};
  }
  return core::Fail("opendelivery events: formato desconhecido: {}", httpx::BodyExcerpt(trimmed));
}

// Whole words are compared after trimming and upper-casing: " confirmed " gives 'C', while a
// longer word that merely contains a listed one gives '\0'.
char eventToStatus(std::string_view type) {
  const std::string w = core::ToUpper(core::TrimSpace(type));
  struct Row {
    char letter;
    std::vector<std::string_view> words;
  };
  static const Row rows[] = {
      {'C', {"CFM", "CONFIRMED", "ACCEPTED", "PREPARING", "CONFIRMING"}},
      {'T', {"DSP", "DISPATCHED", "DISPATCHING"}},
      {'V', {"RTP", "READY", "READY_TO_PICKUP", "READY_FOR_PICKUP"}},
      {'F', {"CCD", "CLOSED", "FINISHED", "PICKEDUP", "DELIVERED", "PICKED_UP", "COMPLETED", "CONCLUDED",
             "PICKUP_DONE", "PICKUP_COMPLETED"}},
  };
  for (const auto& r : rows) {
    for (const auto word : r.words) {
      if (w == word) return r.letter;
    }
  }
  return '\0';
}

}  // namespace quintaro::opendelivery
