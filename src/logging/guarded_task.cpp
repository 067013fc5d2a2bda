/*
 * Counts a task before its detached thread starts, so a wait begun after this call includes it,
 * and uncounts it through a destructor.
 */
#include "logging/guarded_task.hpp"

#include <thread>

#include "logging/crash_guard.hpp"

namespace quintaro::logging {

void StartGuardedTask(const std::shared_ptr<core::WaitGroup>& wg, std::string name, std::function<void()> body) {
  wg->Add(1);
  std::thread([wg, name = std::move(name), body = std::move(body)] {
    struct Done {
      core::WaitGroup& wg;
      ~Done() { wg.Done(); }
    } done{*wg};
    CrashGuard(name, body);
  }).detach();
}

}  // namespace quintaro::logging
