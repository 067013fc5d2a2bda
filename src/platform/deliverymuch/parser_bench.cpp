// How long one Delivery Much order document of 50 lines (10 products of 4 chosen items each, with
// customer, address and payment) takes to parse: p50 and p99 over many runs (target p99 < 1 ms).
//
//   build/<name>/src/platform/deliverymuch/deliverymuch_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/deliverymuch/parser.hpp"
#include "support/percentile.hpp"

namespace quintaro::deliverymuch {
namespace {

using Clock = std::chrono::steady_clock;

// This sets both the number of iterations and the capacity of the sample vector. With 20000
// samples, about 200 lie above the p99.
constexpr int kRuns = 20000;

std::string FiftyLineOrder() {
  nlohmann::json products = nlohmann::json::array();
  for (int p = 0; p < 10; ++p) {
    // Each product yields 1 + 4 lines, so 10 products give the 50 that the benchmark checks for.
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 4; ++i) {
      // Item ids run from item-0 to item-39 (9 * 4 + 3). Here id_erp is a number, while the
      // products carry it as text, so both forms are read.
      items.push_back({{"id", "item-" + std::to_string(p * 4 + i)}, {"id_erp", 1000 + i}, {"name", "Adicional de queijo"},
                       {"price", 2.5}});
    }
    products.push_back({{"id", "prod-" + std::to_string(p)},
                        {"id_erp", std::to_string(200 + p)},
                        {"name", "Pizza grande meia calabresa meia muçarela"},
                        {"quantity", 1},
                        {"total_price", 59.9},
                        {"comment", "sem cebola, bem passada"},
                        {"groups", {{{"name", "Adicionais"}, {"rule", "MAX"},
                                     {"subgroups", {{{"name", "Queijos"}, {"items", items}}}}}}}});
  }
  nlohmann::json doc = {
      {"id", "6630f1c2a9e4b1d2c3e4f5a6"},
      {"code", "4521"},
      {"status", "OPENED"},
      {"stage", "WAITING_COMPANY"},
      {"created_at", "2024-05-01T12:30:00.000Z"},
      {"consumer", {{"id", "cons-1"}, {"name", "Maria Silva"}, {"phone", "+55 (11) 98765-4321"}, {"cpf", "123.456.789-09"}}},
      {"delivery_form",
       {{"method", "DELIVERY"},
        {"address", {{"street", "Rua das Flores"}, {"number", 123}, {"district", "Centro"}, {"city", "São Paulo"},
                     {"state_acronym", "SP"}, {"postal_code", "01310-100"}, {"reference", "perto do mercado"},
                     {"complement", "ap 12"}}}}},
      {"products", products},
      {"fees", {{"service_fee", 2}}},
      {"payment", {{"subtotal", 699}, {"delivery", 5}, {"total", 706}, {"coupon", {{"discount", 0}}},
                   {"payment_form", {{"method", "MONEY"}, {"change", 750}}}}},
  };
  return doc.dump();
}

void BM_ParseFiftyLines(benchmark::State& state) {
  // Built once before the loop, so generating the JSON is never part of a sample.
  const std::string doc = FiftyLineOrder();
  std::vector<double> us;
  us.reserve(kRuns);
  for (auto _ : state) {
    const auto start = Clock::now();
    auto order = ParseOrder(doc);
    // The clock stops before the checks below. Destroying the order at the end of the loop body is
    // not timed either.
    const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start);
    // The error test must come first, because order->Lines may only be read on success. Returning
    // here also skips the percentiles, which would otherwise be taken over a cut-short sample.
    if (!order || order->Lines.size() != 50) {
      state.SkipWithError("the document did not give 50 lines");
      return;
    }
    benchmark::DoNotOptimize(order);
    us.push_back(took.count());
    // UseManualTime takes its time from this call, in seconds, while the sample is in
    // microseconds: 250 us becomes 0.00025.
    state.SetIterationTime(took.count() / 1e6);
  }
  state.counters["p50_us"] = testsupport::Percentile(us, 0.50);
  state.counters["p99_us"] = testsupport::Percentile(us, 0.99);
  std::printf("parse of a 50-line Delivery Much order (%zu bytes): p50 %.1f us, p99 %.1f us (target p99 < 1000 us)\n",
              doc.size(), testsupport::Percentile(us, 0.50), testsupport::Percentile(us, 0.99));
}

// The fixed iteration count replaces the library's own search for one, so the percentiles rest on
// exactly kRuns samples.
BENCHMARK(BM_ParseFiftyLines)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quintaro::deliverymuch

BENCHMARK_MAIN();
