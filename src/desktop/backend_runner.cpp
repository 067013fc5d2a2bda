#include "desktop/backend_runner.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "boot/run.hpp"
#include "webassets/web_assets.hpp"

namespace quintaro::desktop {

core::Result<void> RunBackend(const core::Context& ctx, const BackendHooks& hooks) {
  boot::RunOptions opts;
  opts.restart = hooks.restart_for_update;
  opts.on_listening = hooks.on_listening;
  opts.assets = webassets::EmbeddedAssets();
  // The window tests shorten the heartbeat to watch a hidden window receive it, and may run without
  // a database so the router (and its WebSocket) serves at once.
  const char* test = std::getenv("QUINTARO_SHELL_TEST");
  if (test && std::string_view(test) == "1") {
    const char* beat = std::getenv("QUINTARO_TEST_HEARTBEAT_MS");
    if (beat && std::atoi(beat) > 0) opts.heartbeat_period = std::chrono::milliseconds(std::atoi(beat));
    const char* no_db = std::getenv("QUINTARO_TEST_NO_DATABASE");
    if (no_db && std::string_view(no_db) == "1") {
      opts.open_db = [](const std::string&) { return core::Result<std::shared_ptr<mysql::Pool>>(nullptr); };
    }
  }
  return boot::Run(ctx, std::move(opts));
}

}  // namespace quintaro::desktop
