#pragma once
// An HTTP client: a transport stack plus a time limit for each call. The limit is the earlier of
// the client's own and the caller's context deadline, and it covers every attempt a retrying
// stage makes.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapters/httpclient/transport.hpp"

namespace quintaro::httpx {

// Every marketplace client's limit per call.
inline constexpr std::chrono::seconds kMarketplaceTimeout{45};

class Client {
 public:
  // `timeout` zero: no limit of the client's own (each request brings its deadline).
  explicit Client(std::shared_ptr<Transport> transport, std::chrono::nanoseconds timeout = {});

  core::Result<Response> Do(const core::Context& ctx, const Request& req) const;

  core::Result<Response> Get(const core::Context& ctx, std::string url, Headers headers = {}) const;
  core::Result<Response> PostJSON(const core::Context& ctx, std::string url, std::string json,
                                  Headers headers = {}) const;
  core::Result<Response> PostForm(const core::Context& ctx, std::string url,
                                  const std::vector<std::pair<std::string, std::string>>& fields,
                                  Headers headers = {}) const;

  std::chrono::nanoseconds Timeout() const { return timeout_; }
  const std::shared_ptr<Transport>& transport() const { return transport_; }

 private:
  std::shared_ptr<Transport> transport_;
  std::chrono::nanoseconds timeout_;
};

struct MarketplaceClientOptions {
  bool keep_alive = true;     // false: a copy of the standard transport without kept-alive connections
  bool retry_on_429 = true;
  // Stage placed between the retrying stage and the network (request signing); may be null.
  std::function<std::shared_ptr<Transport>(std::shared_ptr<Transport> network)> wrap_network;
};

// A client as every marketplace connector builds it: 45 s per call over a retrying transport of
// 3 attempts, 300 ms doubling to at most 3 s.
std::shared_ptr<Client> NewMarketplaceClient(const MarketplaceClientOptions& opts = {});

}  // namespace quintaro::httpx
