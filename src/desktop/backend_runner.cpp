#include "desktop/backend_runner.hpp"

namespace quintaro::desktop {

core::Result<void> RunBackend(const core::Context& ctx, const BackendHooks&) {
  ctx.Wait();
  return {};
}

}  // namespace quintaro::desktop
