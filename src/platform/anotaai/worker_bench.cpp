// The intake of one listed Anota AI order (status read, placeholder, document, archive, parse,
// import, "new_order" on the operator's WebSocket) over one pass of 200 listed orders, against the
// fake Anota AI gateway, the order store on MariaDB and the real hub.
//
//   scripts/test-db start /tmp/benchdb
//   QUINTARO_TEST_DB_FILE=/tmp/benchdb/conn.env build/<name>/src/platform/anotaai/anotaai_bench
//     --benchmark_filter=Intake   (one command line)
//
// Prints p50 and p99 of one order's intake (target p99 < 50 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "logging/logger.hpp"
#include "platform/anotaai/worker.hpp"
#include "platform/anotaai/worker_test_util.hpp"
#include "platform/kit/intake_bench_util.hpp"
#include "support/fake_aa_peer.hpp"
#include "support/percentile.hpp"
#include "support/temp_dir.hpp"

namespace quintaro::anotaai {
namespace {

using testsupport::Percentile;

constexpr int kOrders = 200;

// An order's intake is the time from the previous order's "new_order" (the pass start for the
// first) to its own.
void BM_IntakePerListedOrder(benchmark::State& state) {
  logging::SetDefault(logging::Logger(logging::Level::Info, {}));
  resetOAuthSources();
  kit::testing::BenchStore bs("aabench");
  testsupport::TempDir cache;
  testsupport::FakeAAPeer peer;
  auto client = testutil::NewTestClient(testutil::ReadyConfig(peer, cache.Str()), "default");
  const IngestDeps deps{.Store = bs.repo, .Hub = bs.hs.hub(), .Audit = bs.audit};

  std::vector<std::pair<std::string, std::string>> listed;
  for (int i = 0; i < kOrders; ++i) {
    const std::string id = "6763a1f0c9e77b0012a" + std::to_string(10000 + i);
    peer.documents().Put(id, testutil::Doc(id, 0, 3));
    listed.emplace_back(id, "0");
  }
  peer.SetList(testutil::List(listed));
  (void)client->FetchList(core::Context::Background());  // the token, outside what is measured

  std::vector<double> ms;
  for (auto _ : state) {
    ms = kit::testing::NewOrderGaps(bs.hs, kOrders, [&] { RunOnce(core::Context::Background(), *client, deps); });
  }
  if (ms.size() != static_cast<std::size_t>(kOrders)) {
    state.SkipWithError("not every order was announced");
    return;
  }
  state.counters["p50_ms"] = Percentile(ms, 0.50);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  std::printf("Anota AI intake per listed order (%d orders): p50 %.2f ms, p99 %.2f ms (target p99 < 50 ms)\n",
              kOrders, Percentile(ms, 0.50), Percentile(ms, 0.99));
}

BENCHMARK(BM_IntakePerListedOrder)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quintaro::anotaai
