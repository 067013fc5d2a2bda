/*
 * Turns request text into checked row numbers and wall-clock times. CodParam writes the 400 answer
 * itself, so a handler that gets nullopt from it must return without writing again.
 * parseArchiveTime writes nothing: it trims the text, tries the layout with seconds, then the one
 * without, and hands any error to its caller.
 */
#include "adapters/httpapi/path_keys.hpp"

#include <charconv>

#include "adapters/httpapi/write_json.hpp"
#include "core/encoding.hpp"
#include "core/utf8.hpp"

namespace quintaro::httpapi {

std::optional<std::int64_t> ParseCod(std::string_view text) {
  // from_chars takes a minus sign but no plus, so one plus is removed here. "+-5" then parses as
  // -5 and falls to the check for values above zero.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // The error code catches overflow, such as 9223372036854775808; the end pointer catches
  // leftovers, as in "12a".
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  if (v <= 0) return std::nullopt;
  return v;
}

std::optional<std::int64_t> CodParam(ResponseWriter& w, const Request& r) {
  auto cod = ParseCod(r.PathValue("cod"));
  if (!cod) writeError(w, 400, kInvalidCod);
  return cod;
}

namespace {

// Checks the length before reading, so a short text is no problem, and leaves `out` alone on
// failure.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// The month must be 1 to 12, since it indexes the table; TryLayout tests that first. February has
// 28 days in 1900 and 29 in 2000.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// YYYY-MM-DDTHH:MM with seconds when `with_seconds`; after the seconds a fraction may follow.
std::optional<core::CivilTime> TryLayout(std::string_view s, bool with_seconds) {
  core::CivilTime c;
  c.zone.clear();
  if (!Digits(s, 0, 4, c.year) || s.size() < 16 || s[4] != '-' || !Digits(s, 5, 2, c.month) || s[7] != '-' ||
      !Digits(s, 8, 2, c.day) || s[10] != 'T' || !Digits(s, 11, 2, c.hour) || s[13] != ':' ||
      !Digits(s, 14, 2, c.minute)) {
    return std::nullopt;
  }
  std::size_t pos = 16;
  if (with_seconds) {
    if (s.size() < 19 || s[16] != ':' || !Digits(s, 17, 2, c.second)) return std::nullopt;
    pos = 19;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',') && pos + 1 < s.size() && s[pos + 1] >= '0' &&
        s[pos + 1] <= '9') {
      std::size_t end = pos + 1;
      int nanos = 0;
      int digits = 0;
      while (end < s.size() && s[end] >= '0' && s[end] <= '9') {
        // Digits past the ninth are skipped, which keeps the value within an int. ".25" gives 25
        // after two digits, and seven more multiplications by ten make it 250000000.
        if (digits < 9) {
          nanos = nanos * 10 + (s[end] - '0');
          ++digits;
        }
        ++end;
      }
      while (digits++ < 9) nanos *= 10;
      c.nanosecond = nanos;
      pos = end;
    }
  }
  // Leftover text is refused here, including a separator with no digit after it.
  if (pos != s.size()) return std::nullopt;
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysIn(c.year, c.month) || c.hour > 23 || c.minute > 59 ||
      c.second > 59) {
    return std::nullopt;
  }
  return c;
}

}  // namespace

core::Result<std::optional<core::CivilTime>> parseArchiveTime(std::string_view text) {
  std::string t = core::TrimSpace(text);
  if (t.empty()) return std::optional<core::CivilTime>();
  if (auto c = TryLayout(t, true)) return std::optional<core::CivilTime>(*c);
  if (auto c = TryLayout(t, false)) return std::optional<core::CivilTime>(*c);
  return core::Fail("data/hora inválida: {}", core::Quote(t));
}

}  // namespace quintaro::httpapi
