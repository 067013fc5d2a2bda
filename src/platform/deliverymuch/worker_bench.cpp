// The intake of one listed Delivery Much order (status read, archive, age rule, placeholder,
// parse, import, the platform's "receive", "new_order" on the operator's WebSocket) over one pass
// of 200 listed orders, against the fake Delivery Much peer, the order store on MariaDB and the
// real hub.
//
//   scripts/test-db start /tmp/benchdb
//   QUINTARO_TEST_DB_FILE=/tmp/benchdb/conn.env build/rel/src/platform/deliverymuch/deliverymuch_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "platform/deliverymuch/client_test_util.hpp"
#include "platform/deliverymuch/worker.hpp"
#include "platform/kit/intake_bench_util.hpp"
#include "support/percentile.hpp"

namespace quintaro::deliverymuch {
namespace {

using namespace std::chrono_literals;

constexpr int kOrders = 200;

nlohmann::json Doc(const std::string& id) {
  auto j = nlohmann::json::parse(R"({
    "code": "4521", "status": "OPENED", "stage": "WAITING_COMPANY",
    "consumer": {"id": "cons-1", "name": "Maria Silva", "phone": "(11) 98765-4321", "cpf": "123.456.789-09"},
    "delivery_form": {"method": "DELIVERY", "address": {"street": "Rua das Flores", "number": 123,
      "district": "Centro", "city": "Sao Paulo", "state_acronym": "SP", "postal_code": "01310-100"}},
    "products": [
      {"id": "p1", "name": "X-Burger", "quantity": 2, "total_price": 20.5,
       "groups": [{"name": "Adicionais", "subgroups": [{"name": "Extras", "items": [{"id": "i1", "name": "Bacon", "price": 3}]}]}]},
      {"id": "p2", "name": "Refrigerante", "quantity": 1, "total_price": 6}],
    "payment": {"subtotal": 29.5, "delivery": 5, "total": 34.5, "payment_form": {"method": "money"}}
  })");
  j["id"] = id;
  j["created_at"] = core::FormatRFC3339Nano(std::chrono::system_clock::now() - 5min);
  return j;
}

// One pass over 200 listed orders; an order's intake is the time from the previous order's
// "new_order" (the pass start for the first) to its own.
void BM_IntakePerListedOrder(benchmark::State& state) {
  kit::testing::BenchStore bs("dmbench");
  testsupport::FakeDMPeer peer;
  auto client = NewClient(nullptr, "default", testutil::ReadyConfig(peer));
  client->SetActive(true);
  IngestDeps deps;
  deps.Store = bs.repo;
  deps.Hub = bs.hs.hub();
  deps.Audit = bs.audit;
  Worker worker(client, deps);

  auto docs = nlohmann::json::array();
  for (int i = 0; i < kOrders; ++i) docs.push_back(Doc("dm-" + std::to_string(100000 + i)));
  peer.SetOrders(nlohmann::json{{"docs", docs}}.dump());
  (void)client->ensureToken(core::Context::Background());

  std::vector<double> intake;
  for (auto _ : state) {
    intake = kit::testing::NewOrderGaps(bs.hs, kOrders, [&] { worker.RunOnce(core::Context::Background()); });
  }
  if (intake.size() != static_cast<std::size_t>(kOrders)) {
    state.SkipWithError("not every order was announced");
    return;
  }
  state.counters["p50_ms"] = testsupport::Percentile(intake, 0.50);
  state.counters["p99_ms"] = testsupport::Percentile(intake, 0.99);
  std::printf("delivery much intake per listed order (%d orders): p50 %.2f ms, p99 %.2f ms (target p99 < 50 ms)\n",
              kOrders, testsupport::Percentile(intake, 0.5), testsupport::Percentile(intake, 0.99));
}

BENCHMARK(BM_IntakePerListedOrder)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quintaro::deliverymuch
