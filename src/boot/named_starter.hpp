#pragma once
// Tasks the shutdown waits for: counted in a wait group, run under the crash guard named after
// the task. Each task shares ownership of the wait group: a task still running when the shutdown
// stops waiting for it must find the group alive when it ends.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/sync.hpp"

namespace quintaro::boot {

class NamedStarter {
 public:
  explicit NamedStarter(std::shared_ptr<core::WaitGroup> wg) : wg_(std::move(wg)) {}
  void Start(std::string name, std::function<void()> body);

 private:
  std::shared_ptr<core::WaitGroup> wg_;
};

// Waits at most `timeout` for the named tasks; logs INFO "quintaro: workers finalizados" or WARN
// "quintaro: timeout aguardando workers — encerrando" (timeout_s). True when they all ended.
bool waitForWorkers(core::WaitGroup& wg, std::chrono::seconds timeout);

}  // namespace quintaro::boot
