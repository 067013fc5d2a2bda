#include "core/context.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace quintaro::core {
namespace {

using namespace std::chrono_literals;

TEST(Context, HugeDurationsSaturateInsteadOfOverflowing) {
  using namespace std::chrono;
  auto now = steady_clock::now();
  EXPECT_EQ(AddSaturating(now, nanoseconds::max()), steady_clock::time_point::max());
  EXPECT_EQ(AddSaturating(now, hours::max()), steady_clock::time_point::max());
  EXPECT_EQ(AddSaturating(steady_clock::time_point::min() + seconds(1), -hours(1)), steady_clock::time_point::min());
  EXPECT_EQ(AddSaturating(now, seconds(5)), now + seconds(5));

  auto [ctx, cancel] = WithTimeout(Context::Background(), nanoseconds::max());
  EXPECT_FALSE(ctx.Done());
  EXPECT_GT(*ctx.Remaining(), hours(24 * 365));
  // An endless wait is still a wait (an overflowed deadline would return at once), ended by the cancel.
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(milliseconds(50));
    cancel();
  });
  EXPECT_TRUE(ctx.WaitFor(nanoseconds::max()));
}

TEST(Context, ChildDeadlineIsTheEarlierOne) {
  auto [parent, cancel_parent] = WithTimeout(Context::Background(), 1h);
  auto [longer, c1] = WithTimeout(parent, 2h);
  auto [shorter, c2] = WithTimeout(parent, 1min);
  EXPECT_EQ(longer.Deadline(), parent.Deadline());
  ASSERT_TRUE(shorter.Deadline().has_value());
  EXPECT_LT(*shorter.Deadline(), *parent.Deadline());
  EXPECT_LE(*shorter.Remaining(), 1min);
  EXPECT_FALSE(Context::Background().Deadline().has_value());
  EXPECT_FALSE(Context::Background().Remaining().has_value());

  // The parent's deadline ends the child with the deadline error, not a cancel.
  auto [p, cp] = WithTimeout(Context::Background(), 10ms);
  auto [child, cc] = WithCancel(p);
  child.Wait();
  EXPECT_TRUE(Is(*child.Err(), ErrDeadlineExceeded));
}

TEST(Context, CancelFlowsDownOnly) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  Context valued = WithValue(child, "k", "v");
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(valued.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(parent.Check().has_value());
  cancel_parent();
  auto late = WithCancel(parent).first;
  EXPECT_TRUE(late.Done()) << "a child of an ended context starts ended";
  EXPECT_FALSE(child.Check().has_value());
  EXPECT_TRUE(Is(child.Check().error(), ErrCanceled));
}

TEST(Context, ValuesInnermostFirst) {
  Context a = WithValue(Context::Background(), std::string(kRequestIDKey), "r1");
  auto [b, cancel] = WithCancel(a);
  Context c = WithValue(b, std::string(kRequestIDKey), "r2");
  EXPECT_EQ(b.Value(kRequestIDKey), "r1");
  EXPECT_EQ(c.Value(kRequestIDKey), "r2");
  EXPECT_EQ(c.Value("other"), std::nullopt);
  EXPECT_FALSE(c.Done());
}

TEST(Context, WithStopTokenEndsOnStopRequest) {
  std::atomic<bool> ended{false};
  std::optional<Error> err;
  {
    std::jthread worker([&](std::stop_token st) {
      auto [ctx, cancel] = WithStopToken(Context::Background(), st);
      ended = !ctx.SleepFor(1h);
      err = ctx.Err();
    });
    std::this_thread::sleep_for(10ms);
  }  // the jthread's destructor requests stop and joins
  EXPECT_TRUE(ended);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(Is(*err, ErrCanceled));

  std::stop_source already;
  already.request_stop();
  auto [ctx, cancel] = WithStopToken(Context::Background(), already.get_token());
  EXPECT_TRUE(ctx.Done());
}

TEST(Context, SleepAndWaitForTiming) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_TRUE(ctx.SleepFor(5ms));
  EXPECT_FALSE(ctx.WaitFor(5ms));
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(ctx.SleepFor(1h));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

// Threads that live as long as the process (the heartbeat) keep taking the background context while
// the statics are torn down at exit; that teardown must not pull it from under them.
TEST(ContextDeathTest, BackgroundOutlivesTheTeardownAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);  // a sanitiser's report racing the exit can deadlock: end the child anyway
        static std::atomic<bool> running{false};
        (void)Context::Background();
        std::thread([] {
          for (;;) {
            running = true;
            (void)Context::Background().WaitFor(1us);
          }
        }).detach();
        while (!running) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quintaro::core
