#pragma once
// The Delivery Much account runtime: one Delivery Much client, provider and (with an order store)
// polling worker per stored Delivery Much account, reconciled with the stored accounts on demand,
// and the lookups the settings panel uses to reach a live client.
#include <functional>
#include <memory>
#include <string_view>

#include "adapters/httpclient/client.hpp"
#include "config/platform_configs.hpp"
#include "platform/deliverymuch/client.hpp"
#include "platform/deliverymuch/worker.hpp"
#include "platform/platformruntime/family.hpp"
#include "platform/platformruntime/manager.hpp"
#include "ports/audit.hpp"
#include "ports/broadcaster.hpp"
#include "ports/delivery_much_store.hpp"
#include "ports/movimento.hpp"
#include "ports/order_importer.hpp"
#include "ports/platform_health.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::deliverymuchruntime {

inline constexpr std::string_view kCode = "DM";

// What the clients and workers need from the rest of the program. Without a database, Store,
// Settings, Importer and MovSync stay empty: every account then has a client (holding no settings
// writer) and a provider but no worker. The settings writer reaches the clients only.
struct WorkerDeps {
  std::shared_ptr<ports::DeliveryMuchStore> Store;
  std::shared_ptr<ports::DeliveryMuchSettingsWriter> Settings;
  std::shared_ptr<ports::OrderImporter> Importer;
  std::shared_ptr<ports::MovimentoWriter> MovSync;
  std::function<bool()> AutoAccept;
  std::shared_ptr<ports::Broadcaster> Broadcaster;
  std::shared_ptr<ports::HealthMarker> Health;
  std::shared_ptr<ports::AuditLogger> Audit;
  // Test seams: the HTTP client of each new client (null: the connector's own) and the clock of
  // the clients and workers (null: the real clock).
  std::function<std::shared_ptr<const httpx::Client>()> NewHTTPClient;
  const core::Clock* Clock = nullptr;
};

// The fields the ingest worker's passes take.
deliverymuch::IngestDeps ToIngestDeps(const WorkerDeps& deps);

// The platform's Driver.
platformruntime::Driver<config::DeliveryMuchConfig, deliverymuch::Client> dmDriver(WorkerDeps deps);

class Manager final
    : public platformruntime::OneCodeManager<config::DeliveryMuchConfig, deliverymuch::Client, WorkerDeps, &dmDriver> {
 public:
  Manager(core::Context parent, std::shared_ptr<platform::Registry> reg,
          platformruntime::Loader<config::DeliveryMuchConfig> loader, WorkerDeps deps);
};

}  // namespace quintaro::deliverymuchruntime
