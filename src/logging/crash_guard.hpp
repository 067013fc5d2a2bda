#pragma once
// The guard every worker and loop task runs under. A failure that escapes the task is logged once
// ("panic no worker", code "PANIC_CRASH", with the stack), the registered flusher gets at most 3 s
// to push buffered lines out, and the process ends as an unhandled failure ends it.
#include <functional>
#include <string>
#include <string_view>

namespace quintaro::logging {

// Runs `fn` under the guard named `component`.
void CrashGuard(std::string_view component, const std::function<void()>& fn);

// Installs a std::terminate handler that reports like the guard (component of the innermost
// CrashGuard on the ending thread, else "main") for failures that escape unguarded code.
void InstallTerminateHandler();

// Up to `max_bytes` of the calling thread's stack trace, one frame per line.
std::string CurrentStack(std::size_t max_bytes = 4096);

}  // namespace quintaro::logging
