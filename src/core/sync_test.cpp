/*
 * Exercises the wait group, the fake clock and the ticker with real threads. Fake-clock tests
 * first wait until the other thread is asleep and only then advance time, since an earlier advance
 * could be missed by the sleeper.
 */
#include "core/sync.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.hpp"

namespace quintaro::core {
namespace {

using namespace std::chrono_literals;

TEST(WaitGroup, WaitsForAllAndTimesOut) {
  WaitGroup wg;
  std::atomic<int> done{0};
  // Declared after wg and done, so the threads are joined before the objects they use are
  // destroyed.
  std::vector<std::jthread> tasks;
  wg.Add(3);
  for (int i = 0; i < 3; ++i) {
    tasks.emplace_back([&] {
      std::this_thread::sleep_for(5ms);
      // Counted before Done(), so a successful wait guarantees that the total is 3.
      ++done;
      wg.Done();
    });
  }
  EXPECT_TRUE(wg.WaitFor(5s));
  EXPECT_EQ(done, 3);

  wg.Add();
  EXPECT_FALSE(wg.WaitFor(10ms)) << "one task still running";
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([&, c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  EXPECT_FALSE(wg.Wait(ctx));
  wg.Done();
  EXPECT_TRUE(wg.Wait(Context::Background()));
  wg.Wait();
}

TEST(FakeClock, SleepersWakeOnAdvanceOrCancel) {
  FakeClock clock;
  const SysTime start = clock.Now();
  EXPECT_EQ(FormatRFC3339(start), "2025-01-01T12:00:00Z");

  std::atomic<bool> slept{false};
  std::jthread sleeper([&] { slept = clock.Sleep(Context::Background(), 30s); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(29s);
  // Gives a wrongly woken sleeper real time to set the flag; without the pause the next check
  // could pass too early.
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(slept);
  clock.Advance(1s);
  sleeper.join();
  EXPECT_TRUE(slept);
  EXPECT_EQ(clock.Now() - start, 30s);

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> result{-1};
  std::jthread waiter([&, c = ctx] { result = clock.Sleep(c, 1h) ? 1 : 0; });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  cancel();
  waiter.join();
  EXPECT_EQ(result, 0);
}

TEST(Ticker, KeepsOnePendingTickAndDropsMissed) {
  FakeClock clock;
  Ticker ticker(10s, clock);
  EXPECT_FALSE(ticker.TryTick());
  clock.Advance(35s);  // three ticks due, one kept
  EXPECT_TRUE(ticker.TryTick());
  EXPECT_FALSE(ticker.TryTick());
  clock.Advance(5s);  // the grid stays at 10 s steps: next tick at 40 s
  EXPECT_TRUE(ticker.TryTick());

  std::atomic<int> got{-1};
  std::jthread consumer([&] { got = ticker.Wait(Context::Background()) ? 1 : 0; });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  // The tick at 40 s was taken, so next_ is 50 s and this advance lands exactly on it.
  clock.Advance(10s);
  consumer.join();
  EXPECT_EQ(got, 1);

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // No tick is due until 60 s, so the cancelled context decides the result.
  EXPECT_FALSE(ticker.Wait(ctx));

  ticker.Stop();
  clock.Advance(1h);
  EXPECT_FALSE(ticker.TryTick());
  // Reset also undoes Stop, and the period counts from the current fake time.
  ticker.Reset(1s);
  clock.Advance(1s);
  EXPECT_TRUE(ticker.TryTick());
}

TEST(Ticker, RealClockDropsMissedTicks) {
  Ticker ticker(100ms);
  std::this_thread::sleep_for(350ms);  // three periods pass unobserved; the next is 50 ms away
  EXPECT_TRUE(ticker.TryTick());
  EXPECT_FALSE(ticker.TryTick());
  auto [ctx, cancel] = WithTimeout(Context::Background(), 2s);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(ticker.Wait(ctx));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

}  // namespace
}  // namespace quintaro::core
