#pragma once
// Context: cancellation, a deadline and request-scoped values, passed first to every call that may
// block. Copies are cheap and share state. A child ends when its parent ends, when its own cancel
// function runs, or at the earlier of its own and its parent's deadline.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::core {

// `t + d`, held at the clock's far end instead of overflowing: a duration read from a setting can
// be as large as the type allows, and a deadline that far away simply never comes.
template <class Clock, class Dur, class Rep, class Period>
std::chrono::time_point<Clock, Dur> AddSaturating(std::chrono::time_point<Clock, Dur> t,
                                                  std::chrono::duration<Rep, Period> d) {
  using TP = std::chrono::time_point<Clock, Dur>;
  using Wide = std::chrono::duration<long double, typename Dur::period>;
  const long double sum = static_cast<long double>(t.time_since_epoch().count()) + std::chrono::duration_cast<Wide>(d).count();
  if (sum >= static_cast<long double>(TP::max().time_since_epoch().count())) return TP::max();
  if (sum <= static_cast<long double>(TP::min().time_since_epoch().count())) return TP::min();
  return t + std::chrono::duration_cast<Dur>(d);
}

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using CancelFunc = std::function<void()>;

  // The root: never ends, has no deadline and no values.
  static Context Background();

  // nullopt while the context lives; ErrCanceled or ErrDeadlineExceeded once it has ended.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  // Ok while the context lives, the ending error afterwards: `if (auto r = ctx.Check(); !r) return r;`
  Result<void> Check() const;

  std::optional<TimePoint> Deadline() const;
  // Time left before the deadline (zero when passed); nullopt when there is none.
  std::optional<Clock::duration> Remaining() const;

  // Blocks until the context ends.
  void Wait() const;
  // Blocks at most `d`; true when the context has ended.
  bool WaitFor(Clock::duration d) const;
  // Sleeps `d` unless the context ends first; true when the whole sleep was done.
  bool SleepFor(Clock::duration d) const;

  // The innermost value stored under `key` on this context's chain.
  std::optional<std::string> Value(std::string_view key) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  friend std::pair<Context, Context::CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, Context::CancelFunc> WithDeadline(const Context& parent, TimePoint deadline);
  friend Context WithValue(const Context& parent, std::string key, std::string value);
  friend std::pair<Context, Context::CancelFunc> WithStopToken(const Context& parent, std::stop_token token);

  std::shared_ptr<State> state_;
};

std::pair<Context, Context::CancelFunc> WithCancel(const Context& parent);
std::pair<Context, Context::CancelFunc> WithDeadline(const Context& parent, Context::TimePoint deadline);
std::pair<Context, Context::CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout);
Context WithValue(const Context& parent, std::string key, std::string value);
// A child that is also cancelled when `token` is stopped (a jthread's own stop request).
std::pair<Context, Context::CancelFunc> WithStopToken(const Context& parent, std::stop_token token);

// The key under which the HTTP layer stores the request id.
inline constexpr std::string_view kRequestIDKey = "request_id";

}  // namespace quintaro::core
