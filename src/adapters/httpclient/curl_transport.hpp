#pragma once
// The stage that really sends a request, over libcurl. TLS peer and host verification are always
// on, only http and https are spoken, and verbose output is never enabled (it would print
// Authorization headers).
#include <memory>

#include "adapters/httpclient/transport.hpp"

namespace quintaro::httpx {

// Runs curl_global_init once for the process; every CurlTransport calls it too, so calling it at
// start-up, before any thread exists, only makes the moment explicit.
void GlobalInit();

struct CurlOptions {
  // Keep connections open and reuse them for later requests of this transport.
  bool keep_alive = true;
};

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(CurlOptions opts = {});
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  core::Result<Response> RoundTrip(const core::Context& ctx, const Request& req) override;

 private:
  struct Pool;
  CurlOptions opts_;
  std::unique_ptr<Pool> pool_;
};

// The process's shared standard transport (connections kept alive and reused).
std::shared_ptr<Transport> SharedTransport();
// A fresh transport that opens a new connection for every request.
std::shared_ptr<Transport> NewNoKeepAliveTransport();

}  // namespace quintaro::httpx
