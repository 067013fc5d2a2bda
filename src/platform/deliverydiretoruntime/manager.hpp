#pragma once
// The Delivery Direto account runtime: one Delivery Direto client, provider and (with an order store)
// polling worker per stored Delivery Direto account, reconciled with the stored accounts on demand,
// and the lookups the settings panel uses to reach a live client.
#include <functional>
#include <memory>
#include <string_view>

#include "adapters/httpclient/client.hpp"
#include "config/platform_configs.hpp"
#include "platform/deliverydireto/client.hpp"
#include "platform/deliverydireto/worker.hpp"
#include "platform/platformruntime/family.hpp"
#include "platform/platformruntime/manager.hpp"
#include "ports/audit.hpp"
#include "ports/broadcaster.hpp"
#include "ports/delivery_direto_store.hpp"
#include "ports/movimento.hpp"
#include "ports/order_importer.hpp"
#include "ports/platform_health.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::deliverydiretoruntime {

inline constexpr std::string_view kCode = "DD";

// What the clients and workers need from the rest of the program. Without a database, Store,
// Settings, Importer and MovSync stay empty: every account then has a client (holding no settings
// writer) and a provider but no worker. The settings writer reaches the clients only.
struct WorkerDeps {
  std::shared_ptr<ports::DeliveryDiretoStore> Store;
  std::shared_ptr<ports::DeliveryDiretoSettingsWriter> Settings;
  std::shared_ptr<ports::OrderImporter> Importer;
  std::shared_ptr<ports::MovimentoWriter> MovSync;
  std::shared_ptr<ports::HealthMarker> Health;
  std::shared_ptr<ports::AuditLogger> Audit;
  std::function<bool()> AutoAccept;
  // Test seams: the HTTP client of each new client (null: the connector's own) and the clock of
  // the clients and workers (null: the real clock).
  std::function<std::shared_ptr<const httpx::Client>()> NewHTTPClient;
  const core::Clock* Clock = nullptr;
};

// The fields the ingest worker's passes take.
deliverydireto::IngestDeps ToIngestDeps(const WorkerDeps& deps);

// The platform's Driver.
platformruntime::Driver<config::DeliveryDiretoConfig, deliverydireto::Client> ddDriver(WorkerDeps deps);

class Manager final
    : public platformruntime::OneCodeManager<config::DeliveryDiretoConfig, deliverydireto::Client, WorkerDeps,
                                             &ddDriver> {
 public:
  Manager(core::Context parent, std::shared_ptr<platform::Registry> reg,
          platformruntime::Loader<config::DeliveryDiretoConfig> loader, WorkerDeps deps);
};

}  // namespace quintaro::deliverydiretoruntime
