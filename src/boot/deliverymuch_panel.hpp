#pragma once
// Delivery Much's settings panel, registered only with an order store: the section of the shared
// configuration, the integration repository as settings writer, the live default client from the
// Delivery Much runtime and, after a save, that runtime's reconcile.
#include <memory>

#include "adapters/mysql/integration_repo.hpp"
#include "config/platform_configs.hpp"
#include "platform/platformruntime/runtime.hpp"
#include "platform/platsettings/registry.hpp"

namespace quintaro::boot {

// `rt` is the "dm" slot; nothing is registered when it holds no Delivery Much runtime.
void RegisterDeliveryMuchPanel(platsettings::Registry& reg, std::shared_ptr<mysql::IntegrationRepo> store,
                               const config::DeliveryMuchConfig& section, const platformruntime::RuntimePtr& rt);

}  // namespace quintaro::boot
