/*
 * Turns a log record into one logfmt line: RecordFields flattens the attributes to text with
 * secrets masked, and EncodeLine orders them and appends the pairs through WriteKV, which quotes a
 * value when it must. The functions keep no state between calls. EncodeLine does no masking of its
 * own, so its caller must pass fields that are already masked.
 */
#include "adapters/loki/encode.hpp"

namespace quintaro::loki {

namespace {

// An empty value counts too, so it is written as key="" and not as a bare key with nothing after
// the equals sign.
bool NeedsQuoting(std::string_view v) {
  if (v.empty()) return true;
  for (char c : v) {
    if (c == ' ' || c == '"' || c == '=' || c == '\\' || c == '\n' || c == '\t' || c == '\r') return true;
  }
  return false;
}

void WriteQuoted(std::string& out, std::string_view v) {
  out.push_back('"');
  for (char c : v) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

void WriteKV(std::string& out, std::string_view key, std::string_view value, bool force_quote) {
  // An empty buffer means this is the first pair, so the line never starts with a space.
  if (!out.empty()) out.push_back(' ');
  out.append(key);
  out.push_back('=');
  if (force_quote || NeedsQuoting(value)) {
    WriteQuoted(out, value);
  } else {
    out.append(value);
  }
}

}  // namespace

std::string EncodeLine(std::string_view level, const std::vector<Field>& fields, std::string_view msg) {
  std::string out;
  // A guess of 32 bytes a field; longer values only make the string grow.
  out.reserve(msg.size() + 32 * fields.size() + 64);
  WriteKV(out, "level", level, true);

  // -1 means not found. Once an index is set, later fields with the same key no longer change it.
  std::ptrdiff_t component = -1;
  std::ptrdiff_t code = -1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (component < 0 && fields[i].Key == "component") component = static_cast<std::ptrdiff_t>(i);
    if (code < 0 && fields[i].Key == "code") code = static_cast<std::ptrdiff_t>(i);
  }
  if (component >= 0) WriteKV(out, "component", fields[static_cast<std::size_t>(component)].Value, false);
  if (code >= 0) WriteKV(out, "code", fields[static_cast<std::size_t>(code)].Value, false);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto idx = static_cast<std::ptrdiff_t>(i);
    // Skipping goes by index and not by key, so a second "component" is still written at its own
    // place.
    if (idx == component || idx == code) continue;
    if (fields[i].Key.empty() || fields[i].Key == "msg") continue;
    WriteKV(out, fields[i].Key, fields[i].Value, false);
  }
  WriteKV(out, "msg", msg, true);
  return out;
}

std::string FormatValue(const logging::Value& v) { return v.Text(); }

std::vector<Field> RecordFields(const logging::Record& r) {
  std::vector<Field> fields;
  fields.reserve(r.attrs.size());
  for (const auto& a : r.attrs) {
    fields.push_back(Field{a.key, logging::MaskedText(a.key, a.value)});
  }
  return fields;
}

int LevelRank(std::string_view level) {
  if (level == "DEBUG") return 0;
  if (level == "INFO") return 1;
  if (level == "WARN") return 2;
  if (level == "ERROR") return 3;
  return 1;
}

}  // namespace quintaro::loki
