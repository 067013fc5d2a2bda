// The intake of one listed aiqfome order (status read, placeholder, document, archive, parse,
// import, "new_order" on the operator's WebSocket) over one pass of 200 listed orders, against the
// fake aiqfome peer, the order store on MariaDB and the real hub; and the same documents through
// the store's bare import (placeholder and import), for the ratio.
//
//   scripts/test-db start /tmp/benchdb
//   QUINTARO_TEST_DB_FILE=/tmp/benchdb/conn.env build/rel/src/platform/aiqfome/aiqfome_bench --benchmark_filter=Intake
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "platform/aiqfome/parser.hpp"
#include "platform/aiqfome/worker.hpp"
#include "platform/aiqfome/worker_test_util.hpp"
#include "platform/kit/intake_bench_util.hpp"
#include "support/fake_aiqfome_peer.hpp"
#include "support/percentile.hpp"

namespace quintaro::aiqfome {
namespace {

using testsupport::Percentile;

using Clock = std::chrono::steady_clock;

constexpr int kOrders = 200;

struct Rig : kit::testing::BenchStore {
  testsupport::FakeAiqFomePeer peer;
  std::shared_ptr<Client> client;
  IngestDeps deps;

  Rig() : BenchStore("afbench") {
    client = testutil::NewTestClient(testutil::ReadyConfig(peer.URL()), "default");
    deps = IngestDeps{.Store = repo, .Hub = hs.hub(), .Audit = audit};
  }
};

std::vector<double> intakeMs;
std::vector<double> bareMs;

// One pass over 200 listed orders; an order's intake is the time from the previous order's
// "new_order" (the pass start for the first) to its own.
void BM_IntakePerListedOrder(benchmark::State& state) {
  Rig rig;
  std::vector<testsupport::FakeAiqFomePeer::Entry> page;
  for (int i = 0; i < kOrders; ++i) {
    const std::string id = std::to_string(100000 + i);
    rig.peer.documents().Put(id, testutil::Doc(id, false, false, 3));
    page.push_back({id});
  }
  rig.peer.SetUnreadPages({page});
  (void)rig.client->ensureToken(core::Context::Background());
  intakeMs.clear();
  for (auto _ : state) {
    intakeMs = kit::testing::NewOrderGaps(
        rig.hs, kOrders, [&] { RunOnce(core::Context::Background(), *rig.client, rig.deps, false); });
    if (intakeMs.size() != static_cast<std::size_t>(kOrders)) {
      state.SkipWithError("not every order was announced");
      return;
    }
  }
  state.counters["p50_ms"] = Percentile(intakeMs, 0.50);
  state.counters["p99_ms"] = Percentile(intakeMs, 0.99);
}

void BM_BareImport(benchmark::State& state) {
  Rig rig;
  const auto ctx = core::Context::Background();
  bareMs.clear();
  int i = 0;
  for (auto _ : state) {
    const std::string id = std::to_string(200000 + i++);
    const std::string doc = testutil::Doc(id, false, false, 3);
    const auto parsed = *ParseOrder(doc);
    const auto start = Clock::now();
    auto ph = rig.repo->AFInsertPlaceholder(ctx, "default", id, "unread");
    auto r = rig.repo->AFApplyReceivedOrder(ctx, "default", id, doc, parsed.Header, parsed.Lines, parsed.Payments);
    const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!ph || !r) {
      state.SkipWithError("import failed");
      return;
    }
    bareMs.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["p50_ms"] = Percentile(bareMs, 0.50);
  state.counters["p99_ms"] = Percentile(bareMs, 0.99);
  if (!intakeMs.empty()) {
    std::printf("aiqfome intake per listed order (%d orders): p50 %.2f ms, p99 %.2f ms (target p99 < 50 ms); bare "
                "import: p50 %.2f ms, p99 %.2f ms; ratio p50 %.2f, p99 %.2f\n",
                kOrders, Percentile(intakeMs, 0.5), Percentile(intakeMs, 0.99), Percentile(bareMs, 0.5),
                Percentile(bareMs, 0.99), Percentile(intakeMs, 0.5) / Percentile(bareMs, 0.5),
                Percentile(intakeMs, 0.99) / Percentile(bareMs, 0.99));
  }
}

BENCHMARK(BM_IntakePerListedOrder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareImport)->Iterations(kOrders)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quintaro::aiqfome
