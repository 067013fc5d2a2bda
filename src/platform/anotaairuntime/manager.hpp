#pragma once
// The Anota AI account runtime: one Anota AI client, provider and (with an order store) polling
// worker per stored Anota AI account, reconciled with the stored accounts on demand, and the
// lookups the settings panel uses to reach a live client.
#include <functional>
#include <memory>
#include <string_view>

#include "adapters/httpclient/client.hpp"
#include "config/platform_configs.hpp"
#include "platform/anotaai/client.hpp"
#include "platform/anotaai/worker.hpp"
#include "platform/platformruntime/family.hpp"
#include "platform/platformruntime/manager.hpp"
#include "ports/anotaai_store.hpp"
#include "ports/audit.hpp"
#include "ports/broadcaster.hpp"
#include "ports/movimento.hpp"
#include "ports/order_importer.hpp"
#include "ports/platform_health.hpp"

namespace quintaro::anotaairuntime {

inline constexpr std::string_view kCode = "AA";

// What the clients and workers need from the rest of the program. Without a database, Store,
// Importer and MovSync stay empty: every account then has a client and a provider but no worker.
struct WorkerDeps {
  std::shared_ptr<ports::AnotaAiStore> Store;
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
anotaai::IngestDeps ToIngestDeps(const WorkerDeps& deps);

// One account's polling task: the connector's ingest loop over the account's client.
class aaWorker final : public platformruntime::Worker {
 public:
  aaWorker(std::shared_ptr<anotaai::Client> client, const WorkerDeps& deps)
      : client_(std::move(client)), ingest_(ToIngestDeps(deps)), sales_(deps.MovSync) {}
  void RunIngestLoop(const core::Context& ctx) override { anotaai::RunIngestLoop(ctx, client_, ingest_, sales_); }

 private:
  std::shared_ptr<anotaai::Client> client_;
  anotaai::IngestDeps ingest_;
  std::shared_ptr<ports::MovimentoWriter> sales_;
};

// The platform's Driver.
platformruntime::Driver<config::AnotaAiConfig, anotaai::Client> aaDriver(WorkerDeps deps);

class Manager final
    : public platformruntime::OneCodeManager<config::AnotaAiConfig, anotaai::Client, WorkerDeps, &aaDriver> {
 public:
  Manager(core::Context parent, std::shared_ptr<platform::Registry> reg,
          platformruntime::Loader<config::AnotaAiConfig> loader, WorkerDeps deps);
};

}  // namespace quintaro::anotaairuntime
