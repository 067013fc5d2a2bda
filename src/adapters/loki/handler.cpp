/*
 * Filters records by level, encodes them with the handler's own attributes and group path, and
 * pushes the line into the shared transport. WithAttrs and WithGroup work on a copy, so a handler
 * already in use is not changed by deriving another from it. Handlers derived from one another
 * feed the same buffer.
 */
#include "adapters/loki/handler.hpp"

#include "adapters/loki/encode.hpp"
#include "adapters/loki/transport.hpp"

namespace quintaro::loki {

Handler::Handler(std::shared_ptr<Transport> tr, logging::Level min) : tr_(std::move(tr)), min_(min) {}

bool Handler::Enabled(logging::Level l) const { return static_cast<int>(l) >= static_cast<int>(min_); }

std::shared_ptr<Handler> Handler::WithAttrs(std::vector<logging::Attr> attrs) const {
  auto h = std::make_shared<Handler>(*this);
  h->attrs_.insert(h->attrs_.end(), std::make_move_iterator(attrs.begin()), std::make_move_iterator(attrs.end()));
  return h;
}

std::shared_ptr<Handler> Handler::WithGroup(std::string_view name) const {
  auto h = std::make_shared<Handler>(*this);
  if (name.empty()) return h;
  h->group_ = group_.empty() ? std::string(name) : group_ + "." + std::string(name);
  return h;
}

std::string Handler::Encode(const logging::Record& r) const {
  // The current group also goes before attributes bound before it was entered: bind "component",
  // then enter "http", and the key becomes http.component.
  const std::string prefix = group_.empty() ? std::string() : group_ + ".";
  std::vector<Field> fields;
  fields.reserve(attrs_.size() + r.attrs.size());
  auto add = [&](const logging::Attr& a) {
    // Masking looks at the full key, so a group named "token" hides everything under it.
    std::string key = prefix + a.key;
    std::string value = logging::MaskedText(key, a.value);
    fields.push_back(Field{std::move(key), std::move(value)});
  };
  // Bound attributes come first, so without a group a bound "component" takes the leading place
  // over one in the record.
  for (const auto& a : attrs_) add(a);
  for (const auto& a : r.attrs) add(a);
  return EncodeLine(logging::LevelText(r.level), fields, r.msg);
}

void Handler::Handle(const logging::Record& r) noexcept {
  // The level is checked before encoding, so a record below the minimum costs no string work.
  if (!tr_ || !Enabled(r.level)) return;
  try {
    tr_->Push(logging::LevelText(r.level), Encode(r));
  } catch (...) {
    // A line that cannot be built is dropped: logging must never fail the caller.
  }
}

}  // namespace quintaro::loki
