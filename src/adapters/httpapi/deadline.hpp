#pragma once
// The deadline a handler puts on its service calls: derived from the request's context (so never
// beyond the chain's own), released when the handler returns.
#include <chrono>

#include "core/context.hpp"

namespace quintaro::httpapi {

class CallDeadline {
 public:
  CallDeadline(const core::Context& parent, core::Context::Clock::duration limit) {
    auto [ctx, cancel] = core::WithTimeout(parent, limit);
    ctx_ = std::move(ctx);
    cancel_ = std::move(cancel);
  }
  ~CallDeadline() { cancel_(); }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  const core::Context& ctx() const { return ctx_; }

 private:
  core::Context ctx_ = core::Context::Background();
  core::Context::CancelFunc cancel_;
};

}  // namespace quintaro::httpapi
