// Phones, times and the tolerant readers of the kit's parser (declared in parser.hpp).
#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/encoding.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "platform/kit/parser.hpp"

namespace quintaro::kit {

using core::RawJSON;

// Splits a phone into a two-digit area code and the rest, going by how many digits are left; under
// ten there is no area and "00" stands in. "5511987654321" (13) loses its leading 55 and gives
// {"11", "987654321"}, "11987654321" gives the same pair, and "987654321" gives {"00",
// "987654321"}.
std::pair<std::string, std::string> splitPhone(std::string_view s, PhoneRule rule) {
  const std::string all = digitsOnly(s, 20);
  std::string_view rest = all;
  if (rule.drop_leading_zeros) {
    while (rest.starts_with('0')) rest.remove_prefix(1);
  }
  // Without blank_without_digits, an empty phone goes on to the short branch and comes out as
  // {"00", ""}.
  if (rest.empty() && rule.blank_without_digits) return {};
  // Counted and cut by character: a digit of another script is several bytes.
  std::vector<std::string_view> d;
  for (std::size_t i = 0; i < rest.size();) {
    const auto size = static_cast<std::size_t>(core::DecodeRune(rest, i).size);
    d.push_back(rest.substr(i, size));
    i += size;
  }
  auto join = [&](std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < d.size(); ++i) out += d[i];
    return out;
  };
  if (d.size() < 10) return {"00", join(0)};
  // Twelve is ten plus the two of the prefix, so a shorter number whose own area is 55 keeps it:
  // "55987654321" (11) gives {"55", "987654321"}.
  if (d.size() >= 12 && d[0] == "5" && d[1] == "5") return {std::string(d[2]) + std::string(d[3]), join(4)};
  return {std::string(d[0]) + std::string(d[1]), join(2)};
}

