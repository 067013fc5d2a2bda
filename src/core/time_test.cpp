/*
 * Pins the exact texts that the time and duration helpers write, and checks that parsing those
 * texts gives the same values back. Expected instants come from At, which does plain calendar
 * arithmetic and so does not lean on the code under test. Local time depends on the process-wide
 * TZ setting, so the test that needs it holds a ScopedTZ for as long as it compares local texts;
 * the other tests set no zone.
 */
#include "core/time.hpp"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace quintaro::core {
namespace {

using namespace std::chrono_literals;

// Builds a UTC instant from calendar fields by adding the time of day to midnight of that date.
// The sum is counted in 64-bit nanoseconds, so the year has to stay within about 1678 to 2261.
SysTime At(int y, int mo, int d, int h, int mi, int s, int ns = 0) {
  return SysTime(std::chrono::sys_days(std::chrono::year(y) / mo / d)) + std::chrono::hours(h) +
         std::chrono::minutes(mi) + std::chrono::seconds(s) + std::chrono::nanoseconds(ns);
}

// Runs the test body under a given TZ and restores the previous one.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // The C library may keep using the zone it loaded earlier, so tzset has to follow each change
    // of TZ, here and in the destructor.
    tzset();
  }
  ~ScopedTZ() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

TEST(Time, RFC3339FormatAndRoundTrip) {
  struct Case {
    SysTime t;
    int offset;
    const char* seconds;
    const char* nanos;
  };
  // The rows cover a shift from a leap day into March, a shift back over midnight, and an instant
  // before 1970. That last one is -999,999,999 ns, so its whole seconds must round down to
  // 23:59:59; rounding toward zero would print 1970-01-01T00:00:00Z.
  const Case cases[] = {
      {At(2025, 1, 1, 12, 0, 0), 0, "2025-01-01T12:00:00Z", "2025-01-01T12:00:00Z"},
      {At(2025, 1, 1, 12, 0, 0, 500'000'000), -3 * 3600, "2025-01-01T09:00:00-03:00", "2025-01-01T09:00:00.5-03:00"},
      {At(2024, 2, 29, 23, 59, 59, 123'456'789), 5 * 3600 + 30 * 60, "2024-03-01T05:29:59+05:30",
       "2024-03-01T05:29:59.123456789+05:30"},
      {At(1969, 12, 31, 23, 59, 59, 1), 0, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.000000001Z"},
      {At(2026, 3, 8, 0, 0, 0, 120'000), -(9 * 3600 + 30 * 60), "2026-03-07T14:30:00-09:30",
       "2026-03-07T14:30:00.00012-09:30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.t, c.offset), c.seconds);
    EXPECT_EQ(FormatRFC3339Nano(c.t, c.offset), c.nanos);
    // The nanosecond text is the one parsed back, since the whole-second text has lost the
    // fraction and could not give c.t again.
    auto back = ParseRFC3339(c.nanos);
    ASSERT_TRUE(back.has_value()) << c.nanos << ": " << back.error().message();
    EXPECT_EQ(back->time, c.t) << c.nanos;
    EXPECT_EQ(back->offset_seconds, c.offset) << c.nanos;
  }
}

TEST(Time, RFC3339Rejects) {
  // Besides wrong shapes, the list has dates that do not exist (2025 is not a leap year), hour 24,
  // a dot with no digits after it and an offset without its colon.
  for (const char* bad : {"", "2025-01-01", "2025-01-01 12:00:00Z", "2025-01-01T12:00:00", "2025-13-01T00:00:00Z",
                          "2025-02-29T00:00:00Z", "2025-01-01T24:00:00Z", "2025-01-01T12:00:00.Z",
                          "2025-01-01T12:00:00+0300", "2025-01-01T12:00:00Zjunk", "2025-1-01T12:00:00Z",
                          // beyond what a nanosecond clock holds
                          "3026-03-14T19:00:00Z", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad).has_value()) << bad;
  }
  auto e = ParseRFC3339("x");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), R"(parsing time "x" as "2006-01-02T15:04:05Z07:00": invalid)");
  auto long_frac = ParseRFC3339("2025-01-01T00:00:00.1234567891Z");
  ASSERT_TRUE(long_frac.has_value());
  EXPECT_EQ(FormatRFC3339Nano(long_frac->time), "2025-01-01T00:00:00.123456789Z");
}

