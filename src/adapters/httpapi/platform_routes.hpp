#pragma once
// The platform routes: the provider and health views of every platform, and the settings screens'
// catalogue, settings panels and store accounts.
#include <memory>
#include <optional>

#include "adapters/httpapi/deps.hpp"
#include "adapters/httpapi/router.hpp"
#include "core/json.hpp"
#include "ports/platform_health.hpp"
#include "ports/platform_settings.hpp"

namespace quintaro::httpapi {

// GET /platforms/health and GET /platforms (always registered).
void MountPlatformViews(RouteGroup& v1, const std::shared_ptr<const Deps>& d);
// The catalogue and panel routes (with a settings registry) and the account routes (with an
// account store).
void MountPlatformSettings(RouteGroup& v1, const std::shared_ptr<const Deps>& d);

// Keeps, in order, the entries whose code is in `enabled`; an empty set keeps them all.
std::vector<ports::ListPlatformEntry> filterEnabledPlatforms(std::vector<ports::ListPlatformEntry> list,
                                                                    const std::set<std::string>& enabled);

// An account's health for the settings screen: {"status":"idle"} when the tracker has nothing on
// it; "error" with `last_error` (and `last_seen` when it ever succeeded) when the last error is
// newer than the last success; "ok" with `last_seen` otherwise.
core::OrderedJson deriveAccountHealth(const std::optional<ports::AccountHealth>& h);

}  // namespace quintaro::httpapi
