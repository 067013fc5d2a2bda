#pragma once
// The iFood account runtime: one iFood client, provider and (with an order store) polling worker
// per stored iFood account, reconciled with the stored accounts on demand, and the lookups the
// settings panel and the local API use to reach a live client.
#include <functional>
#include <memory>
#include <string_view>

#include "config/platform_configs.hpp"
#include "adapters/httpclient/client.hpp"
#include "platform/ifood/client.hpp"
#include "platform/ifood/worker.hpp"
#include "platform/platformruntime/family.hpp"
#include "platform/platformruntime/manager.hpp"
#include "ports/platform_health.hpp"
#include "ports/audit.hpp"
#include "ports/broadcaster.hpp"
#include "ports/ifood_store.hpp"
#include "ports/order_importer.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::ifoodruntime {

inline constexpr std::string_view kCode = "IF";

// What the clients and workers need from the rest of the program. Without a database, Settings,
// Store and Importer stay empty: every account then has a client and a provider but no worker.
struct WorkerDeps {
  std::shared_ptr<ports::IFoodSettingsWriter> Settings;
  std::shared_ptr<ports::IFoodStore> Store;
  std::shared_ptr<ports::OrderImporter> Importer;
  std::function<bool()> AutoAccept;
  std::shared_ptr<ports::Broadcaster> Hub;
  std::shared_ptr<ports::HealthMarker> Health;
  std::shared_ptr<ports::AuditLogger> Audit;
  // Test seams: the HTTP client of each new iFood client (null: the marketplace client stack) and
  // the clock of the clients and workers (null: the real clock).
  std::function<std::shared_ptr<const httpx::Client>()> NewHTTPClient;
  const core::Clock* Clock = nullptr;
};

// The fields a pass of the ingest worker takes (the loop's, and the ingest-once route's).
ifood::IngestDeps ToIngestDeps(const WorkerDeps& deps);

// The platform's Driver.
platformruntime::Driver<config::IFoodConfig, ifood::Client> ifoodDriver(WorkerDeps deps);

class Manager final
    : public platformruntime::OneCodeManager<config::IFoodConfig, ifood::Client, WorkerDeps, &ifoodDriver> {
 public:
  Manager(core::Context parent, std::shared_ptr<platform::Registry> reg,
          platformruntime::Loader<config::IFoodConfig> loader, WorkerDeps deps);
};

}  // namespace quintaro::ifoodruntime
