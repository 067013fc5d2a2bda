// How long the parser takes over one Delivery Direto order of 50 lines (11 items with 3 options
// each, a combo with 3 sub-items and an option, the loyalty line): p50 and p99 of single
// parses, which every imported order and every replay pays.
//
//   build/rel/src/platform/deliverydireto/deliverydireto_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/deliverydireto/parser.hpp"
#include "support/percentile.hpp"

namespace quintaro::deliverydireto {
namespace {

using testsupport::Percentile;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Sample count of the run, used both as the fixed loop length and as the capacity of the two
// vectors. At 5000 samples about 50 parses lie above the p99, so a single slow one does not set
// it.
constexpr int kParses = 5000;

// Id, name and custom code all follow from the argument, so options stay distinct: item 10 with
// option 2 gives id 1102 and code "1102".
json option(int id) {
  return {{"id", id}, {"name", "Opção " + std::to_string(id)}, {"customCode", std::to_string(id)}, {"amount", 1},
          {"price", {{"value", 150}}}, {"unitPrice", {{"value", 150}}}};
}

// The line count must stay at 50: 11 items with 3 options give 44, the combo with its sub-items
// and option gives 5, the reward gives 1. A changed loop bound needs the check in the benchmark
// changed with it.
std::string fiftyLineOrder() {
  json items = json::array();
  for (int i = 0; i < 11; ++i) {
    json options = json::array();
    for (int k = 0; k < 3; ++k) options.push_back(option(1000 + i * 10 + k));
    // The extra braces around the properties make nlohmann build an array holding one object; with
    // one pair fewer the value would be the object itself.
    items.push_back({{"id", 100 + i}, {"name", "Pizza grande " + std::to_string(i)}, {"description", "descrição"},
                     {"comments", "sem cebola, bem passada"}, {"customCode", std::to_string(200 + i)}, {"amount", 1},
                     {"price", {{"value", 4590}}}, {"propertiesPrice", {{"value", 450}}},
                     {"total", {{"value", 5040}}}, {"totalPrice", {{"value", 5040}}},
                     {"properties", {{{"name", "Bordas"}, {"priceCalculationType", "SUM"}, {"isFractional", false},
                                      {"options", options}}}}});
  }
  json combos = json::array();
  for (int c = 0; c < 1; ++c) {
    json subs = json::array();
    for (int k = 0; k < 3; ++k) {
      subs.push_back({{"id", 3000 + c * 10 + k}, {"name", "Item do combo"}, {"customCode", "300"}, {"amount", 1},
                      {"price", {{"value", 990}}}});
    }
    combos.push_back({{"id", 300 + c}, {"name", "Combo " + std::to_string(c)}, {"customCode", "301"}, {"amount", 1},
                      {"total", {{"value", 3990}}}, {"items", subs},
                      {"properties", {{{"options", {option(4000 + c * 10)}}}}}});
  }
  json doc = {{"id", 987654321},
              {"orderNumber", 4321},
              {"created", "2026-05-12T14:30:00-03:00"},
              {"status", "pending"},
              {"type", "DELIVERY"},
              {"notes", "Interfone quebrado, ligar ao chegar"},
              {"isOnlinePayment", false},
              {"isRegisteredInvoice", true},
              {"registeredDocument", "123.456.789-09"},
              {"customer", {{"id", 555}, {"firstName", "Ana"}, {"lastName", "Souza"}, {"telephone", "+55 11 98765-4321"}}},
              {"address", {{"street", "Rua das Flores"}, {"number", "123"}, {"complement", "ap 45"},
                           {"neighborhood", "Centro"}, {"city", "São Paulo"}, {"state", "SP"}, {"zipcode", "01234-567"}}},
              {"total", {{"subtotal", {{"value", 58380}}}, {"deliveryFee", {{"value", 700}}},
                         {"serviceFee", {{"value", 100}}}, {"discount", {{"value", 500}}}, {"total", {{"value", 58680}}},
                         {"requiredChange", {{"value", 60000}}}}},
              {"paymentMethod", {{"paymentsId", 1}, {"name", "Dinheiro"}}},
              {"items", items},
              {"compositeItems", combos},
              {"loyaltyprogramReward", {{"benefitValue", "Refri grátis"}, {"customCode", "999"}}}};
  // Indented output makes the parser walk white space as well, and the byte count in the report
  // includes it.
  return doc.dump(2);
}

// The calling thread's CPU time: what the parse itself costs, without the time the thread waited for a core.
double threadCPUMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void BM_ParseFiftyLineOrder(benchmark::State& state) {
  const std::string doc = fiftyLineOrder();
  {
    // Checked once before timing, so that a failed or shortened parse is not reported as a fast
    // one. The scope frees this order before the loop starts.
    auto check = ParseOrder(doc);
    if (!check || check->Lines.size() != 50) {
      state.SkipWithError("the document does not parse into 50 lines");
      return;
    }
  }
  std::vector<double> us, cpu_us;
  // Reserved up front so that storing a sample does not reallocate in the middle of the run.
  us.reserve(kParses);
  cpu_us.reserve(kParses);
  for (auto _ : state) {
    // The CPU clock is read outside the wall clock, so its span also holds the two wall clock
    // reads. The order is destroyed at the end of the iteration, after both measurements.
    const double cpu_start = threadCPUMicros();
    const auto start = Clock::now();
    auto o = ParseOrder(doc);
    const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start);
    cpu_us.push_back(threadCPUMicros() - cpu_start);
    benchmark::DoNotOptimize(o);
    us.push_back(took.count());
    // The library takes seconds: 250 us is passed as 0.00025.
    state.SetIterationTime(took.count() / 1e6);
  }
  state.counters["p50_us"] = Percentile(us, 0.50);
  state.counters["p99_us"] = Percentile(us, 0.99);
  // The target is printed for the reader; missing it does not fail the run.
  std::printf("parse of a 50-line order (%zu bytes): p50 %.1f us, p99 %.1f us (target p99 < 1000 us); "
              "thread CPU time p50 %.1f us, p99 %.1f us\n",
              doc.size(), Percentile(us, 0.50), Percentile(us, 0.99), Percentile(cpu_us, 0.50), Percentile(cpu_us, 0.99));
}

// Manual time makes the library report the value set in the loop, and the fixed iteration count
// matches the reserved capacity.
BENCHMARK(BM_ParseFiftyLineOrder)->Iterations(kParses)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quintaro::deliverydireto

BENCHMARK_MAIN();
