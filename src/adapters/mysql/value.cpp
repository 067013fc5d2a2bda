/*
 * Gives read access to the bytes of a stored value and names its kind.
 */
#include "adapters/mysql/value.hpp"

namespace quintaro::mysql {

std::string_view Value::bytes() const {
  // The view points into this Value, so it must not outlive or survive a change to it.
  if (const auto* s = std::get_if<std::string>(&data_)) return *s;
  if (const auto* b = std::get_if<Blob>(&data_)) return b->bytes;
  // NULL, numbers and times give an empty view, just like empty text.
  return {};
}

std::string_view KindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::kNull: return "NULL";
    case Value::Kind::kInt: return "integer";
    case Value::Kind::kDouble: return "float";
    case Value::Kind::kText: return "text";
    case Value::Kind::kBlob: return "blob";
    case Value::Kind::kTime: return "time";
  }
  return "unknown";
}

}  // namespace quintaro::mysql