namespace {

// nullopt means only that this layout does not fit, and parseTime goes on to the next. zoneless
// matters to the last two layouts alone; the others carry their offset in the text.
std::optional<domain::TimePoint> readLayout(const std::string& t, TimeLayout layout, ZonelessAs zoneless) {
  switch (layout) {
    case TimeLayout::kRFC3339:
      if (auto parsed = core::ParseRFC3339(t)) return parsed->time;
      return std::nullopt;
    case TimeLayout::kRFC3339FourDigits: {
      // "+hhmm" / "-hhmm" after a digit: the same with the colon put in.
      const std::size_t n = t.size();
      // The length is tested first, or t[n - 6] could index before the start.
      // "2024-05-01T10:00:00-0300" has n = 24: t[19] is the '-', t[18] a digit, and the colon goes
      // in at 22 to give "-03:00".
      if (n < 6 || (t[n - 5] != '+' && t[n - 5] != '-') || t[n - 6] < '0' || t[n - 6] > '9') return std::nullopt;
      for (std::size_t i = n - 4; i < n; ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
      }
      std::string with_colon = t;
      with_colon.insert(n - 2, ":");
      if (auto parsed = core::ParseRFC3339(with_colon)) return parsed->time;
      return std::nullopt;
    }
    case TimeLayout::kZonelessT:
    case TimeLayout::kZonelessBlank: {
      const char sep = layout == TimeLayout::kZonelessT ? 'T' : ' ';
      // Index 10 comes right after a ten-character date. The separator must be the one this layout
      // asks for, though both layouts then reach ParseDateTime in the blank form.
      if (t.size() < 11 || t[10] != sep) return std::nullopt;
      std::string blank = t;
      blank[10] = ' ';
      if (auto parsed = core::ParseDateTime(blank, zoneless == ZonelessAs::kLocal)) return *parsed;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<domain::TimePoint> parseTime(std::string_view s, std::span<const TimeLayout> layouts,
                                           ZonelessAs zoneless) {
  const std::string t = core::TrimSpace(s);
  if (t.empty()) return std::nullopt;
  // The caller's order decides: the first layout that reads the text wins.
  for (const TimeLayout layout : layouts) {
    if (auto at = readLayout(t, layout, zoneless)) return at;
  }
  return std::nullopt;
}

// ---- tolerant readers ---------------------------------------------------------------------------

namespace {

// The value's JSON text with white space around it and '"' at both ends trimmed; strings keep
// their escapes as written, as the platforms' own decoders see them.
std::string rawUnquoted(const RawJSON& v) {
  std::string raw = v.kind() == RawJSON::Kind::kNumber || v.kind() == RawJSON::Kind::kString ? v.text() : v.Compact();
  std::string_view t = raw;
  while (t.starts_with('"')) t.remove_prefix(1);
  while (t.ends_with('"')) t.remove_suffix(1);
  return std::string(t);
}

// A plain decimal: optional sign, digits with at most one point (a digit on either side), an
// optional exponent. Excludes what a general float reader also takes (NaN, Inf, hex forms).
bool plainDecimal(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point share one count, so "5." and ".5" pass while ".", "-" and
  // "e5" stop here.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == from) return false;
  }
  // Anything left over refuses the text, such as the second point of "1.2.3".
  return i == t.size();
}

std::optional<double> readDecimal(std::string_view t) {
  if (!plainDecimal(t)) return std::nullopt;
  // std::from_chars takes a '-' but no '+', so a plus that plainDecimal let through is dropped
  // first.
  if (t.starts_with('+')) t.remove_prefix(1);
  double d = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  // A text plain in form can still be out of range: "1e999" passes plainDecimal and is refused
  // here.
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

core::Error typeError(const RawJSON& v, std::string_view key, std::string_view want) {
  if (v.kind() == RawJSON::Kind::kNumber) {
    return core::Error(fmt::format("json: cannot unmarshal number {} into member \"{}\" of type {}", v.text(), key, want));
  }
  return core::Error(fmt::format("json: cannot unmarshal {} into member \"{}\" of type {}", rawKindName(v), key, want));
}

}  // namespace

const char* rawKindName(const RawJSON& v) {
  switch (v.kind()) {
    case RawJSON::Kind::kNull: return "null";
    case RawJSON::Kind::kBool: return "bool";
    case RawJSON::Kind::kNumber: return "number";
    case RawJSON::Kind::kString: return "string";
    case RawJSON::Kind::kArray: return "array";
    case RawJSON::Kind::kObject: return "object";
  }
  return "value";
}

// Has no failure to report: a number 12 gives "12", true gives "true", and a missing or null value
// gives the empty string.
std::string flexString(const RawJSON* v) {
  if (v == nullptr || v->kind() == RawJSON::Kind::kNull) return {};
  if (v->kind() == RawJSON::Kind::kString) return v->StringValue();
  // An object or a list keeps its strings' bytes as written, invalid UTF-8 among them.
  return core::ToValidUTF8(rawUnquoted(*v));
}

// Missing, null and blank all read as 0.0, so a caller can't tell them from a real zero; an error
// means there was text that is not a plain decimal.
core::Result<double> flexFloat(const RawJSON* v, bool decimal_comma) {
  if (v == nullptr || v->kind() == RawJSON::Kind::kNull) return 0.0;
  std::string t = core::TrimSpace(rawUnquoted(*v));
  if (t.empty()) return 0.0;
  // Points already there stay: "12,50" reads as 12.5, but "1.234,56" becomes "1.234.56" and is
  // refused rather than misread.
  if (decimal_comma) std::replace(t.begin(), t.end(), ',', '.');
  if (auto d = readDecimal(t)) return *d;
  // Taken from v again because t may have had its commas replaced; the message shows the text as
  // it came.
  return core::Fail("valor monetário ilegível {}", core::Quote(core::TrimSpace(rawUnquoted(*v))));
}

// ---- RawFields ----------------------------------------------------------------------------------

const RawJSON* RawFields::member(const RawJSON* parent, std::string_view key) {
  // A null parent or an earlier error reads as a missing member, so lookups can be chained without
  // a check at each step; err has to be looked at before the defaults they give are relied on.
  if (parent == nullptr || err) return nullptr;
  if (!parent->IsObject()) {
    Fail(core::Error(fmt::format("json: cannot read member \"{}\" of {}", key, rawKindName(*parent))));
    return nullptr;
  }
  const RawJSON* v = parent->Find(key);
  // A JSON null counts as absent, so the typed readers give their default for it without an error.
  return v == nullptr || v->kind() == RawJSON::Kind::kNull ? nullptr : v;
}

const RawJSON* RawFields::Obj(const RawJSON* parent, std::string_view key) {
  const RawJSON* v = member(parent, key);
  if (v == nullptr || v->IsObject()) return v;
  Fail(typeError(*v, key, "object"));
  return nullptr;
}

const RawJSON* RawFields::Arr(const RawJSON* parent, std::string_view key) {
  const RawJSON* v = member(parent, key);
  if (v == nullptr || v->IsArray()) return v;
  Fail(typeError(*v, key, "array"));
  return nullptr;
}

std::string RawFields::Text(const RawJSON* parent, std::string_view key) {
  const RawJSON* v = member(parent, key);
  if (v == nullptr) return {};
  if (v->kind() == RawJSON::Kind::kString) return v->StringValue();
  Fail(typeError(*v, key, "string"));
  return {};
}

std::optional<double> RawFields::OptNum(const RawJSON* parent, std::string_view key) {
  const RawJSON* v = member(parent, key);
  if (v == nullptr) return std::nullopt;
  if (v->kind() != RawJSON::Kind::kNumber) {
    Fail(typeError(*v, key, "float64"));
    return std::nullopt;
  }
  if (auto d = readDecimal(v->text())) return d;
  Fail(typeError(*v, key, "float64"));
  return std::nullopt;
}

std::optional<std::int64_t> RawFields::Int(const RawJSON* parent, std::string_view key) {
  const RawJSON* v = member(parent, key);
  if (v == nullptr) return std::nullopt;
  if (v->kind() == RawJSON::Kind::kNumber) {
    const std::string& t = v->text();
    std::int64_t i = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), i);
    // The whole text must be consumed: "12.0" and "1e3" stop at the '.' and the 'e', and a value
    // beyond int64 sets ec, so all three fail.
    if (ec == std::errc() && end == t.data() + t.size()) return i;
  }
  Fail(typeError(*v, key, "int64"));
  return std::nullopt;
}

bool RawFields::Bool(const RawJSON* parent, std::string_view key) {
  const RawJSON* v = member(parent, key);
  if (v == nullptr) return false;
  if (v->kind() == RawJSON::Kind::kBool) return v->bool_value();
  Fail(typeError(*v, key, "bool"));
  return false;
}

std::string RawFields::Flex(const RawJSON* parent, std::string_view key) { return flexString(member(parent, key)); }

double RawFields::FlexNum(const RawJSON* parent, std::string_view key, bool decimal_comma) {
  const RawJSON* v = member(parent, key);
  if (v == nullptr) return 0;
  auto d = flexFloat(v, decimal_comma);
  if (!d) {
    Fail(d.error());
    return 0;
  }
  return *d;
}

const RawJSON* RawFields::Record(const RawJSON& v, std::string_view array) {
  // Static because a pointer to it is returned; a null entry then reads as a record with every
  // member missing.
  static const RawJSON kEmpty = RawJSON::Object();
  if (v.IsObject()) return &v;
  if (v.kind() == RawJSON::Kind::kNull) return &kEmpty;
  Fail(core::Error(fmt::format("json: cannot unmarshal {} into an entry of \"{}\" of type object", rawKindName(v), array)));
  return nullptr;
}

const std::vector<RawJSON>& RawFields::Entries(const RawJSON* parent, std::string_view key) {
  static const std::vector<RawJSON> kNone;
  const RawJSON* a = Arr(parent, key);
  // kNone is static because the result is a reference. An absent, null or wrong-kind array gives
  // it, so a caller can loop without a check; the wrong kind also records an error.
  return a ? a->items() : kNone;
}

}  // namespace quintaro::kit
