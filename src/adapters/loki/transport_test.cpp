/*
 * Runs the shipper against a fake HTTP peer and checks the request bodies, request counts, waits
 * between tries and error reports that result. Rig owns the peer, records waits and reports
 * through the config callbacks, and sets an hour-long flush interval, so a batch leaves only when
 * a test flushes, shuts down, fills a batch or shortens the interval. The breaker sees real time
 * plus a skew, which lets a cooldown pass without sleeping. Each test scripts the peer's answers
 * before pushing lines.
 */
#include "adapters/loki/transport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "support/fake_http_peer.hpp"

namespace quintaro::loki {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeHttpPeer;

constexpr const char* kPath = "/loki/api/v1/push";

// One shipper wired to a peer, with the waits and the breaker's clock under the test's control.
struct Rig {
  FakeHttpPeer peer;
  // Guards waits and reports: the callbacks that fill them can run on the flush task as well as on
  // the test's thread.
  std::mutex mu;
  std::vector<std::chrono::nanoseconds> waits;
  std::vector<std::string> reports;
  // Atomic because the flush task may read the clock while a test moves it.
  std::atomic<std::int64_t> skew_ns{0};
  std::shared_ptr<Transport> tr;

  // The adjust hook runs after the defaults are filled in, so a test can override any of them. The
  // callbacks capture this, so the Rig must stay where it was built.
  explicit Rig(std::function<void(Config&)> adjust = {}) {
    Config c;
    c.Endpoint = peer.URL();
    c.UserID = "123456";
    c.APIKey = "glc_token";
    c.Labels = {{"app", "quintaro-zenta"}, {"terminal", "caixa-1"}};
    c.FlushInterval = 1h;  // pushes happen when the test says so
    // Records the wait and returns at once, so a full 1 s, 2 s, 4 s retry sequence costs no real
    // time. False tells the shipper that the context ended during the wait.
    c.Sleep = [this](const core::Context& ctx, std::chrono::nanoseconds d) {
      std::lock_guard lk(mu);
      waits.push_back(d);
      return !ctx.Done();
    };
    c.Now = [this] { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(skew_ns.load()); };
    c.OnError = [this](const core::Error& e) {
      std::lock_guard lk(mu);
      reports.push_back(e.message());
    };
    if (adjust) adjust(c);
    auto t = Transport::New(std::move(c));
    // Throws because the fatal gtest assertions need a function returning void and cannot be used
    // in a constructor.
    if (!t) throw std::runtime_error(t.error().message());
    tr = *t;
  }
  // Lets go of the shipper while the peer, the mutex and the vectors its callbacks touch still
  // exist.
  ~Rig() { tr.reset(); }

