/*
 * Checks date parsing, clock reading and the scheduled-order window against instants written in
 * UTC. Texts without a zone are read as local time, so their expected values lie three hours
 * later, while unusable input must give an error or an empty optional.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "platform/anotaai/internal.hpp"

// The tests run in São Paulo's time zone (UTC-3 all year).
namespace quintaro::anotaai {
namespace {

TimePoint UTC(int y, int mo, int d, int h, int mi, int s = 0, int ns = 0) {
  return core::FromCivil(core::CivilTime{.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s, .nanosecond = ns});
}

TEST(ParseAADate, Layouts) {
  const std::vector<std::pair<std::string, TimePoint>> good{
      {"2026-12-18T12:05:31Z", UTC(2026, 12, 18, 12, 5, 31)},
      {" 2026-12-18T12:05:31.482+01:00 ", UTC(2026, 12, 18, 11, 5, 31, 482000000)},
      {"2026-12-18T12:05:31", UTC(2026, 12, 18, 15, 5, 31)},
      {"2026-12-18 12:05:31.5", UTC(2026, 12, 18, 15, 5, 31, 500000000)},
  };
  for (const auto& [text, want] : good) {
    auto got = parseAADate(text);
    ASSERT_TRUE(got) << text << ": " << got.error().message();
    EXPECT_EQ(*got, want) << text;
  }
  // Refused in turn: an empty text, day-first order, a day February lacks, a date without a time,
  // and a time without seconds.
  for (const std::string text : {"", "31/12/2026", "2026-02-30T10:00:00", "2026-12-18", "2026-12-18T12:05"}) {
    EXPECT_FALSE(parseAADate(text)) << text;
  }
  // The message quotes the text after trimming, so the outer blanks are gone.
  EXPECT_EQ(parseAADate(" 31/12/2026 ").error().message(), "aa parse date: formato desconhecido \"31/12/2026\"");
}

TEST(ScheduleClock, HoursAndMinutes) {
  const TimePoint ref = UTC(2026, 12, 18, 14, 0);  // 11:00 local
  // The clock is set on ref's local day: 23:59 on the 18th is 02:59 UTC on the 19th. The seconds
  // in 00:15:59 are dropped, and the long run of nines is refused as an hour above 23 without
  // overflowing.
  const std::vector<std::pair<std::string, std::optional<TimePoint>>> cases{
      {"19:00", UTC(2026, 12, 18, 22, 0)},
      {" 7:05 ", UTC(2026, 12, 18, 10, 5)},
      {"00:15:59", UTC(2026, 12, 18, 3, 15)},
      {"23:59", UTC(2026, 12, 19, 2, 59)},
      {"24:00", std::nullopt},
      {"07:60", std::nullopt},
      {"-1:30", std::nullopt},
      {"7", std::nullopt},
      {"7:", std::nullopt},
      {":30", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999:00", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(scheduleClock(text, ref), want) << text;
}

TEST(ScheduleWindow, MovesAcrossDays) {
  struct Case {
    std::string date, start, end;
    std::optional<TimePoint> start_at, end_at;
  };
  // In the third case 23:30 is 11.5 hours after noon, so the start keeps its day, and 00:15 falls
  // before it, so the end moves to the next one. In the fourth that same move carries into the new
  // year.
  const std::vector<Case> cases{
      // 19:00 lies more than 12 hours after midnight: the evening before.
      {"2026-12-18T00:00:00", "19:00", "19:30", UTC(2026, 12, 17, 22, 0), UTC(2026, 12, 17, 22, 30)},
      // 01:00 lies more than 12 hours before 23:00: the next morning.
      {"2026-12-18 23:00:00", "01:00", "01:30", UTC(2026, 12, 19, 4, 0), UTC(2026, 12, 19, 4, 30)},
      {"2026-12-18T12:00:00-03:00", "23:30", "00:15", UTC(2026, 12, 19, 2, 30), UTC(2026, 12, 19, 3, 15)},
      {"2026-12-31T18:00:00", "20:00", "00:10", UTC(2026, 12, 31, 23, 0), UTC(2027, 1, 1, 3, 10)},
      {"2026-12-18T00:00:00", "24:00", "19:30", std::nullopt, std::nullopt},
      {"2026-12-18T00:00:00", "19:00", "7", std::nullopt, std::nullopt},
      {"18/12/2026", "19:00", "19:30", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto w = scheduleWindow(c.date, c.start, c.end);
    ASSERT_EQ(w.has_value(), c.start_at.has_value()) << c.date << " " << c.start;
    // A refused window has no times to compare.
    if (!w) continue;
    EXPECT_EQ(w->start, *c.start_at) << c.date << " " << c.start;
    EXPECT_EQ(w->end, *c.end_at) << c.date << " " << c.start;
  }
}

}  // namespace
}  // namespace quintaro::anotaai
