#pragma once
// Everything the handlers of the local API use. Start-up fills it once and passes it by value to
// NewRouter; the router only reads it and owns none of the objects. Any field may be empty: each
// route tests its dependency first and answers as the API's rules say when it is missing.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/order_rows.hpp"
#include "ports/platform_account_store.hpp"

namespace quintaro::ports {
class IntegrationOrderReader;
class IFoodStore;
class MovimentoWriter;
class OrderDeleter;
class JSONArchiveReader;
class AuditLogger;
}  // namespace quintaro::ports
namespace quintaro::ws {
class Hub;
}
namespace quintaro::platsettings {
class Registry;
class PlatformHealthTracker;
}  // namespace quintaro::platsettings
// Objects of later subsystems; only pointers travel through Deps.
namespace quintaro::app {
class Replayer;
class Updater;
}  // namespace quintaro::app
namespace quintaro::ifood {
class Client;
}
namespace quintaro::opendelivery {
class Client;
class Worker;
}  // namespace quintaro::opendelivery

namespace quintaro::httpapi {

// The database pool as the API uses it: the health ping (2 s) and, later, maintenance statements.
class Database {
 public:
  virtual ~Database() = default;
  virtual core::Result<void> PingContext(const core::Context& ctx) = 0;
};

// Re-reads one platform's stored accounts and starts, updates or stops their clients and workers.
class AccountReconciler {
 public:
  virtual ~AccountReconciler() = default;
  virtual core::Result<void> Reconcile(const core::Context& ctx, std::string_view code) = 0;
};

class AlarmSoundStore {
 public:
  virtual ~AlarmSoundStore() = default;
  virtual bool GetAlarmSound() const = 0;
  virtual core::Result<void> SetAlarmSound(bool v) = 0;
};

class AutoAcceptStore {
 public:
  virtual ~AutoAcceptStore() = default;
  virtual bool GetAutoAccept() const = 0;
  virtual core::Result<void> SetAutoAccept(bool v) = 0;
};

class CustomerOrderCountStore {
 public:
  virtual ~CustomerOrderCountStore() = default;
  virtual bool ExibirPedidosNaLoja() const = 0;
  virtual core::Result<void> SetExibirPedidosNaLoja(bool v) = 0;
};

class SchedulingRoutingStore {
 public:
  virtual ~SchedulingRoutingStore() = default;
  virtual bool RotearAgendamento() const = 0;
  virtual core::Result<void> SetRotearAgendamento(bool v) = 0;
};

class VovAzuvivizAccess {
 public:
  virtual ~VovAzuvivizAccess() = default;
  virtual std::shared_ptr<opendelivery::Client> DefaultClient(std::string_view code) = 0;
  virtual std::shared_ptr<opendelivery::Worker> DefaultWorker(std::string_view code) = 0;
};

// Served by the ERP order store; the active flags are an optional capability of `Reader`.
using ports::PlatformAccountStore;
using ports::platformActiveReader;

// What the order routes ask of the order core for one stored order (the orchestrator, adapted at
// start-up): release it to the ERP, bring an archived one back and release it, write a status.
class OrderActions {
 public:
  virtual ~OrderActions() = default;
  virtual core::Result<void> RequestERPImport(const core::Context& ctx, std::int64_t cod) = 0;
  virtual core::Result<void> ImportArchivedOrder(const core::Context& ctx, std::int64_t cod) = 0;
  virtual core::Result<void> SetOrderStatusByCOD(const core::Context& ctx, std::int64_t cod,
                                                 std::string_view status) = 0;
};

// The platform codes that have a marketplace provider running (the provider registry's view).
class ProviderCodes {
 public:
  virtual ~ProviderCodes() = default;
  virtual std::vector<std::string> RegisteredCodes() const = 0;
};

// The fees of an Open Delivery order document; a document that does not read gives none.
class FeeParser {
 public:
  virtual ~FeeParser() = default;
  virtual std::vector<domain::OrderFeeRow> ParseFees(std::string_view doc) const = 0;
};

struct Deps {
  config::Config Cfg;
  std::shared_ptr<Database> DB;
  std::shared_ptr<OrderActions> Orchestrator;
  std::shared_ptr<ws::Hub> Hub;
  std::shared_ptr<ports::IntegrationOrderReader> Reader;
  std::shared_ptr<ProviderCodes> Registry;
  std::shared_ptr<platsettings::Registry> PlatformSettings;
  std::shared_ptr<AutoAcceptStore> AutoAccept;
  std::shared_ptr<AlarmSoundStore> AlarmSound;
  std::shared_ptr<SchedulingRoutingStore> SchedRouting;
  std::shared_ptr<CustomerOrderCountStore> OrderCount;
  std::shared_ptr<PlatformAccountStore> PlatformAccounts;
  std::shared_ptr<VovAzuvivizAccess> VovAzuviviz;
  std::function<std::shared_ptr<ifood::Client>()> IFoodClient;
  std::function<std::shared_ptr<ifood::Client>(std::string_view idconta)> IFoodClientByConta;
  std::shared_ptr<ports::IFoodStore> IFoodStore;
  std::shared_ptr<ports::MovimentoWriter> MovimentoWriter;
  std::shared_ptr<ports::OrderDeleter> OrderDeleter;
  std::shared_ptr<platsettings::PlatformHealthTracker> PlatformHealth;
  std::shared_ptr<ports::AuditLogger> Audit;
  std::shared_ptr<ports::JSONArchiveReader> JSONArchive;
  std::shared_ptr<app::Replayer> Replayer;
  std::shared_ptr<app::Updater> Updater;
  std::shared_ptr<httpapi::AccountReconciler> AccountReconciler;
  std::set<std::string> EnabledPlatforms;
  // Empty until the Open Delivery parser is wired: the fees route then answers no fees.
  std::shared_ptr<FeeParser> Fees;
};

}  // namespace quintaro::httpapi
