/*
 * Checks which outcomes RetryTransport repeats, how long it waits and how it ends when the context
 * does. A scripted base transport plays the server, so nothing goes over the network, and most
 * waits are recorded by a replaced sleep function instead of being slept. The cancellation and
 * deadline tests keep the real sleep, because its early end is what they check. Further tests
 * cover the debug log lines and the parsing of Retry-After values.
 */
#include "adapters/httpclient/retry_transport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "logging/logger.hpp"

namespace quintaro::httpx {
namespace {

using namespace std::chrono_literals;
using Duration = RetryTransport::Duration;

// A base stage answering from a script; each entry is a status (with optional Retry-After) or a
// transport failure (status 0).
struct Step {
  Step(int s, const char* ra = nullptr) : status(s), retry_after(ra) {}
  int status;
  const char* retry_after;
};

// Uses up one step per call and notes each request body first, so the size of `bodies()` is also
// the number of attempts made. The lock covers both the script and the notes.
class ScriptedBase : public Transport {
 public:
  explicit ScriptedBase(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}
  core::Result<Response> RoundTrip(const core::Context&, const Request& req) override {
    std::lock_guard lk(mu_);
    bodies_.push_back(req.body);
    // An exhausted script answers 200, so one attempt too many shows up as an unexpected success.
    Step s = steps_.empty() ? Step{200} : steps_.front();
    if (!steps_.empty()) steps_.pop_front();
    if (s.status == 0) return core::Fail("{} {}: connection refused", req.method, req.url);
    Response r;
    r.status = s.status;
    r.body = "body " + std::to_string(s.status);
    // The name is in lower case while Delay asks for "Retry-After", so the expected waits also
    // depend on a lookup that ignores case.
    if (s.retry_after) r.headers.Add("retry-after", s.retry_after);
    return r;
  }
  std::vector<std::string> bodies() {
    std::lock_guard lk(mu_);
    return bodies_;
  }

 private:
  std::mutex mu_;
  std::deque<Step> steps_;
  std::vector<std::string> bodies_;
};

// Ties a scripted base to a RetryTransport with default settings. The sleep function holds `this`,
// so a Harness must stay where it was built and outlive any use of `rt`. `base` is declared before
// `rt` because `rt` is built from it.
struct Harness {
  std::shared_ptr<ScriptedBase> base;
  std::shared_ptr<RetryTransport> rt;
  std::vector<Duration> waits;

