/*
 * Wraps another transport and sends the same request again while the outcome looks passing.
 * RoundTrip asks Retriable after each attempt, takes the wait from Delay and sleeps through
 * `sleep_`, which ends early when the context does. Delay prefers the server's Retry-After and
 * otherwise doubles the base delay, half of it fixed and half drawn through `jitter_`. Apart from
 * the built-in random source, which has its own lock, no state is kept between requests.
 */
#include "adapters/httpclient/retry_transport.hpp"

#include <limits>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "logging/logger.hpp"

namespace quintaro::httpx {

namespace {

RetryTransport::Duration RandomUpTo(RetryTransport::Duration max) {
  if (max.count() <= 0) return RetryTransport::Duration::zero();
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<RetryTransport::Duration::rep> dist(0, max.count());
  // The engine is shared by all threads and each draw changes it, so draws are made one at a time.
  std::lock_guard lk(mu);
  return RetryTransport::Duration(dist(rng));
}

bool SleepCtx(const core::Context& ctx, RetryTransport::Duration d) { return ctx.SleepFor(d); }

}  // namespace

std::optional<long long> RetryAfterSeconds(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  long long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests for overflow before multiplying, so a number too large for long long gives nullopt
    // instead of wrapping.
    if (n > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

RetryTransport::RetryTransport(std::shared_ptr<Transport> base, int max_attempts, Duration base_delay,
                               Duration max_delay)
    : base_(std::move(base)),
      max_attempts_(max_attempts < 1 ? 1 : max_attempts),
      base_delay_(base_delay),
      max_delay_(max_delay),
      sleep_(SleepCtx),
      jitter_(RandomUpTo) {}

std::shared_ptr<RetryTransport> NewRetryTransport(std::shared_ptr<Transport> base) {
  return std::make_shared<RetryTransport>(std::move(base), RetryTransport::kDefaultAttempts,
                                          RetryTransport::kDefaultBaseDelay, RetryTransport::kDefaultMaxDelay);
}

// An ended context rules out a retry whatever the outcome; otherwise any error counts as passing.
// The attempt limit is RoundTrip's business.
bool RetryTransport::Retriable(const core::Context& ctx, const core::Result<Response>& outcome) const {
  if (ctx.Done()) return false;
  if (!outcome) return true;
  switch (outcome->status) {
    case 429:
      return !no_retry_on_429_;
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

RetryTransport::Duration RetryTransport::Delay(int n, const Response* resp) const {
  if (resp) {
    if (auto h = resp->Header("Retry-After")) {
      if (auto secs = RetryAfterSeconds(*h)) {
        const auto max_secs = std::chrono::duration_cast<std::chrono::seconds>(max_delay_).count();
        // Compared as whole seconds before converting to nanoseconds, so a huge value cannot
        // overflow: with a 3 s cap, "10" gives 3 s.
        if (*secs >= max_secs) return max_delay_;
        return std::chrono::seconds(*secs);
      }
    }
  }
  Duration d = max_delay_;
  const int shift = n - 1;
  // The shift is allowed only if the product fits; otherwise `d` stays at the cap. With a base of
  // 300 ms, n = 2 shifts by 1 and gives 600 ms.
  if (shift >= 0 && shift < 62 && base_delay_.count() > 0 &&
      base_delay_.count() <= (std::numeric_limits<Duration::rep>::max() >> shift)) {
    d = base_delay_ * (Duration::rep{1} << shift);
  }
  if (d.count() <= 0 || d > max_delay_) d = max_delay_;
  // The result lies between half of `d` and `d`: 300 to 600 ms for a `d` of 600 ms.
  const Duration half = d / 2;
  return half + jitter_(half);
}

core::Result<Response> RetryTransport::RoundTrip(const core::Context& ctx, const Request& req) {
  for (int n = 1;; ++n) {
    // The body lives in the request, so every attempt sends all of it again.
    core::Result<Response> outcome = base_->RoundTrip(ctx, req);
    // The last outcome is returned unchanged, so after the final attempt the caller sees the
    // actual 503 or the base's own error.
    if (n >= max_attempts_ || !Retriable(ctx, outcome)) return outcome;

    const Duration delay = Delay(n, outcome ? &*outcome : nullptr);
    logging::WithComponentCtx(ctx, "httpx")
        .Debug("reenvio", {{"method", req.method},
                           {"host", URLHost(req.url)},
                           {"attempt", n},
                           {"delay_ms", std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()}});
    if (!sleep_(ctx, delay)) {
      // A wait cut short drops the earlier outcome and reports why the context ended; ErrCanceled
      // stands in if the sleep stopped with no context error set.
      return core::WrapFail(fmt::format("{} {}", req.method, RedactURL(req.url)),
                            ctx.Err().value_or(core::ErrCanceled));
    }
  }
}

}  // namespace quintaro::httpx
