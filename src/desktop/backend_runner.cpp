#include "desktop/backend_runner.hpp"

#include "boot/run.hpp"
#include "webassets/web_assets.hpp"

namespace quintaro::desktop {

core::Result<void> RunBackend(const core::Context& ctx, const BackendHooks& hooks) {
  boot::RunOptions opts;
  opts.restart = hooks.restart_for_update;
  opts.on_listening = hooks.on_listening;
  opts.assets = webassets::EmbeddedAssets();
  return boot::Run(ctx, std::move(opts));
}

}  // namespace quintaro::desktop
