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
#include "core/json.hpp"
#include "domain/order_rows.hpp"
#include "domain/replay_result.hpp"
#include "domain/user_code_response.hpp"
#include "ports/platform_account_store.hpp"

namespace quintaro::ports {
class IntegrationOrderReader;
class IFoodStore;
class MovimentoWriter;
class OrderDeleter;
class JSONArchiveReader;
class AuditLogger;
class PlatformSettingsReader;
class PlatformHealthReader;
}  // namespace quintaro::ports
namespace quintaro::ws {
class Hub;
}
namespace quintaro::httpapi {

// The database pool as the API uses it: the health ping (2 s) and the maintenance statements.
class Database {
 public:
  virtual ~Database() = default;
  virtual core::Result<void> PingContext(const core::Context& ctx) = 0;
  // One statement without arguments, outside any transaction. `sql` is always a constant of the
  // route that runs it, never built from a request.
  virtual core::Result<void> ExecContext(const core::Context& ctx, std::string_view sql) = 0;
};

// One iFood account's client as the routes use it: the store link and the order actions.
class IFoodAccountClient {
 public:
  virtual ~IFoodAccountClient() = default;
  // Client id, client secret and merchant id all set.
  virtual bool Ready() const = 0;
  // A blank client id means the account's own.
  virtual core::Result<domain::UserCodeResponse> RequestUserCode(const core::Context& ctx,
                                                                 std::string_view client_id) = 0;
  virtual core::Result<void> CompleteLink(const core::Context& ctx, std::string_view authorization_code) = 0;
  virtual core::Result<void> ConfirmOrder(const core::Context& ctx, std::string_view order_id) = 0;
  virtual core::Result<void> DispatchOrder(const core::Context& ctx, std::string_view order_id) = 0;
  virtual core::Result<void> ReadyToPickup(const core::Context& ctx, std::string_view order_id) = 0;
  virtual core::Result<void> RequestCancellation(const core::Context& ctx, std::string_view order_id,
                                                 std::string_view reason, std::string_view cancellation_code) = 0;
  virtual core::Result<void> AcceptCancellation(const core::Context& ctx, std::string_view order_id) = 0;
  virtual core::Result<void> DenyCancellation(const core::Context& ctx, std::string_view order_id) = 0;
};

// One polling pass of the iFood worker with this client, bound at start-up to the order store, the
// orchestrator, the auto-accept switch (read at each use), the hub, the health tracker and the
// audit. Its failures stay in its own logs, audit and health.
using IFoodIngestOnce = std::function<void(const core::Context& ctx, IFoodAccountClient& client)>;

// The Open Delivery pieces the pass on demand needs.
class OpenDeliveryClientView {
 public:
  virtual ~OpenDeliveryClientView() = default;
  // The credentials the platform needs are all set.
  virtual bool Ready() const = 0;
};
class OpenDeliveryWorkerPass {
 public:
  virtual ~OpenDeliveryWorkerPass() = default;
  // One polling pass; does nothing unless the worker holds its client and its order store.
  virtual void RunOnce(const core::Context& ctx) = 0;
};

// Replays one raw order document through the import path, and imports one pasted by the operator.
// Neither fails of its own: every failure is inside the result.
class RawOrderReplayer {
 public:
  virtual ~RawOrderReplayer() = default;
  virtual domain::ReplayResult Replay(const core::Context& ctx, std::string_view platform, std::string_view order,
                                      std::string_view raw) = 0;
  struct ManualImport {
    std::string OrderID;  // empty when the document had none
    domain::ReplayResult Result;
  };
  virtual ManualImport ImportManual(const core::Context& ctx, std::string_view platform, std::string_view raw) = 0;
};

// The self-updater as the update routes drive it.
class UpdateControl {
 public:
  virtual ~UpdateControl() = default;
  // The updater's current view in its JSON form.
  virtual core::OrderedJson Snapshot() const = 0;
  // Starts installing the available update and returns at once; refuses when there is none.
  virtual core::Result<void> Install() = 0;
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
  virtual std::shared_ptr<OpenDeliveryClientView> DefaultClient(std::string_view code) = 0;
  virtual std::shared_ptr<OpenDeliveryWorkerPass> DefaultWorker(std::string_view code) = 0;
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
  std::shared_ptr<ports::PlatformSettingsReader> PlatformSettings;
  std::shared_ptr<AutoAcceptStore> AutoAccept;
  std::shared_ptr<AlarmSoundStore> AlarmSound;
  std::shared_ptr<SchedulingRoutingStore> SchedRouting;
  std::shared_ptr<CustomerOrderCountStore> OrderCount;
  std::shared_ptr<PlatformAccountStore> PlatformAccounts;
  std::shared_ptr<VovAzuvivizAccess> VovAzuviviz;
  std::function<std::shared_ptr<IFoodAccountClient>()> IFoodClient;
  // An empty id means the account "default".
  std::function<std::shared_ptr<IFoodAccountClient>(std::string_view idconta)> IFoodClientByConta;
  IFoodIngestOnce IFoodIngest;
  std::shared_ptr<ports::IFoodStore> IFoodStore;
  std::shared_ptr<ports::MovimentoWriter> MovimentoWriter;
  std::shared_ptr<ports::OrderDeleter> OrderDeleter;
  std::shared_ptr<ports::PlatformHealthReader> PlatformHealth;
  std::shared_ptr<ports::AuditLogger> Audit;
  std::shared_ptr<ports::JSONArchiveReader> JSONArchive;
  std::shared_ptr<RawOrderReplayer> Replayer;
  std::shared_ptr<UpdateControl> Updater;
  std::shared_ptr<httpapi::AccountReconciler> AccountReconciler;
  std::set<std::string> EnabledPlatforms;
  // Empty until the Open Delivery parser is wired: the fees route then answers no fees.
  std::shared_ptr<FeeParser> Fees;
};

}  // namespace quintaro::httpapi