  void Flush() { tr->Flush(core::Context::Background()); }
  std::vector<std::string> Reports() {
    std::lock_guard lk(mu);
    return reports;
  }
};

logging::Record Sample() {
  logging::Record r;
  r.level = logging::Level::Warn;
  r.msg = "broadcast WebSocket descartado: fila cheia";
  r.attrs = {{"component", "ws"}, {"code", "WS_BROADCAST_DROP"}, {"token", "abc"}, {"clients", 3}};
  return r;
}

// The lines of each stream of one push body, by level.
std::map<std::string, std::vector<std::string>> Lines(const std::string& body) {
  // A stream without a level label makes at() throw, which fails the test. Two streams of one
  // level would be joined in body order.
  std::map<std::string, std::vector<std::string>> out;
  const auto doc = nlohmann::json::parse(body);
  for (const auto& s : doc.at("streams")) {
    auto& lines = out[s.at("stream").at("level").get<std::string>()];
    for (const auto& v : s.at("values")) lines.push_back(v.at(1).get<std::string>());
  }
  return out;
}

TEST(LokiTransport, PushesTheRecordAsLogfmtWithLabelsAndBasicAuth) {
  Rig rig;
  rig.peer.On("POST", kPath, Answer::Status(204));
  rig.tr->Handle(Sample());
  logging::Record info;
  info.level = logging::Level::Info;
  info.msg = "iniciado";
  rig.tr->Handle(info);
  rig.Flush();

  auto reqs = rig.peer.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Basic authentication encodes UserID, a colon and APIKey together, so changing either one in
  // Rig changes this literal.
  EXPECT_EQ(reqs[0].Header("Authorization").value_or(""), "Basic MTIzNDU2OmdsY190b2tlbg==");
  EXPECT_EQ(reqs[0].Header("Content-Type").value_or(""), "application/json");
  auto body = nlohmann::json::parse(reqs[0].body);
  // Level is a stream label, so one WARN and one INFO record give two streams within a single
  // request.
  ASSERT_EQ(body.at("streams").size(), 2u);
  for (const auto& s : body.at("streams")) {
    const auto& labels = s.at("stream");
    EXPECT_EQ(labels.at("app"), "quintaro-zenta");
    EXPECT_EQ(labels.at("terminal"), "caixa-1");
    ASSERT_EQ(s.at("values").size(), 1u);
    const auto& pair = s.at("values")[0];
    ASSERT_TRUE(pair.at(0).is_string());
    // The lower bound pins the unit: a present-day time in nanoseconds has 19 digits, while the
    // same instant in microseconds has 16 and would fail.
    EXPECT_GT(std::stoll(pair.at(0).get<std::string>()), 1'700'000'000'000'000'000LL);
  }
  auto lines = Lines(reqs[0].body);
  // Attributes keep their order between level and msg, and the token's value is masked. Values
  // such as ws stay bare, while level and msg are quoted even when they are one word, as the INFO
  // line shows.
  EXPECT_EQ(lines["WARN"], std::vector<std::string>{R"(level="WARN" component=ws code=WS_BROADCAST_DROP token=*** )"
                                                    R"(clients=3 msg="broadcast WebSocket descartado: fila cheia")"});
  EXPECT_EQ(lines["INFO"], std::vector<std::string>{R"(level="INFO" msg="iniciado")"});
  EXPECT_EQ(rig.tr->Buffered(), 0u);
  EXPECT_TRUE(rig.Reports().empty());

  rig.Flush();  // nothing waiting: no request
  EXPECT_EQ(rig.peer.RequestCount(), 1u);
}

TEST(LokiTransport, FullBufferShedsTheOldestOfTheLowestRank) {
  struct Case {
    const char* name;
    std::vector<std::string> levels;
    std::map<std::string, std::vector<std::string>> want;
  };
  // Each line's text is its push index, so the expected map shows which one was shed. In the first
  // case the fourth push finds 0, 1 and 2 waiting, and DEBUG 1 goes although INFO 0 is older.
  const Case cases[] = {
      {"debug goes first",
       {"INFO", "DEBUG", "ERROR", "WARN"},
       {{"INFO", {"0"}}, {"ERROR", {"2"}}, {"WARN", {"3"}}}},
      {"then the oldest info", {"INFO", "WARN", "INFO", "ERROR"}, {{"WARN", {"1"}}, {"INFO", {"2"}}, {"ERROR", {"3"}}}},
      {"errors only: the oldest", {"ERROR", "ERROR", "ERROR", "ERROR"}, {{"ERROR", {"1", "2", "3"}}}},
  };
  for (const auto& c : cases) {
    Rig rig([](Config& cfg) { cfg.MaxBuffer = 3; });
    rig.peer.On("POST", kPath, Answer::Status(204));
    for (std::size_t i = 0; i < c.levels.size(); ++i) rig.tr->Push(c.levels[i], std::to_string(i));
    EXPECT_EQ(rig.tr->Buffered(), 3u) << c.name;
    rig.Flush();
    ASSERT_EQ(rig.peer.RequestCount(), 1u) << c.name;
    EXPECT_EQ(Lines(rig.peer.Requests()[0].body), c.want) << c.name;
  }
}

TEST(LokiTransport, TheHundredthLineTriggersAPushBeforeTheTick) {
  Rig rig;
  rig.peer.On("POST", kPath, Answer::Status(204));
  for (int i = 0; i < 99; ++i) rig.tr->Push("INFO", "l" + std::to_string(i));
  // With an hour between ticks, a request here could only mean that 99 lines already count as a
  // full batch.
  EXPECT_FALSE(rig.peer.WaitFor(1, 300ms));
  rig.tr->Push("INFO", "l99");
  ASSERT_TRUE(rig.peer.WaitFor(1, 3s));
  EXPECT_EQ(Lines(rig.peer.Requests()[0].body)["INFO"].size(), 100u);
}

TEST(LokiTransport, FlushTaskPushesOnEveryTick) {
  Rig rig([](Config& c) { c.FlushInterval = 100ms; });
  rig.peer.On("POST", kPath, Answer::Status(204));
  rig.tr->Push("INFO", "a");
  // Waiting for the first request before pushing b keeps the two lines from sharing one batch.
  ASSERT_TRUE(rig.peer.WaitFor(1, 3s));
  rig.tr->Push("INFO", "b");
  ASSERT_TRUE(rig.peer.WaitFor(2, 3s));
}

TEST(LokiTransport, ClientErrorIsNotRetried) {
  Rig rig;
  rig.peer.On("POST", kPath, Answer::Status(401));
  rig.tr->Push("ERROR", "x");
  rig.Flush();
  EXPECT_EQ(rig.peer.RequestCount(), 1u);
  EXPECT_TRUE(rig.waits.empty());
  EXPECT_EQ(rig.Reports(), std::vector<std::string>{"push falhou (sem retry, tentativa 1): http 401"});
}

TEST(LokiTransport, ServerErrorIsTriedFourTimesWithGrowingWaits) {
  Rig rig;
  rig.peer.On("POST", kPath, Answer::Status(503));
  rig.tr->Push("INFO", "x");
  rig.Flush();
  EXPECT_EQ(rig.peer.RequestCount(), 4u);
  // The first try goes out without calling Sleep, so the zero entry of kTryWaits does not show up
  // here.
  EXPECT_EQ(rig.waits, (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s}));
  EXPECT_EQ(rig.Reports(), std::vector<std::string>{"push falhou após 4 tentativas: http 503"});
  // Every try sends the same bytes, timestamps included; the body is not rebuilt between tries.
  for (const auto& r : rig.peer.Requests()) EXPECT_EQ(r.body, rig.peer.Requests()[0].body);
}