TEST(Time, LocalTexts) {
  ScopedTZ tz("America/Sao_Paulo");
  const SysTime t = At(2025, 1, 1, 12, 0, 0);
  EXPECT_EQ(TimeStringLocal(t), "2025-01-01 09:00:00 -0300 -03");
  EXPECT_EQ(TimeStringLocal(t + 250ms), "2025-01-01 09:00:00.25 -0300 -03");
  EXPECT_EQ(TimeStringUTC(t), "2025-01-01 12:00:00 +0000 UTC");
  EXPECT_EQ(FormatRFC3339NanoLocal(t + 1ns), "2025-01-01T09:00:00.000000001-03:00");
  EXPECT_EQ(FormatRFC3339Local(t), "2025-01-01T09:00:00-03:00");
  EXPECT_EQ(FormatDateTime(t, true), "2025-01-01 09:00:00");
  EXPECT_EQ(FormatDateTime(t, false), "2025-01-01 12:00:00");
  EXPECT_EQ(ParseDateTime("2025-01-01 09:00:00", true).value(), t);
  EXPECT_EQ(ParseDateTime("2025-01-01 12:00:00.5", false).value(), t + 500ms);
  EXPECT_FALSE(ParseDateTime("2025-01-01T12:00:00", false).has_value());
  EXPECT_FALSE(ParseDateTime("2999-01-01 12:00:00", true).has_value());
  // With its offset applied this is 2262-01-01T02:59:59Z, still before the 64-bit nanosecond limit
  // in April 2262. The next line checks the lower end, which lies in September 1677.
  EXPECT_TRUE(ParseRFC3339("2261-12-31T23:59:59-03:00").has_value());
  EXPECT_TRUE(ParseRFC3339("1678-01-01T00:00:00Z").has_value());
  const CivilTime c = ToLocal(t);
  EXPECT_EQ(c.hour, 9);
  EXPECT_EQ(c.offset_seconds, -3 * 3600);
  EXPECT_EQ(c.zone, "-03");
  EXPECT_EQ(c.weekday, 3);  // Wednesday

  // Old rules with daylight saving time still come from the system zone data.
  ScopedTZ summer("America/Sao_Paulo");
  // The inner ScopedTZ is destroyed first and puts back the outer one's zone; the outer one then
  // restores what the process had before.
  EXPECT_EQ(TimeStringLocal(At(2018, 1, 15, 12, 0, 0)), "2018-01-15 10:00:00 -0200 -02");
}

TEST(Time, DurationText) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  // From one second up, smaller units are written even when zero (1h0m5s); below that the unit
  // shrinks to ms, µs or ns. The INT64_MIN row matters because its magnitude, 9223372036854775808,
  // does not fit in a signed 64-bit count and so cannot be had by plain negation.
  const Case cases[] = {
      {0ns, "0s"},          {10min, "10m0s"},       {1h + 5s, "1h0m5s"},           {6h, "6h0m0s"},
      {1500ms, "1.5s"},     {300ms, "300ms"},       {1'000'001ns, "1.000001ms"},    {2us, "2\u00b5s"},
      {1500ns, "1.5\u00b5s"}, {999ns, "999ns"},     {-5s, "-5s"},                  {90min, "1h30m0s"},
      {61s + 100ms, "1m1.1s"}, {49h, "49h0m0s"},
      {std::chrono::nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
    if (c.d.count() != INT64_MIN) {
      auto back = ParseDuration(c.want);
      ASSERT_TRUE(back.has_value()) << c.want << ": " << back.error().message();
      EXPECT_EQ(*back, c.d) << c.want;
    }
  }
  EXPECT_EQ(ParseDuration("1h30m").value(), 90min);
  EXPECT_EQ(ParseDuration("+2.5m").value(), 150s);
  EXPECT_EQ(ParseDuration("0").value(), 0ns);
  // Zero is accepted without a unit, but "1" is not. The last entry has more hours than a 64-bit
  // nanosecond count can hold.
  for (const char* bad : {"", "1", "m", "1x", "1.s5", "-", "99999999999999999999h"}) {
    EXPECT_FALSE(ParseDuration(bad).has_value()) << bad;
  }
  EXPECT_EQ(ParseDuration("5").error().message(), R"(time: missing unit in duration "5")");
  EXPECT_EQ(ParseDuration("5d").error().message(), R"(time: unknown unit "d" in duration "5d")");
}

}  // namespace
}  // namespace quintaro::core
