#pragma once
// Small pieces every route file uses: the request's logger and a deadline that ends with the scope.
#include <chrono>

#include "adapters/httpapi/http.hpp"
#include "core/context.hpp"
#include "logging/logger.hpp"

namespace quintaro::httpapi {

inline constexpr std::string_view kComponent = "httpapi";

// The request's logger: component "httpapi" and the request id.
inline logging::Logger RouteLog(const Request& r) { return logging::WithComponentCtx(r.ctx, kComponent); }

// A child of `parent` with its own deadline, cancelled when the scope ends.
class ScopedDeadline {
 public:
  ScopedDeadline(const core::Context& parent, core::Context::Clock::duration d) {
    auto [ctx, cancel] = core::WithTimeout(parent, d);
    ctx_ = std::move(ctx);
    cancel_ = std::move(cancel);
  }
  ~ScopedDeadline() { cancel_(); }
  ScopedDeadline(const ScopedDeadline&) = delete;
  ScopedDeadline& operator=(const ScopedDeadline&) = delete;
  const core::Context& ctx() const { return ctx_; }

 private:
  core::Context ctx_ = core::Context::Background();
  core::Context::CancelFunc cancel_;
};

}  // namespace quintaro::httpapi
