#pragma once
// Starting the updated executable: detached, no arguments, the current environment with the
// relaunch marker as its last entry, and none of our descriptors (listener, lock socket) inherited.
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quintaro::desktop {

// `environ` minus any inherited marker, plus "QUINTARO_AWAIT_BIND=1" last.
std::vector<std::string> RelaunchEnvironment(char** env);

// Starts `path` and returns once it runs (it is not waited for).
core::Result<void> StartDetached(const std::string& path, const std::vector<std::string>& env);

}  // namespace quintaro::desktop
