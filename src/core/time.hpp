#pragma once
// Time texts as the system shows them. Instants are system_clock time points (nanoseconds); a
// zone is just a UTC offset in seconds (plus its abbreviation where a text shows it). Local time
// follows the process time zone (TZ / /etc/localtime) through localtime_r, so tests can set TZ.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::core {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// A broken-down wall-clock time in some zone.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int offset_seconds = 0;  // east of UTC
  std::string zone;        // abbreviation ("-03", "UTC"); may be empty
  int weekday = 4;         // 0 = Sunday
};

CivilTime ToUTC(SysTime t);
CivilTime ToLocal(SysTime t);
// The instant named by the civil fields at `offset_seconds` (zone ignored).
SysTime FromCivil(const CivilTime& c);
// The instant of a local wall-clock time (as read from the ERP database); ambiguous or skipped
// times resolve as mktime does.
SysTime FromLocalCivil(const CivilTime& c);

// The local offset at `t`, in seconds east of UTC.
int LocalOffsetSeconds(SysTime t);

// "2006-01-02T15:04:05Z07:00": whole seconds. Offset 0 is written "Z".
std::string FormatRFC3339(SysTime t, int offset_seconds = 0);
// As above with the fraction: up to nine digits, trailing zeros (and a bare '.') dropped.
std::string FormatRFC3339Nano(SysTime t, int offset_seconds = 0);
std::string FormatRFC3339Local(SysTime t);
std::string FormatRFC3339NanoLocal(SysTime t);

struct ParsedTime {
  SysTime time;
  int offset_seconds = 0;
};
// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction]" followed by "Z" or "±hh:mm". Fraction digits beyond
// the ninth are dropped.
Result<ParsedTime> ParseRFC3339(std::string_view text);

// "2006-01-02 15:04:05" in UTC or in local time.
std::string FormatDateTime(SysTime t, bool local);
// "YYYY-MM-DD HH:MM:SS" with an optional fraction, as UTC or as local wall-clock time.
Result<SysTime> ParseDateTime(std::string_view text, bool local);

// "2006-01-02 15:04:05.999999999 -0700 MST" (fraction only when non-zero), as quoted in messages:
// "2025-01-01 09:00:00 -0300 -03". TimeStringUTC gives "... +0000 UTC".
std::string TimeStringLocal(SysTime t);
std::string TimeStringUTC(SysTime t);

// A duration as the system prints it: "10m0s", "1h0m5s", "1.5s", "300ms", "2µs", "0s", "-5s".
std::string FormatDuration(std::chrono::nanoseconds d);
// The reverse: "300ms", "1h30m", "1.5s", "-2m", "0"; units ns, us, µs, ms, s, m, h.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace quintaro::core
