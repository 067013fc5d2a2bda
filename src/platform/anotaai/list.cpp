// The pending-order list and the check codes of Anota AI.
#include <charconv>
#include <climits>
#include <cmath>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "platform/anotaai/internal.hpp"
#include "platform/anotaai/parser.hpp"

namespace quintaro::anotaai {
namespace {

// These four characters are the whitespace JSON allows between tokens; an empty text counts as
// blank too.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// A signed decimal integer at the start of the text; 0 when there is none or it is beyond an int.
int leadingInt(std::string_view t) {
  // The sign is taken off by hand because std::from_chars does not accept a leading '+'.
  bool negative = false;
  if (t.starts_with('+') || t.starts_with('-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // Also refuses a second sign: "+-4" gives 0, where from_chars alone would read the rest as -4.
  if (t.empty() || t.front() < '0' || t.front() > '9') return 0;
  long long v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc()) return 0;
  if (negative) v = -v;
  // Compared while still a long long, so 99999999999 gives 0 instead of a wrapped int.
  return v >= INT_MIN && v <= INT_MAX ? static_cast<int>(v) : 0;
}

}  // namespace

// A number goes through a double and a string through leadingInt, so 4.9 and "4.9" both give 4,
// but 1e1 gives 10 while "1e1" gives 1.
int checkAsInt(const RawJSON& v) {
  switch (v.kind()) {
    case RawJSON::Kind::kNumber: {
      const std::string& t = v.text();
      double d = 0;
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
      if (ec != std::errc() || !std::isfinite(d)) return 0;
      // Truncates toward zero before the range test, so -0.5 gives 0 and 2147483647.5 still fits.
      d = std::trunc(d);
      return d >= INT_MIN && d <= INT_MAX ? static_cast<int>(d) : 0;
    }
    case RawJSON::Kind::kString: return leadingInt(core::TrimSpace(v.StringValue()));
    default: return 0;
  }
}

bool isCancelledCheck(int code) { return code == 4 || code == 5 || code == 41 || code == 42 || code == -4; }

// Code -2 counts as past step 1 but not step 2. Codes above 3 are past no step, and an unreadable
// check, read as 0, is not past step 1 either.
bool checkPastStep(int code, int step) { return (code == -2 && step == 1) || (code >= step && code <= 3); }

// Once "info" is present it alone decides: a null or non-object "info" gives 0 even when the root
// has its own "check".
int checkFromOrderJSON(std::string_view doc) {
  auto root = RawJSON::Parse(doc);
  if (!root || !root->IsObject()) return 0;
  const RawJSON* holder = &*root;
  if (const RawJSON* info = root->Find("info")) {
    if (!info->IsObject()) return 0;
    holder = info;
  }
  const RawJSON* check = holder->Find("check");
  return check != nullptr ? checkAsInt(*check) : 0;
}

core::Result<std::vector<aaListEntry>> DecodeList(std::string_view doc) {
  // Caught before parsing, since an empty text is not valid JSON and would be reported as a
  // failure.
  if (blank(doc)) return std::vector<aaListEntry>{};
  auto root = RawJSON::Parse(doc);
  if (!root) return core::WrapFail("aa list", root.error());
  if (root->kind() == RawJSON::Kind::kNull) return std::vector<aaListEntry>{};
  if (!root->IsObject()) {
    return core::WrapFail("aa list", core::Error(fmt::format("json: cannot unmarshal {} into a list of type object", kit::rawKindName(*root))));
  }
  RawFields f;
  const RawJSON* info = f.Obj(&*root, "info");
  std::vector<aaListEntry> entries;
  for (const RawJSON& e : f.Entries(info, "docs")) {
    const RawJSON* entry = f.Record(e, "docs");
    aaListEntry out;
    out.ID = f.Text(entry, "_id");
    // Leaves before `entry` is dereferenced; the failure is reported after the loop, and the
    // entries gathered so far are dropped.
    if (f.err) break;
    // Without a "check" the default value stays, which checkAsInt reads as 0.
    if (const RawJSON* check = entry->Find("check")) out.Check = *check;
    entries.push_back(std::move(out));
  }
  if (f.err) return core::WrapFail("aa list info", *f.err);
  return entries;
}

}  // namespace quintaro::anotaai
