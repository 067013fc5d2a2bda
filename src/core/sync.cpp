/*
 * Implements a counter that tasks can wait on and a periodic ticker, each guarded by its own
 * mutex. Waiters on the counter recheck it under the lock, woken by the change to zero or by a
 * short poll. The ticker has no thread: its callers compare the clock with next_, and whoever
 * takes a tick moves next_ forward.
 */
#include "core/sync.hpp"

#include <cstdlib>

namespace quintaro::core {

void WaitGroup::Add(int n) {
  std::lock_guard lk(mu_);
  count_ += n;
  if (count_ < 0) std::abort();
  // Notifying under the lock means a waiter cannot see zero, return and destroy the group while
  // this call still uses cv_.
  if (count_ == 0) cv_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return count_ == 0; });
}

bool WaitGroup::WaitFor(std::chrono::nanoseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return count_ == 0; });
}

bool WaitGroup::Wait(const Context& ctx) {
  // The context has no wake-up hook, so look at it between short waits.
  constexpr auto kPoll = std::chrono::milliseconds(5);
  std::unique_lock lk(mu_);
  for (;;) {
    if (count_ == 0) return true;
    if (ctx.Done()) return false;
    cv_.wait_for(lk, kPoll);
  }
}

Ticker::Ticker(std::chrono::nanoseconds period, const Clock& clock)
    : clock_(clock), period_(period), next_(AddSaturating(clock.SteadyNow(), period)) {
  if (period <= std::chrono::nanoseconds::zero()) std::abort();
}

bool Ticker::TakeLocked(Clock::SteadyTime now) {
  if (stopped_ || now < next_) return false;
  // One tick is delivered however many periods passed; the next stays on the original grid.
  const auto missed = (now - next_) / period_;
  // With a 10 s period, next_ at 10 and now at 35, missed is 2 and next_ becomes 40.
  next_ += period_ * (missed + 1);
  return true;
}

bool Ticker::TryTick() {
  std::lock_guard lk(mu_);
  return TakeLocked(clock_.SteadyNow());
}

bool Ticker::Wait(const Context& ctx) {
  for (;;) {
    // The deadline is copied out so that the sleep happens without the mutex.
    Clock::SteadyTime until;
    {
      std::lock_guard lk(mu_);
      if (TakeLocked(clock_.SteadyNow())) return true;
      if (stopped_) {
        until = Clock::SteadyTime::max();
      } else {
        until = next_;
      }
    }
    if (until == Clock::SteadyTime::max()) {
      ctx.Wait();
      return false;
    }
    if (!clock_.SleepUntil(ctx, until) && ctx.Done()) return false;
  }
}

void Ticker::Stop() {
  std::lock_guard lk(mu_);
  stopped_ = true;
}

void Ticker::Reset(std::chrono::nanoseconds period) {
  if (period <= std::chrono::nanoseconds::zero()) std::abort();
  std::lock_guard lk(mu_);
  period_ = period;
  next_ = AddSaturating(clock_.SteadyNow(), period);
  stopped_ = false;
}

}  // namespace quintaro::core
