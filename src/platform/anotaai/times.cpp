// Anota AI's date-times and the window of a scheduled order.
#include <array>
#include <chrono>
#include <utility>

#include "core/encoding.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "platform/anotaai/internal.hpp"

namespace quintaro::anotaai {
namespace {

constexpr std::array kLayouts{kit::TimeLayout::kRFC3339, kit::TimeLayout::kZonelessT, kit::TimeLayout::kZonelessBlank};

// A decimal integer with an optional sign at the front of `s`, which moves past it. Values are only
// ever checked against small ranges, so the digits stop counting once the value is out of them.
std::optional<int> leadingInt(std::string_view& s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t first = i;
  int v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (v < 1000) v = v * 10 + (s[i] - '0');
  }
  if (i == first) return std::nullopt;
  s.remove_prefix(i);
  return negative ? -v : v;
}

// Hour and minute of a clock text.
std::optional<std::pair<int, int>> readClock(std::string_view clock) {
  const std::string t = core::TrimSpace(clock);
  std::string_view rest = t;
  const std::optional<int> hour = leadingInt(rest);
  if (!hour || !rest.starts_with(':')) return std::nullopt;
  rest.remove_prefix(1);
  const std::optional<int> minute = leadingInt(rest);
  if (!minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return std::nullopt;
  return std::pair{*hour, *minute};
}

// The instant `days` calendar days after `t`, at the same local wall-clock time.
TimePoint addDays(TimePoint t, int days) {
  core::CivilTime c = core::ToLocal(t);
  c.day += days;  // mktime carries into the month and the year
  return core::FromLocalCivil(c);
}

TimePoint atClock(TimePoint ref, std::pair<int, int> clock) {
  core::CivilTime c = core::ToLocal(ref);
  c.hour = clock.first;
  c.minute = clock.second;
  c.second = 0;
  c.nanosecond = 0;
  return core::FromLocalCivil(c);
}

}  // namespace

core::Result<TimePoint> parseAADate(std::string_view s) {
  if (auto t = kit::parseTime(s, kLayouts)) return *t;
  return core::Fail("aa parse date: formato desconhecido {}", core::Quote(core::TrimSpace(s)));
}

std::optional<TimePoint> scheduleClock(std::string_view clock, TimePoint ref) {
  const auto hm = readClock(clock);
  if (!hm) return std::nullopt;
  return atClock(ref, *hm);
}

std::optional<ScheduleWindow> scheduleWindow(std::string_view date, std::string_view start, std::string_view end) {
  using std::chrono::hours;
  const core::Result<TimePoint> day = parseAADate(date);
  const auto from = readClock(start);
  const auto to = readClock(end);
  if (!day || !from || !to) return std::nullopt;
  ScheduleWindow w{atClock(*day, *from), {}};
  // A clock far from the date names the same hour on the neighbouring day.
  if (w.start - *day > hours(12)) {
    w.start = addDays(w.start, -1);
  } else if (*day - w.start > hours(12)) {
    w.start = addDays(w.start, 1);
  }
  w.end = atClock(w.start, *to);
  if (w.end < w.start) w.end = addDays(w.end, 1);
  return w;
}

}  // namespace quintaro::anotaai