TEST(LokiTransport, RetryThenSuccessReportsNothing) {
  Rig rig;
  // The two queued answers are used up before the standing 204, giving three requests. A 429 is
  // retried although other client errors are not.
  rig.peer.Queue("POST", kPath, {Answer::Status(429), Answer::Status(500)});
  rig.peer.On("POST", kPath, Answer::Status(204));
  rig.tr->Push("INFO", "x");
  rig.Flush();
  EXPECT_EQ(rig.peer.RequestCount(), 3u);
  EXPECT_TRUE(rig.Reports().empty());
}

TEST(LokiTransport, BreakerOpensAfterFiveFailedBatchesForTheCooldown) {
  Rig rig;
  // A 400 is not retried, so each failed batch costs exactly one request and five batches reach
  // the default threshold of 5.
  rig.peer.On("POST", kPath, Answer::Status(400));
  for (int i = 0; i < 5; ++i) {
    rig.tr->Push("INFO", "x");
    rig.Flush();
  }
  EXPECT_EQ(rig.peer.RequestCount(), 5u);
  EXPECT_EQ(rig.tr->BreakerState(), Breaker::State::kOpen);

  rig.tr->Push("INFO", "dropped");
  rig.Flush();
  EXPECT_EQ(rig.peer.RequestCount(), 5u) << "open breaker sends nothing";
  EXPECT_EQ(rig.Reports().size(), 5u) << "dropped silently";

  // Moves the breaker's clock on by the default cooldown of 60 s, just enough for one trial batch.
  rig.skew_ns = std::chrono::nanoseconds(60s).count();
  rig.tr->Push("INFO", "trial");
  rig.Flush();
  EXPECT_EQ(rig.peer.RequestCount(), 6u) << "trial batch after the cooldown";
  EXPECT_EQ(rig.tr->BreakerState(), Breaker::State::kOpen) << "its failure reopens at once";
  rig.tr->Push("INFO", "dropped again");
  rig.Flush();
  EXPECT_EQ(rig.peer.RequestCount(), 6u);

  rig.peer.On("POST", kPath, Answer::Status(204));
  // The failed trial at about 60 s began a new cooldown ending near 120 s, so 125 s is past it.
  rig.skew_ns = std::chrono::nanoseconds(125s).count();
  rig.tr->Push("INFO", "ok");
  rig.Flush();
  EXPECT_EQ(rig.peer.RequestCount(), 7u);
  EXPECT_EQ(rig.tr->BreakerState(), Breaker::State::kClosed);
}