  // Jitter fixed at its maximum unless `jitter_max` is false (then zero), so bounds are visible.
  explicit Harness(std::vector<Step> steps, bool jitter_max = true)
      : base(std::make_shared<ScriptedBase>(std::move(steps))), rt(NewRetryTransport(base)) {
    rt->WithSleep([this](const core::Context&, Duration d) {
      // Returning true claims a full sleep, so RoundTrip goes on to the next attempt at once.
      waits.push_back(d);
      return true;
    });
    // At its maximum the jitter adds the second half of the delay, so the waits are the plain 300
    // and 600 ms; at zero only the fixed half is left.
    rt->WithJitter([jitter_max](Duration max) { return jitter_max ? max : Duration::zero(); });
  }
};

// The query carries a token so that a test can check it stays out of errors, and the body lets
// each attempt be compared with the first.
Request Post() {
  Request req("POST", "http://127.0.0.1:1/orders?token=s3cr3t");
  req.SetJSON(R"({"id":1})");
  return req;
}

TEST(RetryTransport, OutcomesAndWaits) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool no_retry_429;
    int want_status;  // 0: an error comes back
    // One wait for each resend, so three attempts give two entries and a final first answer gives
    // none.
    std::vector<Duration> want_waits;
  };
  const Case cases[] = {
      {"503 three times", {{503}, {503}, {503}}, false, 503, {300ms, 600ms}},
      {"503 then 200", {{503}, {200}}, false, 200, {300ms}},
      {"500 is final", {{500}, {200}}, false, 500, {}},
      {"404 is final", {{404}, {200}}, false, 404, {}},
      {"502 and 504 retried", {{502}, {504}, {200}}, false, 200, {300ms, 600ms}},
      {"429 honours Retry-After capped at 3 s", {{429, "10"}, {200}}, false, 200, {3s}},
      {"429 not retried when switched off", {{429, "10"}, {200}}, true, 429, {}},
      {"Retry-After 0 retries at once", {{503, "0"}, {200}}, false, 200, {0s}},
      {"Retry-After with spaces", {{503, " 2 "}, {200}}, false, 200, {2s}},
      {"negative Retry-After uses the computed delay", {{503, "-5"}, {200}}, false, 200, {300ms}},
      {"date Retry-After uses the computed delay",
       {{503, "Wed, 21 Oct 2026 07:28:00 GMT"}, {200}},
       false,
       200,
       {300ms}},
      {"transport errors retried, last error returned", {{0}, {0}, {0}}, false, 0, {300ms, 600ms}},
      {"transport error then success", {{0}, {201}}, false, 201, {300ms}},
  };
  for (const auto& c : cases) {
    // A new Harness per case keeps waits, script and the 429 switch from leaking into the next
    // one.
    Harness h(c.steps);
    if (c.no_retry_429) h.rt->WithoutRateLimitRetry();
    auto out = h.rt->RoundTrip(core::Context::Background(), Post());
    if (c.want_status == 0) {
      ASSERT_FALSE(out) << c.name;
      // The base's own text must come through after the last attempt.
      EXPECT_NE(out.error().message().find("connection refused"), std::string::npos) << c.name;
    } else {
      ASSERT_TRUE(out) << c.name << ": " << out.error().message();
      EXPECT_EQ(out->status, c.want_status) << c.name;
      EXPECT_EQ(out->body, "body " + std::to_string(c.want_status)) << c.name << ": last body must stay readable";
    }
    EXPECT_EQ(h.waits, c.want_waits) << c.name;
    for (const auto& b : h.base->bodies()) EXPECT_EQ(b, R"({"id":1})") << c.name << ": body re-sent whole";
  }
}

TEST(RetryTransport, JitterStaysWithinHalfAndWholeDelay) {
  // With the real random source: before attempt 2 between 150 and 300 ms, before 3 between 300 and 600 ms.
  for (int i = 0; i < 50; ++i) {
    auto base = std::make_shared<ScriptedBase>(std::vector<Step>{});
    // Calls Delay directly, so the base is never asked; it is there only because the constructor
    // takes one.
    RetryTransport rt(base, 3, 300ms, 3s);
    Duration d1 = rt.Delay(1, nullptr);
    Duration d2 = rt.Delay(2, nullptr);
    EXPECT_GE(d1, 150ms);
    EXPECT_LE(d1, 300ms);
    EXPECT_GE(d2, 300ms);
    EXPECT_LE(d2, 600ms);
  }
  // Far attempts and shift overflow stay at the cap, and half of it at least.
  Harness h({}, /*jitter_max=*/false);
  // Attempt 5 shifts by 4: 300 ms times 16 is 4.8 s, capped to 3 s, and zero jitter leaves the
  // fixed half.
  EXPECT_EQ(h.rt->Delay(5, nullptr), 1500ms);
  // A shift of 199 is beyond the guard in Delay, which then falls back to the cap without
  // shifting.
  EXPECT_EQ(h.rt->Delay(200, nullptr), 1500ms);
}

// The scripted base ignores the context, so the first attempt still yields a 503. RoundTrip must
// hand that answer back as it is, not as a cancellation error, and neither wait nor send again.
TEST(RetryTransport, EndedContextIsNeverRetried) {
  Harness h({{503}, {503}, {503}});
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  cancel();
  auto out = h.rt->RoundTrip(ctx, Post());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 503);
  EXPECT_TRUE(h.waits.empty());
  EXPECT_EQ(h.base->bodies().size(), 1u);
}

