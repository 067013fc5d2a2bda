// How long a new iFood order takes from the poll answer leaving the peer to "new_order" on the
// operator's WebSocket (its rows committed first), against the fake iFood peer, the order store on
// MariaDB and the real hub; and the same document through the store's bare import, for the ratio.
//
//   scripts/test-db start /tmp/benchdb
//   QUINTARO_TEST_DB_FILE=/tmp/benchdb/conn.env build/rel/src/platform/ifood/ifood_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/time.hpp"
#include "platform/ifood/client_test_util.hpp"
#include "platform/ifood/parser.hpp"
#include "platform/ifood/worker.hpp"
#include "platform/kit/intake_bench_util.hpp"
#include "support/ifood_orders.hpp"
#include "support/percentile.hpp"

namespace quintaro::ifood {
namespace {

using testsupport::Percentile;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Both benchmarks run exactly this many iterations, so their percentiles rest on equally large
// samples. With 200 samples only about two lie above the p99, so one or two slow passes can move
// it.
constexpr int kPasses = 200;

// The client talks to `peer` by URL, so the peer is declared first and destroyed after it.
struct Rig : kit::testing::BenchStore {
  testsupport::FakeIFoodPeer peer;
  std::shared_ptr<Client> client;
  IngestDeps deps;

  Rig() : BenchStore("bench", true) {
    IFoodConfig cfg = testutil::ReadyConfig(peer.URL());
    auto [access, refresh] = peer.IssueTokens();
    cfg.AccessToken = access;
    // A day of validity keeps a refresh for expiry out of the measured passes.
    cfg.AccessTokenExpiry = core::RealClock().Now() + 24h;
    client = std::make_shared<Client>(
        ClientParts{.cfg = cfg, .hc = testutil::FastHttpClient(), .store = nullptr, .idconta = "default"});
    // Without an importer or an auto-accept switch, the pass is measured up to the import as
    // pending, not the release to the ERP.
    deps = IngestDeps{.Store = repo, .Hub = hs.hub(), .Audit = audit};
  }
};

// A fresh document of the generator's sequence, created now.
std::string freshDoc(testsupport::IFoodOrderGenerator& gen, std::string* id, const std::string& suffix = "") {
  // Both benchmarks seed the generator with 5 and so draw the same ids; the suffix keeps the bare
  // imports apart from the polled orders.
  auto o = gen.Next();
  auto doc = core::Json::parse(o.json);
  *id = o.id + suffix;
  doc["id"] = *id;
  // An order older than 8 hours is discarded without a "new_order", so the generated creation time
  // is replaced.
  doc["createdAt"] = core::FormatRFC3339(core::RealClock().Now());
  return doc.dump();
}

// Kept outside the benchmark functions because BM_BareImport reads both sets for its ratio.
std::vector<double> ingestMs;
std::vector<double> bareMs;

void report(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["p50_ms"] = Percentile(ms, 0.50);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
}

void BM_PollAnswerToNewOrder(benchmark::State& state) {
  Rig rig;
  testsupport::IFoodOrderGenerator gen({.seed = 5});
  std::atomic<Clock::rep> answered{0};
  rig.peer.OnPollAnswer([&](const auto&) { answered = Clock::now().time_since_epoch().count(); });
  ingestMs.clear();
  for (auto _ : state) {
    std::string id;
    const std::string doc = freshDoc(gen, &id);
    rig.peer.AddOrder(id, doc);
    std::thread pass([&] { RunOnce(core::Context::Background(), *rig.client, rig.deps); });
    // Other message types are skipped. Ten seconds without a message leaves `m` empty, which ends
    // the loop and fails the run.
    std::optional<core::Json> m;
    while ((m = rig.hs.Next(10s)) && m->value("type", "") != "new_order") {
    }
    // Taken before the join, so whatever the pass still does after announcing the order is not
    // counted. The join must come before the `break` below, since destroying a joinable thread
    // terminates the process.
    const auto seen = Clock::now();
    pass.join();
    if (!m) {
      state.SkipWithError("no new_order");
      break;
    }
    const auto ms = std::chrono::duration<double, std::milli>(seen - Clock::time_point(Clock::duration(answered.load())));
    ingestMs.push_back(ms.count());
    state.SetIterationTime(ms.count() / 1000.0);
  }
  report(state, ingestMs);
}

void BM_BareImport(benchmark::State& state) {
  Rig rig;
  testsupport::IFoodOrderGenerator gen({.seed = 5});
  const auto ctx = core::Context::Background();
  bareMs.clear();
  for (auto _ : state) {
    std::string id;
    const std::string doc = freshDoc(gen, &id, "-bare");
    // Parsing stays outside the timed span; only the placeholder and the import are measured.
    const auto parsed = *ParseIFoodOrder(doc);
    const auto start = Clock::now();
    auto ph = rig.repo->IFoodInsertPlaceholder(ctx, "default", id, "ev");
    auto r = rig.repo->IFoodApplyReceivedOrder(ctx, id, doc, parsed.Header, parsed.Lines, parsed.Payments);
    const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start);
    if (!ph || !r) {
      state.SkipWithError("import failed");
      break;
    }
    bareMs.push_back(ms.count());
    state.SetIterationTime(ms.count() / 1000.0);
  }
  report(state, bareMs);
  // A filter that runs this benchmark alone leaves `ingestMs` empty, and then no ratio is given.
  if (!ingestMs.empty() && !bareMs.empty()) {
    state.counters["ratio_p50"] = Percentile(ingestMs, 0.5) / Percentile(bareMs, 0.5);
    state.counters["ratio_p99"] = Percentile(ingestMs, 0.99) / Percentile(bareMs, 0.99);
    std::printf("poll answer -> new_order: p50 %.2f ms, p99 %.2f ms (target p99 < 50 ms); bare import: p50 %.2f ms, "
                "p99 %.2f ms; ratio p50 %.2f, p99 %.2f\n",
                Percentile(ingestMs, 0.5), Percentile(ingestMs, 0.99), Percentile(bareMs, 0.5),
                Percentile(bareMs, 0.99), Percentile(ingestMs, 0.5) / Percentile(bareMs, 0.5),
                Percentile(ingestMs, 0.99) / Percentile(bareMs, 0.99));
  }
}

// Registered first so that its samples exist when BM_BareImport computes the ratio. Manual time
// makes the library report the span set in the loop, not the whole iteration.
BENCHMARK(BM_PollAnswerToNewOrder)->Iterations(kPasses)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareImport)->Iterations(kPasses)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quintaro::ifood

BENCHMARK_MAIN();
