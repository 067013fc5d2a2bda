/*
 * Fetches hub answers into memory and streams downloads to the caller, both as GET requests
 * through the shared HTTP client. A request that fails in the client comes back as an error, while
 * an HTTP status, even 404, is an ordinary result that the caller has to check. During a download
 * the two response callbacks share one flag, which decides whether the body reaches the caller.
 */
#include "platform/updatehub/http_update_source.hpp"

#include <charconv>

#include "adapters/httpclient/curl_transport.hpp"

namespace quintaro::updatehub {

HttpUpdateSource::HttpUpdateSource(std::shared_ptr<httpx::Client> client) : client_(std::move(client)) {}

std::shared_ptr<HttpUpdateSource> NewHttpUpdateSource() {
  return std::make_shared<HttpUpdateSource>(std::make_shared<httpx::Client>(httpx::SharedTransport()));
}

core::Result<app::HubAnswer> HttpUpdateSource::Get(const core::Context& ctx, const std::string& url,
                                                   std::size_t max_body) {
  httpx::Request req("GET", url);
  req.max_response_bytes = max_body;
  auto resp = client_->Do(ctx, req);
  if (!resp) return core::Fail(resp.error());
  return app::HubAnswer{resp->status, std::move(resp->body)};
}

core::Result<int> HttpUpdateSource::Download(const core::Context& ctx, const std::string& url,
                                             const std::function<void(std::optional<std::int64_t>)>& on_length,
                                             const std::function<bool(std::string_view)>& on_chunk) {
  httpx::Request req("GET", url);
  // The updater enforces its own size limit while writing; the transport must not cut silently.
  req.max_response_bytes = std::numeric_limits<std::size_t>::max();
  bool streaming = false;
  req.on_body_start = [&](int status, const httpx::Headers& headers) {
    streaming = status == 200;
    if (!streaming) return true;
    std::optional<std::int64_t> length;
    if (auto v = headers.Get("Content-Length")) {
      std::int64_t n = 0;
      // The whole value must parse: "1024" gives 1024, but "12x", "-5" or a number beyond 64 bits
      // leaves length empty, and on_length still runs.
      auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
      if (ec == std::errc() && p == v->data() + v->size() && n >= 0) length = n;
    }
    on_length(length);
    return true;
  };
  // Chunks of a non-200 body are dropped with true, the same answer as for an accepted chunk, so
  // the status still reaches the caller.
  req.body_sink = [&](std::string_view chunk) { return !streaming || on_chunk(chunk); };
  auto resp = client_->Do(ctx, req);
  if (!resp) return core::Fail(resp.error());
  return resp->status;
}

}  // namespace quintaro::updatehub
