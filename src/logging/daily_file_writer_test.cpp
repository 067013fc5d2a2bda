#include "logging/daily_file_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "logging/housekeeping.hpp"
#include "support/temp_dir.hpp"

namespace quintaro::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

struct TempDir : testsupport::TempDir {
  std::string Read(const std::string& name) const { return testsupport::ReadFile(*this / name); }
};

// Noon UTC keeps the local day the same in every zone the machines here use.
core::SysTime Noon(int y, unsigned m, unsigned d) { return sys_days(year(y) / m / d) + hours(12); }

TEST(DailyFileWriter, ChangesDayLazilyAndCompressesThePreviousDay) {
  TempDir d;
  core::FakeClock clock(Noon(2026, 3, 20));
  auto w = DailyFileWriter::New((d.Path() / "sub" / "logs").string(), clock);
  ASSERT_TRUE(w) << w.error().message();
  auto dir = d.Path() / "sub" / "logs";
  // The start-up run must be over, or the day change's run would be dropped while it goes on.
  (*w)->WaitHousekeeping();
  const std::string day1 = LocalDay(clock.Now());
  ASSERT_TRUE((*w)->Write("one\n"));
  EXPECT_EQ(d.Read("sub/logs/" + DayFileName(day1)), "one\n");

  clock.Advance(hours(24));
  const std::string day2 = LocalDay(clock.Now());
  ASSERT_NE(day1, day2);
  ASSERT_TRUE((*w)->Write("two\n"));
  (*w)->WaitHousekeeping();
  EXPECT_EQ(d.Read("sub/logs/" + DayFileName(day2)), "two\n");
  EXPECT_FALSE(fs::exists(dir / DayFileName(day1)));
  EXPECT_TRUE(fs::exists(dir / ("quintaro-" + day1 + ".zip")));
  // Log lines name orders: the folders made here and every file in them are the user's alone.
  const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
  for (const auto& p : {d.Path() / "sub", dir}) EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all) << p;
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.status().permissions(), owner_rw) << e.path();
  EXPECT_TRUE((*w)->Close());
  EXPECT_FALSE((*w)->Write("late\n"));
}

TEST(DailyFileWriter, FailedDayChangeKeepsWritingToThePreviousDay) {
  TempDir d;
  core::FakeClock clock(Noon(2026, 3, 20));
  auto w = DailyFileWriter::New(d.Str(), clock);
  ASSERT_TRUE(w);
  const std::string day1 = LocalDay(clock.Now());
  (*w)->WaitHousekeeping();
  clock.Advance(hours(24));
  const std::string day2 = LocalDay(clock.Now());
  // A folder under the new day's name makes its file impossible to open.
  fs::create_directory(d.Path() / DayFileName(day2));
  ASSERT_TRUE((*w)->Write("a\n"));
  EXPECT_EQ((*w)->Day(), day1);
  fs::remove(d.Path() / DayFileName(day2));
  ASSERT_TRUE((*w)->Write("b\n"));
  EXPECT_EQ((*w)->Day(), day2);
  (*w)->WaitHousekeeping();
  EXPECT_EQ(d.Read(DayFileName(day2)), "b\n");
  EXPECT_FALSE(fs::exists(d.Path() / DayFileName(day1)));  // compressed by the change's housekeeping
}

TEST(DailyFileWriter, OpenErrors) {
  TempDir d;
  std::ofstream(d.Path() / "file") << "x";
  auto bad_dir = DailyFileWriter::New((d.Path() / "file" / "logs").string());
  ASSERT_FALSE(bad_dir);
  EXPECT_TRUE(bad_dir.error().message().starts_with("logging: create log dir \"")) << bad_dir.error().message();

  core::FakeClock clock(Noon(2026, 3, 20));
  fs::create_directory(d.Path() / DayFileName(LocalDay(clock.Now())));
  auto bad_file = DailyFileWriter::New(d.Str(), clock);
  ASSERT_FALSE(bad_file);
  EXPECT_TRUE(bad_file.error().message().starts_with("logging: open \"")) << bad_file.error().message();
}

}  // namespace
}  // namespace quintaro::logging