TEST(LokiTransport, ConnectionFailureIsRetried) {
  Rig rig([](Config& c) { c.Endpoint = "http://127.0.0.1:1"; });
  rig.tr->Push("INFO", "x");
  rig.Flush();
  EXPECT_EQ(rig.waits.size(), 3u);
  auto reports = rig.Reports();
  ASSERT_EQ(reports.size(), 1u);
  // Only the prefix is compared because the system's own error text follows the colon.
  EXPECT_TRUE(reports[0].starts_with("push falhou após 4 tentativas: POST http://127.0.0.1:1/loki/api/v1/push:"))
      << reports[0];
}

TEST(LokiTransport, BadAddressIsNotRetried) {
  // The address lacks a scheme, so trying again cannot help: one report and no waits.
  Rig rig([](Config& c) { c.Endpoint = "localhost:3100"; });
  rig.tr->Push("INFO", "x");
  rig.Flush();
  EXPECT_TRUE(rig.waits.empty());
  ASSERT_EQ(rig.Reports().size(), 1u);
  EXPECT_TRUE(rig.Reports()[0].starts_with("push falhou (sem retry, tentativa 1): ")) << rig.Reports()[0];
}

TEST(LokiTransport, ShutdownPushesWhatIsLeftWithinItsBound) {
  Rig rig;
  rig.peer.On("POST", kPath, Answer::Status(204));
  rig.tr->Push("INFO", "last words");
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), 3s);
  rig.tr->Shutdown(ctx);
  cancel();
  ASSERT_EQ(rig.peer.RequestCount(), 1u);
  EXPECT_EQ(Lines(rig.peer.Requests()[0].body)["INFO"], std::vector<std::string>{"last words"});

  // After shutdown lines wait for an explicit flush.
  rig.tr->Push("INFO", "after");
  EXPECT_FALSE(rig.peer.WaitFor(2, 200ms));
  rig.Flush();
  EXPECT_EQ(rig.peer.RequestCount(), 2u);
}

TEST(LokiTransport, ShutdownWithAnEndedContextReturnsAtOnce) {
  Rig rig;
  // The long delay would break the 500 ms limit below if Shutdown sent anything and waited for the
  // answer.
  rig.peer.On("POST", kPath, Answer::Status(204).WithDelay(5s));
  rig.tr->Push("INFO", "x");
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  cancel();
  const auto start = std::chrono::steady_clock::now();
  rig.tr->Shutdown(ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(rig.peer.RequestCount(), 0u);
  // A push given up because its context ended is not reported as a failure.
  EXPECT_TRUE(rig.Reports().empty());
}

TEST(LokiTransport, ShutdownAbandonsASlowPushAtItsBound) {
  Rig rig([](Config& c) { c.FlushInterval = 50ms; });
  rig.peer.On("POST", kPath, Answer::Status(204).WithDelay(10s));
  rig.tr->Push("INFO", "x");
  ASSERT_TRUE(rig.peer.WaitFor(1, 3s));  // the task's push is now hanging
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), 300ms);
  const auto start = std::chrono::steady_clock::now();
  rig.tr->Shutdown(ctx);
  cancel();
  // The bound is 300 ms and the rest is slack for slow machines; waiting for the peer's answer
  // would take 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(LokiTransport, NewRejectsMissingSettings) {
  Config c;
  c.UserID = "u";
  c.APIKey = "k";
  // Passes a copy, so the same config can be amended and tried again below.
  auto t = Transport::New(c);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "loki: Endpoint vazio");
  c.Endpoint = "http://127.0.0.1:1";
  c.APIKey = "";
  t = Transport::New(c);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "loki: UserID/APIKey ausentes");
}

}  // namespace
}  // namespace quintaro::loki
