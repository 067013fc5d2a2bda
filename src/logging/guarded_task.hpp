#pragma once
// A detached task counted in a wait group and run under the crash guard named `name`: the
// shape of every worker and loop the shutdown waits for. The task shares ownership of the group,
// so one still running after the shutdown stopped waiting finds it alive when it ends.
#include <functional>
#include <memory>
#include <string>

#include "core/sync.hpp"

namespace quintaro::logging {

// Adds one to `wg` before the task starts; the task marks itself done after the guard ran.
void StartGuardedTask(const std::shared_ptr<core::WaitGroup>& wg, std::string name, std::function<void()> body);

}  // namespace quintaro::logging
