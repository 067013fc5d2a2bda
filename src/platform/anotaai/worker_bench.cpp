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

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "adapters/httpapi/hub_server_test_util.hpp"
#include "adapters/mysql/audit_repo.hpp"
#include "adapters/mysql/integration_repo.hpp"
#include "adapters/mysql/pool.hpp"
#include "logging/logger.hpp"
#include "platform/anotaai/worker.hpp"
#include "platform/anotaai/worker_test_util.hpp"
#include "support/fake_aa_peer.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace quintaro::anotaai {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kOrders = 200;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// An order's intake is the time from the previous order's "new_order" (the pass start for the
// first) to its own.
void BM_IntakePerListedOrder(benchmark::State& state) {
  logging::SetDefault(logging::Logger(logging::Level::Info, {}));
  resetOAuthSources();
  testsupport::TestDatabase db{"aabench"};
  db.ExecFile(testsupport::FixturePath("erp_schema.sql"));
  db.ExecFile(testsupport::FixturePath("erp_variant_started.sql"));
  auto pool = *mysql::Pool::Open(db.dsn());
  auto repo = mysql::NewIntegrationRepo(pool, "caixa1", [] { return false; }, [] { return false; });
  auto audit = mysql::NewAuditRepo(pool);
  testsupport::TempDir cache;
  testsupport::FakeAAPeer peer;
  httpapi::testing::HubServer hs;
  auto client = testutil::NewTestClient(testutil::ReadyConfig(peer, cache.Str()), "default");
  const IngestDeps deps{.Store = repo, .Hub = hs.hub(), .Audit = audit};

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
    auto prev = Clock::now();
    std::thread pass([&] { RunOnce(core::Context::Background(), *client, deps); });
    for (int seen = 0; seen < kOrders;) {
      auto m = hs.Next(10s);
      if (!m) break;
      if (m->value("type", "") != "new_order") continue;
      const auto now = Clock::now();
      ms.push_back(std::chrono::duration<double, std::milli>(now - prev).count());
      prev = now;
      ++seen;
    }
    pass.join();
  }
  audit->Close();
  pool->Close();
  if (ms.size() != static_cast<std::size_t>(kOrders)) {
    state.SkipWithError("not every order was announced");
    return;
  }
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  std::printf("Anota AI intake per listed order (%d orders): p50 %.2f ms, p99 %.2f ms (target p99 < 50 ms)\n",
              kOrders, percentile(ms, 0.50), percentile(ms, 0.99));
}

BENCHMARK(BM_IntakePerListedOrder)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quintaro::anotaai
