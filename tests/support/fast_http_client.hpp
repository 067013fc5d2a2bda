#pragma once
// The marketplace transport stack as the connectors build it (3 attempts, 300 ms doubling to 3 s,
// 45 s a call), with the retry waits skipped unless a test brings its own `sleep`. Header only: the
// test program links the HTTP client through the module under test.
#include <chrono>
#include <memory>

#include "adapters/httpclient/client.hpp"
#include "adapters/httpclient/curl_transport.hpp"
#include "adapters/httpclient/retry_transport.hpp"

namespace quintaro::testsupport {

inline std::shared_ptr<const httpx::Client> FastHttpClient(httpx::RetryTransport::SleepFunc sleep = nullptr,
                                                           bool retry_on_429 = true) {
  auto retry = std::make_shared<httpx::RetryTransport>(httpx::SharedTransport(), 3, std::chrono::milliseconds(300),
                                                       std::chrono::seconds(3));
  retry->WithSleep(sleep ? std::move(sleep) : [](const core::Context& ctx, auto) { return !ctx.Done(); });
  if (!retry_on_429) retry->WithoutRateLimitRetry();
  return std::make_shared<httpx::Client>(retry, httpx::kMarketplaceTimeout);
}

}  // namespace quintaro::testsupport
