/*
 * Checks how chunks become lines, how searches treat JSON and plain text, and how waiting and sink
 * lifetime behave across threads.
 */
#include "support/captured_log.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace quintaro::testsupport {
namespace {

using namespace std::chrono_literals;

TEST(CapturedLog, SplitsChunksIntoLinesAndFindsJson) {
  CapturedLog log;
  auto sink = log.Sink();
  // The second object is cut inside its code value, so only the first line counts until the next
  // chunk completes it.
  sink(R"({"level":"INFO","msg":"a"})" "\n" R"({"level":"ERROR","code":"X_FA)");
  EXPECT_EQ(log.Count(), 1u);
  sink("IL\"}\nplain text line\n");
  log.Stream() << "from a stream " << 42 << '\n' << "unfinished";

  EXPECT_EQ(log.Lines(), (std::vector<std::string>{R"({"level":"INFO","msg":"a"})", R"({"level":"ERROR","code":"X_FAIL"})",
                                                   "plain text line", "from a stream 42"}));
  // Two of the four lines are plain text and get skipped.
  EXPECT_EQ(log.Json().size(), 2u);
  auto err = log.FindJson("code", "X_FAIL");
  ASSERT_TRUE(err);
  EXPECT_EQ((*err)["level"], "ERROR");
  EXPECT_FALSE(log.FindJson("code", "OTHER"));
  EXPECT_EQ(log.Find("stream"), "from a stream 42");
  EXPECT_TRUE(log.Text().ends_with("unfinished"));
}

TEST(CapturedLog, WaitForSeesLinesFromOtherThreadsAndSinkOutlivesLog) {
  std::function<void(std::string_view)> sink;
  {
    CapturedLog log;
    sink = log.Sink();
    // Declared after the log, so it joins before the log is destroyed and before the sink is
    // called again below.
    std::jthread writer([&] {
      std::this_thread::sleep_for(20ms);
      sink("late line\n");
    });
    EXPECT_TRUE(log.WaitFor("late", 2s));
    EXPECT_FALSE(log.WaitFor("never", 10ms));
  }
  sink("after the log is gone\n");  // must not crash
}

}  // namespace
}  // namespace quintaro::testsupport
