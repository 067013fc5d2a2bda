#pragma once
// The settings panels of the families with a fixed code, each registered only with an order store:
// the section of the shared configuration, the integration repository as settings writer, the live
// default client from the family's runtime and, after a save, that runtime's reconcile.
#include <memory>

#include "adapters/mysql/integration_repo.hpp"
#include "config/platform_configs.hpp"
#include "platform/platformruntime/runtime.hpp"
#include "platform/platsettings/registry.hpp"

namespace quintaro::boot {

// `rt` is the "af" slot; nothing is registered when it holds no aiqfome runtime.
void RegisterAiqFomePanel(platsettings::Registry& reg, std::shared_ptr<mysql::IntegrationRepo> store,
                          const config::AiqFomeConfig& section, const platformruntime::RuntimePtr& rt);

}  // namespace quintaro::boot
