/*
 * Puts a header check and a time limit in front of a transport stack. Get, PostJSON and PostForm
 * only build a request; all of them go through Do, which makes a single RoundTrip call on the
 * stack. NewMarketplaceClient builds that stack from the network outwards.
 */
#include "adapters/httpclient/client.hpp"

#include "adapters/httpclient/curl_transport.hpp"
#include "adapters/httpclient/retry_transport.hpp"

namespace quintaro::httpx {

Client::Client(std::shared_ptr<Transport> transport, std::chrono::nanoseconds timeout)
    : transport_(std::move(transport)), timeout_(timeout) {}

core::Result<Response> Client::Do(const core::Context& ctx, const Request& req) const {
  // Refused before the retrying stage: no attempt could go better.
  if (auto ok = CheckHeaderFields(req); !ok) return std::unexpected(ok.error());
  // With no limit of its own the client passes the caller's context on unchanged.
  if (timeout_.count() <= 0) return transport_->RoundTrip(ctx, req);
  auto [limited, cancel] = core::WithTimeout(ctx, timeout_);
  auto out = transport_->RoundTrip(limited, req);
  // Called only once RoundTrip has returned, so it cannot cut the transfer short.
  cancel();
  return out;
}

core::Result<Response> Client::Get(const core::Context& ctx, std::string url, Headers headers) const {
  Request req("GET", std::move(url));
  req.headers = std::move(headers);
  return Do(ctx, req);
}

core::Result<Response> Client::PostJSON(const core::Context& ctx, std::string url, std::string json,
                                        Headers headers) const {
  Request req("POST", std::move(url));
  req.headers = std::move(headers);
  // Set after the headers, because that assignment replaces the whole set and would drop a field
  // added with the body.
  req.SetJSON(std::move(json));
  return Do(ctx, req);
}

core::Result<Response> Client::PostForm(const core::Context& ctx, std::string url,
                                        const std::vector<std::pair<std::string, std::string>>& fields,
                                        Headers headers) const {
  Request req("POST", std::move(url));
  req.headers = std::move(headers);
  req.SetForm(fields);
  return Do(ctx, req);
}

std::shared_ptr<Client> NewMarketplaceClient(const MarketplaceClientOptions& opts) {
  std::shared_ptr<Transport> network = opts.keep_alive ? SharedTransport() : NewNoKeepAliveTransport();
  // Wrapped before the retry stage is added, so each attempt passes through the wrapper again and
  // a signature can be made anew.
  if (opts.wrap_network) network = opts.wrap_network(std::move(network));
  auto retry = NewRetryTransport(std::move(network));
  if (!opts.retry_on_429) retry->WithoutRateLimitRetry();
  return std::make_shared<Client>(std::move(retry), kMarketplaceTimeout);
}

}  // namespace quintaro::httpx
