#pragma once
// Small synchronisation helpers for tasks: a WaitGroup for bounded shutdown waits and a Ticker
// for periodic loops.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/clock.hpp"
#include "core/context.hpp"

namespace quintaro::core {

// Counts running tasks: Add before starting one, Done when it ends, Wait for all.
class WaitGroup {
 public:
  void Add(int n = 1);
  // One task ended. Going below zero is a programming error and aborts.
  void Done();
  void Wait();
  // Waits at most `timeout`; true when the count reached zero.
  bool WaitFor(std::chrono::nanoseconds timeout);
  // Waits until zero or `ctx` ends; true when the count reached zero.
  bool Wait(const Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Ticks every `period` on `clock`. At most one tick is pending: when the consumer falls behind,
// the missed ticks are dropped and the next ones stay on the original grid.
class Ticker {
 public:
  // The first tick comes one period after construction. `period` must be positive.
  explicit Ticker(std::chrono::nanoseconds period, const Clock& clock = RealClock());

  // Blocks until the next tick (true) or until `ctx` ends (false). After Stop it returns false
  // only when `ctx` ends.
  bool Wait(const Context& ctx);
  // Takes the pending tick, if any, without blocking.
  bool TryTick();
  // No more ticks.
  void Stop();
  // Restarts with a new period; the next tick comes one period from now.
  void Reset(std::chrono::nanoseconds period);

 private:
  bool TakeLocked(Clock::SteadyTime now);

  const Clock& clock_;
  std::mutex mu_;
  std::chrono::nanoseconds period_;
  Clock::SteadyTime next_;
  bool stopped_ = false;
};

}  // namespace quintaro::core
