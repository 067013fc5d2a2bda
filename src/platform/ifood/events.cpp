#include "platform/ifood/events.hpp"

#include <optional>

#include "core/json.hpp"

namespace quintaro::ifood {
namespace {

// Each field is checked on its own: a known key of another JSON type makes the whole body unreadable.
std::optional<Event> DecodeEvent(const core::Json& v) {
  if (!v.is_object()) return std::nullopt;
  Event e;
  struct Field {
    const char* key;
    std::string* out;
  } fields[] = {{"id", &e.ID}, {"orderId", &e.OrderID}, {"fullCode", &e.FullCode}, {"createdAt", &e.CreatedAt}};
  for (const auto& f : fields) {
    auto s = core::GetString(v, f.key);
    if (!s) return std::nullopt;
    *f.out = s->value_or("");
  }
  return e;
}

}  // namespace

std::vector<Event> DecodePollEvents(std::string_view body) {
  if (body.empty()) return {};
  auto doc = core::ParseJSON(body);
  if (!doc) return {};
  if (doc->is_array()) {
    std::vector<Event> out;
    out.reserve(doc->size());
    for (const auto& item : *doc) {
      auto e = DecodeEvent(item);
      if (!e) return {};
      out.push_back(std::move(*e));
    }
    return out;
  }
  auto e = DecodeEvent(*doc);
  if (!e || e->ID.empty()) return {};
  return {std::move(*e)};
}

}  // namespace quintaro::ifood
