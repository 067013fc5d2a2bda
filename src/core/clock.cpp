#include "core/clock.hpp"

namespace quintaro::core {

namespace {

class SystemClock final : public Clock {
 public:
  SysTime Now() const override { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }
  SteadyTime SteadyNow() const override { return std::chrono::steady_clock::now(); }
  bool SleepUntil(const Context& ctx, SteadyTime until) const override {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= SteadyTime::duration::zero()) return !ctx.Done();
    return ctx.SleepFor(left);
  }
};

// How often a fake-clock sleeper looks at its context; the fake's own wake-ups are immediate.
constexpr auto kContextPoll = std::chrono::milliseconds(2);

SysTime DefaultStart() { return SysTime(std::chrono::sys_days(std::chrono::year(2025) / 1 / 1)) + std::chrono::hours(12); }

}  // namespace

const Clock& RealClock() {
  // Never destroyed: threads that live as long as the process (the heartbeat, detached workers) may
  // still tick on it while static objects are torn down at exit.
  static const SystemClock* const clock = new SystemClock;
  return *clock;
}

FakeClock::FakeClock() : FakeClock(DefaultStart()) {}

FakeClock::FakeClock(SysTime start) : now_(start), steady_(SteadyTime() + std::chrono::hours(24)) {}

SysTime FakeClock::Now() const {
  std::lock_guard lk(mu_);
  return now_;
}

Clock::SteadyTime FakeClock::SteadyNow() const {
  std::lock_guard lk(mu_);
  return steady_;
}

bool FakeClock::SleepUntil(const Context& ctx, SteadyTime until) const {
  std::unique_lock lk(mu_);
  ++sleepers_;
  cv_.notify_all();
  bool reached = false;
  for (;;) {
    if (steady_ >= until) {
      reached = true;
      break;
    }
    if (ctx.Done()) break;
    cv_.wait_for(lk, kContextPoll);
  }
  --sleepers_;
  cv_.notify_all();
  return reached && !ctx.Done();
}

void FakeClock::Advance(std::chrono::nanoseconds d) {
  std::lock_guard lk(mu_);
  now_ += d;
  steady_ += d;
  cv_.notify_all();
}

void FakeClock::SetNow(SysTime t) {
  std::lock_guard lk(mu_);
  now_ = t;
  cv_.notify_all();
}

int FakeClock::Sleepers() const {
  std::lock_guard lk(mu_);
  return sleepers_;
}

bool FakeClock::WaitForSleepers(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return sleepers_ >= n; });
}

}  // namespace quintaro::core
