#pragma once
// A stage that sends one request. Stages stack: a retrying stage over a signing stage over the
// libcurl stage. Every stage may be used by many tasks at once.
#include "core/context.hpp"
#include "core/error.hpp"
#include "adapters/httpclient/http_types.hpp"

namespace quintaro::httpx {

class Transport {
 public:
  virtual ~Transport() = default;
  // A response for any status the server answered with; an error when no answer arrived (or the
  // context ended, then the error Is() core::ErrCanceled or core::ErrDeadlineExceeded).
  // Error texts hold the method and the URL without its query, never headers or the body.
  virtual core::Result<Response> RoundTrip(const core::Context& ctx, const Request& req) = 0;
};

}  // namespace quintaro::httpx
