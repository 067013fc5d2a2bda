// The intake of one listed aiqfome order (status read, placeholder, document, archive, parse,
// import, "new_order" on the operator's WebSocket) over one pass of 200 listed orders, against the
// fake aiqfome peer, the order store on MariaDB and the real hub; and the same documents through
// the store's bare import (placeholder and import), for the ratio.
//
//   scripts/test-db start /tmp/benchdb
//   QUINTARO_TEST_DB_FILE=/tmp/benchdb/conn.env build/rel/src/platform/aiqfome/aiqfome_bench --benchmark_filter=Intake
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "adapters/httpapi/hub_server_test_util.hpp"
#include "adapters/mysql/audit_repo.hpp"
#include "adapters/mysql/integration_repo.hpp"
#include "adapters/mysql/pool.hpp"
#include "platform/aiqfome/parser.hpp"
#include "platform/aiqfome/worker.hpp"
#include "platform/aiqfome/worker_test_util.hpp"
#include "support/fake_aiqfome_peer.hpp"
#include "support/test_db.hpp"

namespace quintaro::aiqfome {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kOrders = 200;

struct Rig {
  testsupport::TestDatabase db{"afbench"};
  std::shared_ptr<mysql::Pool> pool;
  std::shared_ptr<mysql::IntegrationRepo> repo;
  std::shared_ptr<mysql::AuditRepo> audit;
  testsupport::FakeAiqFomePeer peer;
  std::shared_ptr<Client> client;
  httpapi::testing::HubServer hs;
  IngestDeps deps;

  Rig() {
    db.ExecFile(testsupport::FixturePath("erp_schema.sql"));
    db.ExecFile(testsupport::FixturePath("erp_variant_started.sql"));
    pool = *mysql::Pool::Open(db.dsn());
    repo = mysql::NewIntegrationRepo(pool, "caixa1", [] { return false; }, [] { return false; });
    audit = mysql::NewAuditRepo(pool);
    client = testutil::NewTestClient(testutil::ReadyConfig(peer.URL()), "default");
    deps = IngestDeps{.Store = repo, .Hub = hs.hub(), .Audit = audit};
  }
  ~Rig() {
    audit->Close();
    pool->Close();
  }
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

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
    auto prev = Clock::now();
    std::thread pass([&] { RunOnce(core::Context::Background(), *rig.client, rig.deps, false); });
    for (int seen = 0; seen < kOrders;) {
      auto m = rig.hs.Next(10s);
      if (!m) break;
      if (m->value("type", "") != "new_order") continue;
      const auto now = Clock::now();
      intakeMs.push_back(std::chrono::duration<double, std::milli>(now - prev).count());
      prev = now;
      ++seen;
    }
    pass.join();
    if (intakeMs.size() != static_cast<std::size_t>(kOrders)) {
      state.SkipWithError("not every order was announced");
      return;
    }
  }
  state.counters["p50_ms"] = percentile(intakeMs, 0.50);
  state.counters["p99_ms"] = percentile(intakeMs, 0.99);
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
  state.counters["p50_ms"] = percentile(bareMs, 0.50);
  state.counters["p99_ms"] = percentile(bareMs, 0.99);
  if (!intakeMs.empty()) {
    std::printf("aiqfome intake per listed order (%d orders): p50 %.2f ms, p99 %.2f ms (target p99 < 50 ms); bare "
                "import: p50 %.2f ms, p99 %.2f ms; ratio p50 %.2f, p99 %.2f\n",
                kOrders, percentile(intakeMs, 0.5), percentile(intakeMs, 0.99), percentile(bareMs, 0.5),
                percentile(bareMs, 0.99), percentile(intakeMs, 0.5) / percentile(bareMs, 0.5),
                percentile(intakeMs, 0.99) / percentile(bareMs, 0.99));
  }
}

BENCHMARK(BM_IntakePerListedOrder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareImport)->Iterations(kOrders)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quintaro::aiqfome
