#pragma once
// The Open Delivery account runtime: the fourteen platforms in one generic runtime, each platform
// its own code with its own row, base configuration, accounts, default provider and default
// account. One client type serves them all, each client built for its platform's row. Store-level
// sessions a client obtains are written back to the account's row, so a restart resumes with them.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "config/platform_configs.hpp"
#include "core/clock.hpp"
#include "platform/opendelivery/client.hpp"
#include "platform/opendelivery/spec.hpp"
#include "platform/opendelivery/worker.hpp"
#include "platform/platformruntime/family.hpp"
#include "platform/platformruntime/manager.hpp"
#include "ports/audit.hpp"
#include "ports/broadcaster.hpp"
#include "ports/movimento.hpp"
#include "ports/open_delivery_store.hpp"
#include "ports/order_importer.hpp"
#include "ports/platform_health.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::odruntime {

// What the clients and workers need from the rest of the program. Without a database Store,
// Tokens, Importer and MovSync stay empty: every account then has a client and a provider but no
// worker, and store-level sessions live in memory only.
struct WorkerDeps {
  std::shared_ptr<ports::OpenDeliveryStore> Store;
  std::shared_ptr<ports::OpenDeliveryTokenWriter> Tokens;
  std::shared_ptr<ports::OrderImporter> Importer;
  std::shared_ptr<ports::MovimentoWriter> MovSync;
  std::shared_ptr<ports::HealthMarker> Health;
  std::shared_ptr<ports::AuditLogger> Audit;
  std::function<bool()> AutoAccept;
  std::shared_ptr<ports::Broadcaster> Broadcaster;
  // Test seams: the HTTP client of each new client, built from the options its platform's row
  // asks for (null: the marketplace client stack), and the clock of the clients and workers (null:
  // the real clock).
  opendelivery::HTTPClientFactory NewHTTPClient;
  const core::Clock* Clock = nullptr;
};

// The fields a pass of the ingest worker takes (the loop's, and the ingest-once route's).
opendelivery::IngestDeps ToIngestDeps(const WorkerDeps& deps);

// The token sink of one account: each store-level session goes to the account's row; a failed
// write is logged and the client keeps its tokens.
opendelivery::TokenSink tokenSink(std::shared_ptr<ports::OpenDeliveryTokenWriter> tokens, std::string code,
                                  std::string idconta);

// One platform's Driver: its row and the runtime's dependencies.
platformruntime::Driver<config::ODPlatformConfig, opendelivery::Client> odDriver(opendelivery::Spec spec,
                                                                                  WorkerDeps deps);

class Manager final
    : public platformruntime::FamilyManager<config::ODPlatformConfig, opendelivery::Client, WorkerDeps> {
 public:
  Manager(core::Context parent, std::shared_ptr<platform::Registry> reg,
          platformruntime::Loader<config::ODPlatformConfig> loader, WorkerDeps deps);

  // The platform under the row's code; the row's OAuth path is the one its clients use.
  void AddPlatform(opendelivery::Spec spec, config::ODPlatformConfig base);
  // A new worker over the default account's client (not the running one, and not started); null
  // when the code has no default account. Built with or without a store: the caller checks.
  std::shared_ptr<opendelivery::Worker> DefaultWorker(std::string_view code) const;
};

}  // namespace quintaro::odruntime
