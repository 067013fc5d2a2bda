// How long ParseOrder takes on an enveloped order of 50 lines: 10 items, each with 2 sub-items that
// have one sub-item of their own, plus the customer, address, fees, discounts and two payments.
//
//   build/<name>/src/platform/anotaai/anotaai_bench
//
// Prints p50 and p99 of one parse (target p99 < 1 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "logging/logger.hpp"
#include "platform/anotaai/parser.hpp"

namespace quintaro::anotaai {
namespace {

using Clock = std::chrono::steady_clock;

// Serves both as the iteration count and as the reserved size of the sample vector, so the vector
// does not grow while parses are being timed.
constexpr int kParses = 20000;
// 10 items + 20 sub-items + 20 sub-items below those = 50; changing a loop bound in fiftyLineOrder
// means changing this too.
constexpr std::size_t kLines = 50;

std::string fiftyLineOrder() {
  std::string items;
  for (int i = 0; i < 10; ++i) {
    std::string subitems;
    for (int j = 0; j < 2; ++j) {
      // The numbers keep the ids distinct: i = 3, j = 1 gives "2031" here and "931" on the
      // sub-item below. Doubled braces are fmt's escape for a literal one.
      subitems += fmt::format(
          R"({}{{"name":"Adicional {}-{}","quantity":1,"externalId":"{}","price":2.5,"totalPrice":2.5,
              "observation":"","subitems":[{{"name":"Molho da casa","quantity":1,"externalId":"9{}","total":0}}]}})",
          j ? "," : "", i, j, 2000 + i * 10 + j, i * 10 + j);
    }
    items += fmt::format(
        R"({}{{"name":"Pizza Grande Sabor {}","quantity":1,"externalId":"{}","observation":" sem cebola ",
            "totalPrice":45.9,"price":40.9,"subitems":[{}]}})",
        i ? "," : "", i, 1000 + i, subitems);
  }
  // The two payments, one sent as text and one as a number, add up to the total: 400.00 + 71.5 =
  // 471.5.
  return fmt::format(R"({{"success":true,"info":{{
      "_id":"6763a1f0c9e77b0012ab34cd","shortReference":4821,"check":1,
      "createdAt":"2026-12-18T12:05:31.482Z","type":"DELIVERY","from":"site",
      "total":471.5,"deliveryFee":7,"observation":"Tocar a campainha",
      "customer":{{"id":"5f8a9b0c1d2e3f4a5b6c7d8e","name":"Ana Souza","phone":"+55 (11) 98765-4321",
                   "taxPayerIdentificationNumber":"123.456.789-09"}},
      "deliveryAddress":{{"streetName":"Rua das Flores","streetNumber":120,"neighborhood":"Centro","city":"São Paulo",
                          "state":"SP","postalCode":"01001-000","complement":"Apto 12","reference":"Perto da praça",
                          "coordinates":{{"latitude":-23.5505,"longitude":-46.6333}}}},
      "discounts":[{{"amount":5,"target":"CART"}}],"additionalFees":[{{"type":"SERVICE_FEE","value":2}}],
      "items":[{}],
      "payments":[{{"name":"Cartão","code":"card","value":"400.00","prepaid":true,"cardSelected":"Visa"}},
                  {{"name":"Dinheiro","code":"money","value":71.5,"prepaid":false,"changeFor":100}}],
      "time_max":"2026-12-18T13:05:31.482Z"}}}})",
                     items);
}

// Takes its own copy to sort, then picks an existing sample by truncated rank: for 20000 samples
// and p = 0.99, 0.99 * 19999 = 19799.01 gives index 19799. The vector must not be empty, since
// size() - 1 would wrap around.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_ParseOrder50Lines(benchmark::State& state) {
  // The one debug line per order is not part of what is measured.
  logging::SetDefault(logging::Logger());
  const std::string doc = fiftyLineOrder();
  std::vector<double> us;
  us.reserve(kParses);
  for (auto _ : state) {
    const auto start = Clock::now();
    auto order = ParseOrder(doc);
    const auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start);
    // The count check keeps a parse that drops lines from passing as a fast one.
    if (!order || order->Lines.size() != kLines) {
      state.SkipWithError(order ? "wrong number of lines" : order.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(order);
    us.push_back(elapsed.count());
    // UseManualTime reports only what is set here, in seconds: 250 us becomes 0.00025.
    state.SetIterationTime(elapsed.count() / 1e6);
  }
  // Empty when the very first parse failed, and percentile needs at least one sample.
  if (us.empty()) return;
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
  std::printf("ParseOrder, 50 lines in two levels of sub-items (%zu bytes): p50 %.1f us, p99 %.1f us "
              "(target p99 < 1000 us)\n",
              doc.size(), percentile(us, 0.50), percentile(us, 0.99));
}

BENCHMARK(BM_ParseOrder50Lines)->Iterations(kParses)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quintaro::anotaai

BENCHMARK_MAIN();
