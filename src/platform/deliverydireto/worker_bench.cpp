// How long the worker takes over one new order of a listing: from the store's first question about
// the order to the next order's (the last one's to the end of the pass), through the archive, the
// placeholder, the parse and the import, against the fake Delivery Direto peer and the order store
// on MariaDB. One pass over 200 listed new orders (two pages), repeated for three listings.
//
//   scripts/test-db start /tmp/benchdb
//   QUINTARO_TEST_DB_FILE=/tmp/benchdb/conn.env build/rel/src/platform/deliverydireto/deliverydireto_bench
//   (--benchmark_filter=Intake for this one alone)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/deliverydireto/client_test_util.hpp"
#include "platform/deliverydireto/order_docs_test_util.hpp"
#include "platform/deliverydireto/worker.hpp"
#include "platform/kit/intake_bench_util.hpp"
#include "support/percentile.hpp"
#include "support/test_db.hpp"

namespace quintaro::deliverydireto {
namespace {

using testsupport::Percentile;

using Clock = std::chrono::steady_clock;

// At 100 orders a page this gives two full pages, within what a single pass reads.
constexpr int kOrders = 200;
// Used as the fixed iteration count, so a complete run yields 3 x 200 = 600 samples.
constexpr int kListings = 3;

// Forwards to the real store, noting when each order's handling starts.
class TimingStore final : public ports::DeliveryDiretoStore {
 public:
  explicit TimingStore(std::shared_ptr<ports::DeliveryDiretoStore> s) : s_(std::move(s)) {}
  // One time per existence check, in listing order. The benchmark empties it before each pass, so
  // its size is the number of orders that reached the store.
  std::vector<Clock::time_point> starts;

  // Plain forwarding, as are the other overrides except DDOrderRowExists, so the measured time
  // includes the real store's work.
  core::Result<void> DDApplyReceivedOrder(const core::Context& ctx, std::string_view a, std::string_view o,
                                          std::string_view raw, const domain::OpenDeliveryOrderPatch& patch,
                                          const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                          const std::vector<domain::IFoodPayment>& payments) override {
    return s_->DDApplyReceivedOrder(ctx, a, o, raw, patch, lines, payments);
  }
  core::Result<std::optional<std::string>> DDGetOrderConta(const core::Context& ctx, std::string_view o) override {
    return s_->DDGetOrderConta(ctx, o);
  }
  core::Result<ports::OrderStatusRef> DDGetOrderStatus(const core::Context& ctx, std::string_view a,
                                                       std::string_view o) override {
    return s_->DDGetOrderStatus(ctx, a, o);
  }
  core::Result<void> DDInsertPlaceholder(const core::Context& ctx, std::string_view a, std::string_view o,
                                         std::string_view e) override {
    return s_->DDInsertPlaceholder(ctx, a, o, e);
  }
  core::Result<bool> DDMarkCancelled(const core::Context& ctx, std::string_view a, std::string_view o) override {
    return s_->DDMarkCancelled(ctx, a, o);
  }
  core::Result<bool> DDRememberCancellation(const core::Context& ctx, std::string_view a, std::string_view o,
                                            std::string_view e) override {
    return s_->DDRememberCancellation(ctx, a, o, e);
  }
  core::Result<bool> DDOrderRowExists(const core::Context& ctx, std::string_view a, std::string_view o) override {
    // Taken before the call is forwarded, so the existence check counts towards the order it asks
    // about. The worker asks this once for each order with an id, which makes it a reliable
    // boundary between orders.
    starts.push_back(Clock::now());
    return s_->DDOrderRowExists(ctx, a, o);
  }
  core::Result<bool> DDSetStatus(const core::Context& ctx, std::string_view a, std::string_view o,
                                 std::string_view s) override {
    return s_->DDSetStatus(ctx, a, o, s);
  }
  core::Result<bool> DDUpdateStatusIFood(const core::Context& ctx, std::string_view a, std::string_view o,
                                         std::string_view s) override {
    return s_->DDUpdateStatusIFood(ctx, a, o, s);
  }

 private:
  std::shared_ptr<ports::DeliveryDiretoStore> s_;
};

// Times whole passes for the benchmark's own figure and derives the cost of single orders from the
// gaps between the store's time marks.
void BM_IntakePerListedOrder(benchmark::State& state) {
  if (!testsupport::LoadTestServer()) {
    state.SkipWithError("no test database (QUINTARO_TEST_DB_FILE)");
    return;
  }
  kit::testing::BenchStore bs("bench", true);
  testutil::Rig rig;
  auto store = std::make_shared<TimingStore>(bs.repo);
  // Neither an importer nor an automatic acceptance switch is set, so the run measures the intake
  // and not a release to the ERP.
  IngestDeps deps;
  deps.Store = store;
  deps.Audit = bs.audit;
  deps.MovSync = bs.repo;
  Worker worker(rig.client, "default", deps);

  std::vector<double> ms;
  int listing = 0;
  for (auto _ : state) {
    std::vector<std::string> docs;
    // Each listing gets its own range of ids: 100000 to 100199, then 200000 to 200199, then 300000
    // to 300199. Repeated ids would find existing rows and skip the intake being measured.
    for (int i = 0; i < kOrders; ++i) docs.push_back(testing::Doc(std::to_string(100000 * (listing + 1) + i), "WAITING"));
    rig.peer.SetOrders(docs);
    store->starts.clear();
    // The clock starts after the documents are built and handed to the peer, so their preparation
    // stays out of the result.
    const auto begin = Clock::now();
    worker.RunOnce(rig.ctx, 0);
    const auto end = Clock::now();
    // A missing mark would merge two orders into one gap and distort the percentiles, so a short
    // or long count ends the run with an error.
    if (store->starts.size() != static_cast<std::size_t>(kOrders)) {
      state.SkipWithError("orders not all handled");
      break;
    }
    for (std::size_t i = 0; i < store->starts.size(); ++i) {
      // An order ends where the next begins; the last has no successor and ends with the pass.
      // Fetching the listing comes before the first mark and so falls in no sample.
      const auto until = i + 1 < store->starts.size() ? store->starts[i + 1] : end;
      ms.push_back(std::chrono::duration<double, std::milli>(until - store->starts[i]).count());
    }
    // Manual time covers the whole pass, listing included, so it is more than the sum of the
    // samples.
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    ++listing;
  }
  // An error in the first listing leaves no samples, and there is no percentile to take from none.
  if (ms.empty()) return;
  state.counters["p50_ms"] = Percentile(ms, 0.50);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  std::printf("intake per listed order (%zu orders over %d listings of %d): p50 %.2f ms, p99 %.2f ms (target p99 < 50 ms)\n",
              ms.size(), listing, kOrders, Percentile(ms, 0.5), Percentile(ms, 0.99));
}

// The iteration count is fixed because the library would otherwise choose its own and change the
// number of orders stored. UseManualTime makes it report the value given to SetIterationTime.
BENCHMARK(BM_IntakePerListedOrder)->Iterations(kListings)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quintaro::deliverydireto
