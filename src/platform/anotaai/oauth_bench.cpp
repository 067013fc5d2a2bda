// What the token cache file saves at start-up: the first application token of a fresh process
// (registry empty) taken from a valid cache file, against one asked of a gateway on loopback (the
// real gateway adds its network round trip on top).
//
//   build/<name>/src/platform/anotaai/anotaai_bench --benchmark_filter=FirstToken
//
// Prints p50 and p99 of both, and the gateway requests each made.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "adapters/httpclient/curl_transport.hpp"
#include "logging/logger.hpp"
#include "platform/anotaai/oauth.hpp"
#include "support/fake_aa_peer.hpp"
#include "support/temp_dir.hpp"

namespace quintaro::anotaai {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kStarts = 500;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void firstToken(benchmark::State& state, bool cached) {
  logging::SetDefault(logging::Logger());
  testsupport::FakeAAPeer peer;
  testsupport::TempDir dir("aa-oauth-bench");
  auto hc = std::make_shared<httpx::Client>(httpx::SharedTransport(), 10s);
  const auto params = [&] {
    return OAuthParams{.hc = hc,
                       .gateway = peer.URL(),
                       .client_id = "cid",
                       .client_secret = "secret",
                       .user_agent = "quintaro/bench",
                       .cache_dir = cached ? dir.Str() : std::string(),
                       .clock = nullptr};
  };
  if (cached) {
    resetOAuthSources();
    (void)sharedOAuth(params())->Token(core::Context::Background());  // writes the file once
  }
  const int before = peer.TokenRequests();
  std::vector<double> us;
  us.reserve(kStarts);
  for (auto _ : state) {
    resetOAuthSources();
    const auto start = Clock::now();
    auto token = sharedOAuth(params())->Token(core::Context::Background());
    const auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start);
    if (!token) {
      state.SkipWithError(token.error().message().c_str());
      break;
    }
    us.push_back(elapsed.count());
    state.SetIterationTime(elapsed.count() / 1e6);
  }
  resetOAuthSources();
  if (us.empty()) return;
  const int requests = peer.TokenRequests() - before;
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
  std::printf("first token of a fresh process, %s: p50 %.1f us, p99 %.1f us, %d gateway requests in %zu starts\n",
              cached ? "from the cache file" : "from the gateway on loopback", percentile(us, 0.50),
              percentile(us, 0.99), requests, us.size());
}

void BM_FirstTokenFromCacheFile(benchmark::State& state) { firstToken(state, true); }
void BM_FirstTokenFromGateway(benchmark::State& state) { firstToken(state, false); }

BENCHMARK(BM_FirstTokenFromCacheFile)->Iterations(kStarts)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstTokenFromGateway)->Iterations(kStarts)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quintaro::anotaai
