/*
 * Writes the account manager's log entries. The functions are not templates, so every Manager
 * instantiation shares them, whatever its configuration and client types; each builds its logger
 * from the component name passed in.
 */
#include "platform/platformruntime/manager.hpp"

namespace quintaro::platformruntime {

void logWaitTimeout(std::string_view component, std::chrono::nanoseconds timeout) {
  // Converted to double seconds so that fractions survive: 1500 ms is logged as 1.5.
  logging::WithComponent(component).Warn(
      "timeout aguardando workers encerrarem",
      {{"timeout_s", std::chrono::duration<double>(timeout).count()}});
}

void logReconciled(const core::Context& ctx, std::string_view component, std::string_view code, std::size_t active,
                   int added, int removed, int updated) {
  auto log = logging::WithComponentCtx(ctx, component);
  // Updates alone stay at Debug, since a reconcile counts each account that was already live as
  // updated: 0 added, 0 removed and 2 updated is a quiet run.
  if (added > 0 || removed > 0) {
    log.Info("contas reconciliadas", {{"platform", code},
                                      {"ativas", active},
                                      {"novas", added},
                                      {"removidas", removed},
                                      {"atualizadas", updated}});
  } else {
    log.Debug("contas reconciliadas", {{"platform", code}, {"ativas", active}, {"atualizadas", updated}});
  }
}

void logBootstrapFail(const core::Context& ctx, std::string_view component, std::string_view code,
                      const core::Error& err) {
  logging::WithComponentCtx(ctx, component)
      .Warn("falha no bootstrap da plataforma", {{"platform", code}, {"err", err}, {"code", "PLATFORM_BOOTSTRAP_FAIL"}});
}

}  // namespace quintaro::platformruntime
