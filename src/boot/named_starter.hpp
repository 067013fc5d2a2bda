#pragma once
// Tasks the shutdown waits for: counted in a wait group, run under the crash guard named after
// the task.
#include <chrono>
#include <functional>
#include <string>

#include "core/sync.hpp"

namespace quintaro::boot {

class NamedStarter {
 public:
  explicit NamedStarter(core::WaitGroup& wg) : wg_(wg) {}
  void Start(std::string name, std::function<void()> body);

 private:
  core::WaitGroup& wg_;
};

// Waits at most `timeout` for the named tasks; logs INFO "quintaro: workers finalizados" or WARN
// "quintaro: timeout aguardando workers — encerrando" (timeout_s). True when they all ended.
bool waitForWorkers(core::WaitGroup& wg, std::chrono::seconds timeout);

}  // namespace quintaro::boot
