#pragma once
#include "desktop/desktop_app.hpp"

namespace quintaro::desktop {

// The backend as the window runs it: the composition root with the window's hooks.
core::Result<void> RunBackend(const core::Context& ctx, const BackendHooks& hooks);

}  // namespace quintaro::desktop
