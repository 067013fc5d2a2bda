#pragma once
// The account runtimes of Anota AI, aiqfome, Delivery Direto and Delivery Much, built the one way
// every family is: the integration repository as order store, settings writer and movimento
// writer, the orchestrator as importer (all three only with a database), the automatic-acceptance
// switch, the hub, the health tracker and the audit writer.
#include <functional>
#include <memory>
#include <string_view>

#include "adapters/mysql/integration_repo.hpp"
#include "adapters/mysql/pool.hpp"
#include "boot/runtimes.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "platform/platsettings/registry.hpp"
#include "platform/registry.hpp"
#include "ports/audit.hpp"
#include "ports/broadcaster.hpp"
#include "ports/order_importer.hpp"
#include "ports/platform_health.hpp"

namespace quintaro::boot {

// The sections these runtimes start from: the environment's values, taken before the stored default
// accounts are merged into the shared record (the stored rows reach the runtimes through their
// loaders instead).
struct FamilyBases {
  config::AnotaAiConfig AnotaAi;
  config::AiqFomeConfig AiqFome;
  config::DeliveryDiretoConfig DeliveryDireto;
  config::DeliveryMuchConfig DeliveryMuch;
};

// Points the shared record's Anota AI token cache at the folder of the Setup.ini in use (the
// working folder for a bare file name), then copies the four sections.
FamilyBases TakeFamilyBases(config::Config& cfg, std::string_view setup_path);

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
  FamilyBases bases;
  std::shared_ptr<platsettings::Registry> settings;  // where the panels are filed (with a database)
};

// Fills the "aa", "af", "dd" and "dm" slots; each platform's base is its section of `w.bases`. With a
// database each platform's settings panel is filed in `settings`.
void WireMarketplaceFamilies(const FamilyWiring& w, const config::Config& cfg, Runtimes& rt);

}  // namespace quintaro::boot
