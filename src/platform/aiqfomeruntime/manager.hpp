#pragma once
// The aiqfome account runtime: one aiqfome client, provider and (with an order store) polling
// worker per stored aiqfome account, reconciled with the stored accounts on demand, and the
// lookups the settings panel uses to reach a live client.
#include <functional>
#include <memory>
#include <string_view>

#include "adapters/httpclient/client.hpp"
#include "config/platform_configs.hpp"
#include "platform/aiqfome/client.hpp"
#include "platform/aiqfome/worker.hpp"
#include "platform/platformruntime/family.hpp"
#include "platform/platformruntime/manager.hpp"
#include "ports/aiqfome_store.hpp"
#include "ports/audit.hpp"
#include "ports/broadcaster.hpp"
#include "ports/order_importer.hpp"
#include "ports/platform_health.hpp"

namespace quintaro::aiqfomeruntime {

inline constexpr std::string_view kCode = "AF";

// What the clients and workers need from the rest of the program. Without a database, Store and
// Importer stay empty: every account then has a client and a provider but no worker.
struct WorkerDeps {
  std::shared_ptr<ports::AiqFomeStore> Store;
  std::shared_ptr<ports::OrderImporter> Importer;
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
aiqfome::IngestDeps ToIngestDeps(const WorkerDeps& deps);

// The platform's Driver.
platformruntime::Driver<config::AiqFomeConfig, aiqfome::Client> afDriver(WorkerDeps deps);

class Manager final
    : public platformruntime::OneCodeManager<config::AiqFomeConfig, aiqfome::Client, WorkerDeps, &afDriver> {
 public:
  Manager(core::Context parent, std::shared_ptr<platform::Registry> reg,
          platformruntime::Loader<config::AiqFomeConfig> loader, WorkerDeps deps);
};

}  // namespace quintaro::aiqfomeruntime
