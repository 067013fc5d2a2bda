#include "boot/named_starter.hpp"

#include <thread>

#include "logging/crash_guard.hpp"
#include "logging/logger.hpp"

namespace quintaro::boot {

void NamedStarter::Start(std::string name, std::function<void()> body) {
  wg_->Add(1);
  std::thread([wg = wg_, name = std::move(name), body = std::move(body)] {
    struct Done {
      core::WaitGroup& wg;
      ~Done() { wg.Done(); }
    } done{*wg};
    logging::CrashGuard(name, body);
  }).detach();
}

bool waitForWorkers(core::WaitGroup& wg, std::chrono::seconds timeout) {
  if (wg.WaitFor(timeout)) {
    logging::WithComponent("boot").Info("quintaro: workers finalizados");
    return true;
  }
  logging::WithComponent("boot").Warn("quintaro: timeout aguardando workers — encerrando",
                                      {{"timeout_s", static_cast<std::int64_t>(timeout.count())}});
  return false;
}

}  // namespace quintaro::boot