TEST(RetryTransport, CancelDuringWaitReturnsAtOnceWithTheCancellation) {
  // Real timer: the server asks for 3 s; the caller gives up after 100 ms.
  auto base = std::make_shared<ScriptedBase>(std::vector<Step>{{503, "3"}, {200}});
  auto rt = NewRetryTransport(base);
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  // Cancels from a second thread while RoundTrip sleeps in this one; the jthread joins by itself
  // at the end of the test.
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(100ms);
    c();
  });
  const auto start = std::chrono::steady_clock::now();
  auto out = rt->RoundTrip(ctx, Post());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out);
  EXPECT_TRUE(core::Is(out.error(), core::ErrCanceled)) << out.error().message();
  // The bound lies well above the 100 ms before the cancel and well below the 3 s wait, so a slow
  // machine passes but a sleep that ignores the context does not.
  EXPECT_LT(took, 1s);
  EXPECT_EQ(base->bodies().size(), 1u);
  EXPECT_EQ(out.error().message().find("s3cr3t"), std::string::npos) << "query kept out of errors";
}

// The wait of 3 s outlasts the 100 ms limit, so the sleep ends early. The error must name the
// deadline, which shows that RoundTrip takes the reason from the context and not from a fixed
// cancellation.
TEST(RetryTransport, DeadlineDuringWaitEndsWithDeadlineExceeded) {
  auto base = std::make_shared<ScriptedBase>(std::vector<Step>{{503, "3"}, {200}});
  auto rt = NewRetryTransport(base);
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), 100ms);
  auto out = rt->RoundTrip(ctx, Post());
  // Called only after RoundTrip has returned, so it cannot be what ended the wait.
  cancel();
  ASSERT_FALSE(out);
  EXPECT_TRUE(core::Is(out.error(), core::ErrDeadlineExceeded)) << out.error().message();
}

// Records every log record it is handed.
struct RecordingSink : logging::Sink {
  std::mutex mu;
  std::vector<logging::Record> records;
  void Handle(const logging::Record& r) noexcept override {
    std::lock_guard lk(mu);
    records.push_back(r);
  }
};

TEST(RetryTransport, LogsEachResendAtDebug) {
  auto sink = std::make_shared<RecordingSink>();
  const logging::Logger previous = logging::Default();
  // The default logger is shared by the whole process, and its level must be Debug here or the
  // resend lines would not reach the sink.
  logging::SetDefault(logging::Logger(logging::Level::Debug, {sink}));
  Harness h({{503}, {429, "2"}, {200}});
  auto out = h.rt->RoundTrip(core::Context::Background(), Post());
  // Put back before the first assertion, since a failing ASSERT_TRUE leaves the test at once and
  // later tests would keep this sink.
  logging::SetDefault(previous);
  ASSERT_TRUE(out);

  std::vector<std::string> got;
  for (const auto& r : sink->records) {
    EXPECT_EQ(r.level, logging::Level::Debug);
    std::string line = r.msg;
    // Attributes are joined in the order recorded, so the comparison below also fixes their order.
    for (const auto& a : r.attrs) line += " " + a.key + "=" + a.value.Text();
    got.push_back(line);
  }
  // Two resends give two lines. The first wait is the computed 300 ms, the second the 2 s from
  // Retry-After, and the final 200 logs nothing.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "reenvio component=httpx method=POST host=127.0.0.1:1 attempt=1 delay_ms=300",
                     "reenvio component=httpx method=POST host=127.0.0.1:1 attempt=2 delay_ms=2000"}));
}

// The rejected inputs fail in different ways: "-5", "1.5" and the date hit a character that is no
// digit, the empty text has nothing to read, and the long run of nines would overflow.
TEST(RetryAfterSeconds, ReadsOnlyWholeNonNegativeSeconds) {
  struct Case {
    const char* in;
    std::optional<long long> want;
  };
  const Case cases[] = {{"10", 10},       {" 7 ", 7},       {"0", 0},           {"-5", std::nullopt},
                        {"1.5", std::nullopt}, {"", std::nullopt}, {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
                        {"99999999999999999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(RetryAfterSeconds(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quintaro::httpx
