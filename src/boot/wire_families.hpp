#pragma once
// The account runtimes of aiqfome, Delivery Direto and Delivery Much, built the one way every
// family is: the integration repository as order store, settings writer and movimento writer, the
// orchestrator as importer (all three only with a database), the automatic-acceptance switch, the
// hub, the health tracker and the audit writer.
#include <functional>
#include <memory>

#include "adapters/mysql/integration_repo.hpp"
#include "adapters/mysql/pool.hpp"
#include "boot/runtimes.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "platform/registry.hpp"
#include "ports/audit.hpp"
#include "ports/broadcaster.hpp"
#include "ports/order_importer.hpp"
#include "ports/platform_health.hpp"

namespace quintaro::boot {

struct FamilyWiring {
  core::Context run_ctx;
  std::shared_ptr<platform::Registry> registry;
  std::shared_ptr<mysql::Pool> pool;              // null: no database
  std::shared_ptr<mysql::IntegrationRepo> store;  // null: no database
  std::shared_ptr<ports::OrderImporter> importer;
  std::function<bool()> auto_accept;
  std::shared_ptr<ports::Broadcaster> hub;
  std::shared_ptr<ports::HealthMarker> health;
  std::shared_ptr<ports::AuditLogger> audit;
};

// Fills the "af", "dd" and "dm" slots; each platform's base is its section of `cfg`.
void WireMarketplaceFamilies(const FamilyWiring& w, const config::Config& cfg, Runtimes& rt);

}  // namespace quintaro::boot
