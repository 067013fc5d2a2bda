/*
 * Launches tasks counted in a shared wait group, and turns a wait group's timed wait into a log
 * line and a bool.
 */
#include "boot/named_starter.hpp"

#include "logging/guarded_task.hpp"
#include "logging/logger.hpp"

namespace quintaro::boot {

void NamedStarter::Start(std::string name, std::function<void()> body) {
  // Unlike the name and body, wg_ is not moved: the next Start needs it again.
  logging::StartGuardedTask(wg_, std::move(name), std::move(body));
}

bool waitForWorkers(core::WaitGroup& wg, std::chrono::seconds timeout) {
  if (wg.WaitFor(timeout)) {
    logging::WithComponent("boot").Info("quintaro: workers finalizados");
    return true;
  }
  // Nothing is cancelled on timeout, so unfinished tasks keep running after the false.
  logging::WithComponent("boot").Warn("quintaro: timeout aguardando workers — encerrando",
                                      {{"timeout_s", static_cast<std::int64_t>(timeout.count())}});
  return false;
}

}  // namespace quintaro::boot
