#pragma once
// Repeats a request a few times when the failure looks passing (no answer, 429, 502, 503, 504),
// waiting a growing, jittered delay or what the server's Retry-After asks, and never once the
// request's context has ended. The client's time limit lives in the context, so it bounds all
// attempts and waits together.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "adapters/httpclient/transport.hpp"

namespace quintaro::httpx {

class RetryTransport : public Transport {
 public:
  using Duration = std::chrono::nanoseconds;
  // Sleeps `d` unless the context ends first; true when the whole sleep was done.
  using SleepFunc = std::function<bool(const core::Context& ctx, Duration d)>;
  // A uniformly random duration between 0 and `max`, both included.
  using JitterFunc = std::function<Duration(Duration max)>;

  static constexpr int kDefaultAttempts = 3;
  static constexpr Duration kDefaultBaseDelay = std::chrono::milliseconds(300);
  static constexpr Duration kDefaultMaxDelay = std::chrono::seconds(3);

  RetryTransport(std::shared_ptr<Transport> base, int max_attempts, Duration base_delay, Duration max_delay);

  core::Result<Response> RoundTrip(const core::Context& ctx, const Request& req) override;

  // Answers 429 come back at once instead of being retried. For use while building the client.
  RetryTransport& WithoutRateLimitRetry() {
    no_retry_on_429_ = true;
    return *this;
  }
  // Test seams: the wait and the random part of the delay.
  RetryTransport& WithSleep(SleepFunc f) {
    sleep_ = std::move(f);
    return *this;
  }
  RetryTransport& WithJitter(JitterFunc f) {
    jitter_ = std::move(f);
    return *this;
  }

  // The wait before attempt n + 1 after attempt n answered `resp` (or nothing).
  Duration Delay(int n, const Response* resp) const;

 private:
  bool Retriable(const core::Context& ctx, const core::Result<Response>& outcome) const;

  std::shared_ptr<Transport> base_;
  int max_attempts_;
  Duration base_delay_;
  Duration max_delay_;
  bool no_retry_on_429_ = false;
  SleepFunc sleep_;
  JitterFunc jitter_;
};

// 3 attempts, 300 ms doubling to at most 3 s, 429 retried.
std::shared_ptr<RetryTransport> NewRetryTransport(std::shared_ptr<Transport> base);

// A "Retry-After" value as whole seconds (spaces trimmed, 0 or more); nullopt for a date, a
// negative number or anything else.
std::optional<long long> RetryAfterSeconds(std::string_view value);

}  // namespace quintaro::httpx
