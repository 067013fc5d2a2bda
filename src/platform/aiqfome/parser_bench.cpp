// How long ParseOrder takes on an order document of 50 lines (10 items with 4 additions each),
// enveloped as aiqfome sends it. Prints p50, p99 and max of one parse; the target is p99 < 1 ms.
//
//   build/rel/src/platform/aiqfome/aiqfome_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "logging/logger.hpp"
#include "platform/aiqfome/parser.hpp"
#include "support/percentile.hpp"

namespace quintaro::aiqfome {
namespace {

// One timing is kept per parse, so the 99th percentile rests on the slowest 50 of 5000 rather than
// on a single outlier.
constexpr int kParses = 5000;

// Each of the 10 items carries its 4 additions in the first list and leaves the other two empty.
// Doubled braces are fmt's way of writing a literal brace.
std::string fiftyLineOrder() {
  std::string items;
  for (int i = 0; i < 10; ++i) {
    std::string subs;
    for (int j = 0; j < 4; ++j) {
      if (!subs.empty()) subs += ",";
      // The value is text with a decimal comma, so the parse includes reading amounts from text:
      // for `j` = 1 it is "2,50" with quantity 2.
      subs += fmt::format(R"({{"name":"Adicional {} do item {}","sku":"{}","value":"{},50","quantity":{}}})", j, i,
                          100 + j, j + 1, j % 2 + 1);
    }
    if (!items.empty()) items += ",";
    items += fmt::format(R"({{"name":"Produto número {}","sku":{},"unit_value":{}.9,"promotional_value":"0",)"
                         R"("quantity":{},"observations":"sem cebola, bem passado",)"
                         R"("order_mandatory_items":[{}],"order_additional_items":[],"order_item_subitems":[]}})",
                         i, 2000 + i, 20 + i, i % 3 + 1, subs);
  }
  // The subtotal is a fixed figure, not the sum of the items. The parser does not compare the two,
  // so the document still reads.
  return fmt::format(R"({{"data":{{"id":98765,"created_at":"2026-03-14 18:42:07","is_read":false,"is_cancelled":false,)"
                     R"("order_observations":"tocar o interfone","is_aiqentrega_delivery":true,"is_pickup":false,)"
                     R"("is_scheduled":false,"scheduled_dates":{{"start_date":null,"end_date":null}},"items":[{}],)"
                     R"("user":{{"name":"Ana","surname":"Souza","mobile_phone":"(44) 98765-4321","email":"ana@example.com",)"
                     R"("document_receipt":"123.456.789-09","address":{{"street_name":"Rua das Flores","city_name":"Maringá",)"
                     R"("state_uf":"PR","neighborhood_name":"Centro","reference":"perto da praça","complement":"ap 2",)"
                     R"("phone":"","number":120,"zip_code":"87000-000"}}}},)"
                     R"("payment_method":{{"name":"Dinheiro","subtotal":"590,00","delivery_tax":5,"total_packing_fee":1.5,)"
                     R"("total":596.5,"change":"600","coupon_value":0,"pre_paid":false,"service_fee":{{"store":0,"aiq":0}}}},)"
                     R"("timeline":{{"created_at":"2026-03-14T18:42:07-03:00","timezone":"America/Sao_Paulo"}}}}}})",
                     items);
}

void BM_ParseFiftyLineOrder(benchmark::State& state) {
  const std::string doc = fiftyLineOrder();
  {
    auto check = ParseOrder(doc);
    // Checked before the timing, since a document that fails early would pass for a fast one: 10 ×
    // (1 + 4) = 50 lines.
    if (!check || check->Lines.size() != 50) {
      state.SkipWithError("the document does not parse into 50 lines");
      return;
    }
  }
  std::vector<double> us;
  us.reserve(kParses);
  for (auto _ : state) {
    // Each parse gets its own clock readings because percentiles need single samples, not an
    // average over the run. The sample is stored and the result destroyed after `t1`, so neither
    // is counted.
    const auto t0 = std::chrono::steady_clock::now();
    auto r = ParseOrder(doc);
    const auto t1 = std::chrono::steady_clock::now();
    // Keeps the compiler from dropping a parse whose result is not used.
    benchmark::DoNotOptimize(r);
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  const double p50 = testsupport::Percentile(us, 0.50), p99 = testsupport::Percentile(us, 0.99);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  std::printf("ParseOrder, 50 lines, %zu bytes, %zu parses: p50 %.1f µs  p99 %.1f µs  max %.1f µs (target p99 < 1000 µs)\n",
              doc.size(), us.size(), p50, p99, *std::max_element(us.begin(), us.end()));
}
// The fixed count makes one run gather exactly as many samples as were reserved.
BENCHMARK(BM_ParseFiftyLineOrder)->Iterations(kParses)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quintaro::aiqfome

int main(int argc, char** argv) {
  // Only the parse is measured: the per-order debug line stays off, as in production.
  quintaro::logging::SetDefault(quintaro::logging::Logger(quintaro::logging::Level::Info, {}));
  // Takes the library's own flags out of the arguments, and has to come before the benchmarks run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
