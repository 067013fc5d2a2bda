/*
 * Converts between instants, calendar fields and text, and formats and parses durations.
 * Formatting shifts an instant by an offset and splits it into a CivilTime; parsing walks a Cursor
 * over the text, checks the ranges, then turns the fields back into an instant. Local variants
 * take offset and zone from the C library for the instant concerned. Parsers must consume the
 * whole input and report bad text as an error result.
 */
#include "core/time.hpp"

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "core/encoding.hpp"

namespace quintaro::core {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Leaves zone empty; ToUTC and ToLocal fill it in afterwards.
CivilTime Civil(SysTime t, int offset_seconds) {
  const SysTime shifted = t + seconds(offset_seconds);
  // Floor rather than truncation keeps the time of day non-negative before 1970: one nanosecond
  // before the epoch belongs to the previous day at 23:59:59.999999999.
  const auto day = std::chrono::floor<days>(shifted);
  const std::chrono::year_month_day ymd{std::chrono::sys_days(day)};
  const nanoseconds in_day = shifted - day;
  const auto secs = std::chrono::floor<seconds>(in_day);
  CivilTime c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(secs.count() / 3600);
  c.minute = static_cast<int>(secs.count() / 60 % 60);
  c.second = static_cast<int>(secs.count() % 60);
  c.nanosecond = static_cast<int>((in_day - secs).count());
  c.offset_seconds = offset_seconds;
  c.weekday = static_cast<int>(std::chrono::weekday(std::chrono::sys_days(day)).c_encoding());
  return c;
}

std::time_t ToTimeT(SysTime t) { return static_cast<std::time_t>(std::chrono::floor<seconds>(t).time_since_epoch().count()); }

std::tm LocalTm(SysTime t) {
  // localtime_r fills a struct owned by this call, so concurrent callers do not share the static
  // buffer that localtime uses.
  std::time_t tt = ToTimeT(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// Nine fraction digits with trailing zeros (and the dot) dropped; empty for zero.
std::string Fraction(int nanos) {
  if (nanos == 0) return "";
  // Padding to nine digits keeps leading zeros: 5000000 ns gives .005000000, trimmed to .005. The
  // zero case has returned already, so trimming stops at a nonzero digit.
  std::string f = fmt::format(".{:09d}", nanos);
  while (f.back() == '0') f.pop_back();
  return f;
}

std::string Offset(int offset_seconds, bool colon) {
  const char sign = offset_seconds < 0 ? '-' : '+';
  // The sign is taken off first so that division works on a positive number: -9000 seconds is 150
  // minutes, printed as -02:30 or -0230.
  const int abs = std::abs(offset_seconds) / 60;
  return colon ? fmt::format("{}{:02d}:{:02d}", sign, abs / 60, abs % 60) : fmt::format("{}{:02d}{:02d}", sign, abs / 60, abs % 60);
}

std::string RFC3339(SysTime t, int offset_seconds, bool nanos) {
  const CivilTime c = Civil(t, offset_seconds);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  if (nanos) out += Fraction(c.nanosecond);
  out += offset_seconds == 0 ? std::string("Z") : Offset(offset_seconds, true);
  return out;
}

std::string TimeString(const CivilTime& c) {
  // Without a zone abbreviation the numeric offset takes its place, so it appears twice at the end
  // of the text.
  std::string zone = c.zone.empty() ? Offset(c.offset_seconds, false) : c.zone;
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}{} {} {}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second, Fraction(c.nanosecond), Offset(c.offset_seconds, false), zone);
}

// The month must be 1 to 12. ParseCivil tests that earlier in its && chain, before it calls this.
int DaysIn(int year, int month) {
  return static_cast<int>(static_cast<unsigned>(
      std::chrono::year_month_day_last(std::chrono::year(year), std::chrono::month_day_last(std::chrono::month(static_cast<unsigned>(month)))).day()));
}

// A small cursor over fixed-width numeric fields.
struct Cursor {
  // A view only: the parsed text has to outlive the cursor.
  std::string_view s;
  std::size_t pos = 0;

