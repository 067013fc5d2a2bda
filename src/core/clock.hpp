#pragma once
// An injectable clock. Code whose behaviour depends on time passing (retry gates, age rules, day
// roll-over, tickers) takes a `const Clock&`; production passes RealClock(), tests a FakeClock
// they move by hand.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/context.hpp"
#include "core/time.hpp"

namespace quintaro::core {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Wall-clock time.
  virtual SysTime Now() const = 0;
  // Monotonic time, for durations and deadlines.
  virtual SteadyTime SteadyNow() const = 0;
  // Blocks until SteadyNow() reaches `until` or `ctx` ends; true when the time was reached.
  virtual bool SleepUntil(const Context& ctx, SteadyTime until) const = 0;

  bool Sleep(const Context& ctx, std::chrono::nanoseconds d) const { return SleepUntil(ctx, AddSaturating(SteadyNow(), d)); }
  std::chrono::nanoseconds Since(SteadyTime start) const { return SteadyNow() - start; }
};

// The system clocks; sleeps wake early when the context ends.
const Clock& RealClock();

// A clock that moves only when told. Now() and SteadyNow() advance together.
class FakeClock final : public Clock {
 public:
  // 2025-01-01T12:00:00Z unless given.
  FakeClock();
  explicit FakeClock(SysTime start);

  SysTime Now() const override;
  SteadyTime SteadyNow() const override;
  bool SleepUntil(const Context& ctx, SteadyTime until) const override;

  // Moves both clocks forward and wakes the sleepers whose time has come.
  void Advance(std::chrono::nanoseconds d);
  // Jumps the wall clock only (a clock change); steady time is unaffected.
  void SetNow(SysTime t);

  // How many callers are blocked in SleepUntil right now.
  int Sleepers() const;
  // Waits (in real time, at most `timeout`) until at least `n` callers sleep on this clock, so a
  // test can advance the clock after the code under test has started waiting.
  bool WaitForSleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  SysTime now_;
  SteadyTime steady_;
  mutable int sleepers_ = 0;
};

}  // namespace quintaro::core