  // Reads exactly n digits. On failure pos stays where it was, but out may already have been
  // changed.
  bool Digits(int n, int& out) {
    if (pos + static_cast<std::size_t>(n) > s.size()) return false;
    out = 0;
    for (int i = 0; i < n; ++i) {
      const char c = s[pos + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += static_cast<std::size_t>(n);
    return true;
  }
  bool Char(char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool AtEnd() const { return pos == s.size(); }
  // ".123456789" (at least one digit); digits beyond nine are read and dropped.
  bool Fraction(int& nanos) {
    nanos = 0;
    // The fraction is optional, so a missing dot succeeds with zero nanoseconds.
    if (!Char('.')) return true;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return false;
    // Scales a short fraction up to nanoseconds: ".25" reads 25 with n at 2, and seven more
    // factors of ten give 250000000.
    for (int i = n; i < 9; ++i) nanos *= 10;
    return true;
  }
};

// "YYYY-MM-DD?HH:MM:SS[.frac]" with `sep` between date and time.
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;

// Fields are written into c as they are read, so c may be partly filled when this returns false.
// Neither hour 24 nor second 60 is accepted.
bool ParseCivil(Cursor& cur, char sep, CivilTime& c) {
  if (!(cur.Digits(4, c.year) && cur.Char('-') && cur.Digits(2, c.month) && cur.Char('-') && cur.Digits(2, c.day) &&
        cur.Char(sep) && cur.Digits(2, c.hour) && cur.Char(':') && cur.Digits(2, c.minute) && cur.Char(':') &&
        cur.Digits(2, c.second) && cur.Fraction(c.nanosecond))) {
    return false;
  }
  // Instants are nanoseconds in 64 bits (1677-09-21 to 2262-04-11): a year outside the whole years
  // in between would overflow the clock, so it does not read.
  return c.year >= kFirstYear && c.year <= kLastYear && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
         c.day <= DaysIn(c.year, c.month) && c.hour < 24 && c.minute < 60 && c.second < 60;
}

// Returning the bare unexpected value lets parsers with different result types share this helper.
std::unexpected<Error> TimeError(std::string_view text, std::string_view layout) {
  return Fail("parsing time {} as {}: invalid", Quote(text), Quote(layout));
}

}  // namespace

CivilTime ToUTC(SysTime t) {
  CivilTime c = Civil(t, 0);
  c.zone = "UTC";
  return c;
}

CivilTime ToLocal(SysTime t) {
  const std::tm tm = LocalTm(t);
  // The fields are computed again from the offset instead of being copied from tm, which has no
  // nanoseconds.
  CivilTime c = Civil(t, static_cast<int>(tm.tm_gmtoff));
  if (tm.tm_zone != nullptr) c.zone = tm.tm_zone;
  return c;
}

// Does not check its fields; the parsers here call it only after ParseCivil has accepted them.
SysTime FromCivil(const CivilTime& c) {
  const std::chrono::year_month_day ymd{std::chrono::year(c.year), std::chrono::month(static_cast<unsigned>(c.month)),
                                        std::chrono::day(static_cast<unsigned>(c.day))};
  SysTime t = std::chrono::sys_days(ymd);
  t += std::chrono::hours(c.hour) + std::chrono::minutes(c.minute) + seconds(c.second) + nanoseconds(c.nanosecond);
  // Local fields are ahead of UTC by the offset, so it is subtracted: 12:00 at +02:00 is 10:00
  // UTC.
  return t - seconds(c.offset_seconds);
}

// Ignores c.offset_seconds and lets the system time zone decide the offset.
SysTime FromLocalCivil(const CivilTime& c) {
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  // A negative value asks mktime to work out whether daylight saving applies on that date; zero
  // would claim standard time.
  tm.tm_isdst = -1;
  const std::time_t tt = std::mktime(&tm);
  // mktime works in whole seconds, so the nanoseconds are added afterwards.
  return SysTime(seconds(tt)) + nanoseconds(c.nanosecond);
}

int LocalOffsetSeconds(SysTime t) { return static_cast<int>(LocalTm(t).tm_gmtoff); }

std::string FormatRFC3339(SysTime t, int offset_seconds) { return RFC3339(t, offset_seconds, false); }
std::string FormatRFC3339Nano(SysTime t, int offset_seconds) { return RFC3339(t, offset_seconds, true); }
std::string FormatRFC3339Local(SysTime t) { return RFC3339(t, LocalOffsetSeconds(t), false); }
std::string FormatRFC3339NanoLocal(SysTime t) { return RFC3339(t, LocalOffsetSeconds(t), true); }

Result<ParsedTime> ParseRFC3339(std::string_view text) {
  Cursor cur{text};
  CivilTime c;
  if (!ParseCivil(cur, 'T', c)) return TimeError(text, "2006-01-02T15:04:05Z07:00");
  int offset = 0;
  if (!cur.Char('Z')) {
    int sign = 0;
    if (cur.Char('+')) {
      sign = 1;
    } else if (cur.Char('-')) {
      sign = -1;
    } else {
      return TimeError(text, "2006-01-02T15:04:05Z07:00");
    }
    int hh = 0, mm = 0;
    if (!(cur.Digits(2, hh) && cur.Char(':') && cur.Digits(2, mm)) || hh >= 24 || mm >= 60) {
      return TimeError(text, "2006-01-02T15:04:05Z07:00");
    }
    // The sign covers hours and minutes together: "-03:30" gives -(10800 + 1800), or -12600
    // seconds.
    offset = sign * (hh * 3600 + mm * 60);
  }
  if (!cur.AtEnd()) return TimeError(text, "2006-01-02T15:04:05Z07:00");
  c.offset_seconds = offset;
  // The instant is already in UTC terms; the offset is returned beside it because it could not be
  // recovered from the instant.
  return ParsedTime{FromCivil(c), offset};
}

std::string FormatDateTime(SysTime t, bool local) {
  const CivilTime c = local ? ToLocal(t) : ToUTC(t);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

Result<SysTime> ParseDateTime(std::string_view text, bool local) {
  Cursor cur{text};
  CivilTime c;
  // ParseCivil also takes a fraction, so "2025-01-01 12:00:00.5" is accepted here although
  // FormatDateTime prints whole seconds.
  if (!ParseCivil(cur, ' ', c) || !cur.AtEnd()) return TimeError(text, "2006-01-02 15:04:05");
  return local ? FromLocalCivil(c) : FromCivil(c);
}

std::string TimeStringLocal(SysTime t) { return TimeString(ToLocal(t)); }
std::string TimeStringUTC(SysTime t) { return TimeString(ToUTC(t)); }

std::string FormatDuration(nanoseconds d) {
  const bool neg = d.count() < 0;
  // Unsigned so that the most negative duration still prints.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(d.count()) : static_cast<std::uint64_t>(d.count());
  if (u == 0) return "0s";

  // value / 10^prec with the fraction's trailing zeros dropped.
  auto fixed = [](std::uint64_t v, int prec) {
    std::uint64_t scale = 1;
    for (int i = 0; i < prec; ++i) scale *= 10;
    std::string out = std::to_string(v / scale);
    std::uint64_t frac = v % scale;
    if (frac != 0) {
      // Padding to prec digits keeps the place value: 1050 with prec 3 has a remainder of 50,
      // which becomes "050" and then "1.05".
      std::string digits = fmt::format("{:0{}d}", frac, prec);
      while (digits.back() == '0') digits.pop_back();
      out += "." + digits;
    }
    return out;
  };

  std::string out;
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      out = fixed(u, 3) + "\u00b5s";
    } else {
      out = fixed(u, 6) + "ms";
    }
  } else {
    const std::uint64_t whole = u / 1'000'000'000ULL;
    // Seconds and fraction are joined back into nanoseconds below one minute, so fixed can print
    // both. For 90.5 s this yields "30.5s", and with one minute the result is "1m30.5s".
    std::string secs = fixed(whole % 60 * 1'000'000'000ULL + u % 1'000'000'000ULL, 9) + "s";
    const std::uint64_t minutes = whole / 60;
    if (minutes == 0) {
      out = secs;
    } else if (minutes < 60) {
      out = fmt::format("{}m{}", minutes, secs);
    } else {
      // Minutes and seconds are printed even when zero, so one hour reads "1h0m0s".
      out = fmt::format("{}h{}m{}", minutes / 60, minutes % 60, secs);
    }
  }
  return neg ? "-" + out : out;
}

// Reads an optional sign, then adds up number and unit pairs such as "1h30m". The sign applies to
// the whole sum, and units may come in any order or repeat.
Result<nanoseconds> ParseDuration(std::string_view text) {
  auto invalid = [&] { return Fail("time: invalid duration {}", Quote(text)); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  // The one number accepted without a unit, also after a sign.
  if (s == "0") return nanoseconds(0);
  if (s.empty()) return invalid();
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t total = 0;
  while (!s.empty()) {
    std::uint64_t whole = 0;
    std::uint64_t frac = 0, scale = 1;
    // any records a digit on either side of the dot, so ".5s" and "5.s" are read but ".s" is not.
    bool any = false, overflow = false;
    std::size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      any = true;
      if (whole > (kMax - 9) / 10) overflow = true;
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        any = true;
        // Further digits are consumed but no longer counted once scale reaches 1e17, which keeps
        // frac within 64 bits.
        if (scale < 1'000'000'000'000'000'000ULL / 10) {
          frac = frac * 10 + static_cast<std::uint64_t>(s[i] - '0');
          scale *= 10;
        }
      }
    }
    if (!any || overflow) return invalid();
    std::size_t j = i;
    while (j < s.size() && s[j] != '.' && (s[j] < '0' || s[j] > '9')) ++j;
    // A unit runs up to the next digit or dot, which is how "1h30m" splits without a separator.
    const std::string_view unit_text = s.substr(i, j - i);
    if (unit_text.empty()) return Fail("time: missing unit in duration {}", Quote(text));
    std::uint64_t unit = 0;
    if (unit_text == "ns") unit = 1;
    else if (unit_text == "us" || unit_text == "\u00b5s" || unit_text == "\u03bcs") unit = 1'000;
    else if (unit_text == "ms") unit = 1'000'000;
    else if (unit_text == "s") unit = 1'000'000'000ULL;
    else if (unit_text == "m") unit = 60'000'000'000ULL;
    else if (unit_text == "h") unit = 3'600'000'000'000ULL;
    else return Fail("time: unknown unit {} in duration {}", Quote(unit_text), Quote(text));
    // Tested by division because the product itself could wrap. For "1.5h" the whole part gives
    // 3.6e12 and the fraction adds 1.8e12.
    if (whole > kMax / unit) return invalid();
    std::uint64_t v = whole * unit;
    // The fraction times the unit, without overflowing: unit <= 3.6e12 and frac < 1e17.
    v += static_cast<std::uint64_t>(static_cast<long double>(frac) * static_cast<long double>(unit) / static_cast<long double>(scale));
    // The order matters: kMax - v cannot wrap once v is known to be at most kMax.
    if (v > kMax || total > kMax - v) return invalid();
    total += v;
    s.remove_prefix(j);
  }
  // The total is at most INT64_MAX, so both the cast and the negation fit.
  const auto signed_total = static_cast<std::int64_t>(total);
  return nanoseconds(neg ? -signed_total : signed_total);
}

}  // namespace quintaro::core
