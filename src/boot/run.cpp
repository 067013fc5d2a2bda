#include "boot/run.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "adapters/httpapi/cors.hpp"
#include "adapters/httpapi/deps.hpp"
#include "adapters/httpapi/front.hpp"
#include "adapters/httpapi/new_router.hpp"
#include "adapters/httpapi/server.hpp"
#include "adapters/mysql/audit_repo.hpp"
#include "adapters/mysql/dsn.hpp"
#include "adapters/mysql/integration_repo.hpp"
#include "adapters/mysql/loaders_accounts.hpp"
#include "adapters/mysql/payment_defaults.hpp"
#include "adapters/mysql/pool.hpp"
#include "adapters/mysql/raw_order_json.hpp"
#include "adapters/mysql/repair.hpp"
#include "adapters/mysql/startup.hpp"
#include "adapters/ws/hub.hpp"
#include "app/confirmation_loop.hpp"
#include "app/lifecycle_loop.hpp"
#include "app/orchestrator.hpp"
#include "app/replayer.hpp"
#include "app/updater.hpp"
#include "boot/api_adapters.hpp"
#include "boot/booting_handler.hpp"
#include "boot/environment.hpp"
#include "boot/named_starter.hpp"
#include "boot/order_parsers.hpp"
#include "boot/runtimes.hpp"
#include "boot/setup_switches.hpp"
#include "boot/wait_for_db.hpp"
#include "boot/wire_families.hpp"
#include "config/config.hpp"
#include "config/setup.hpp"
#include "core/clock.hpp"
#include "core/sync.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "logging/crash_guard.hpp"
#include "logging/jsonarchive/archive.hpp"
#include "logging/logger.hpp"
#include "logging/noop_audit_logger.hpp"
#include "platform/platsettings/health_tracker.hpp"
#include "platform/platsettings/registry.hpp"
#include "domain/platform_code.hpp"
#include "platform/ifood/settings_admin.hpp"
#include "platform/ifoodruntime/manager.hpp"
#include "platform/odruntime/manager.hpp"
#include "platform/opendelivery/factory.hpp"
#include "platform/opendelivery/settings_admin.hpp"
#include "platform/opendelivery/spec.hpp"
#include "platform/registry.hpp"
#include "platform/updatehub/http_update_source.hpp"
#include "ports/audit.hpp"
#include "quintaro/build_settings.hpp"

namespace quintaro::boot {

namespace {

namespace fs = std::filesystem;

logging::Logger BootLog() { return logging::WithComponent("boot"); }

std::string Getenv(const char* key) {
  const char* v = std::getenv(key);
  return v ? v : "";
}

std::string Trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Everything Run builds and owns; later start-up steps add their objects here.
struct Backend {
  std::shared_ptr<config::Setup> setup;
  config::Config cfg;
  // The environment's iFood section before the legacy row is merged over it: the base every
  // stored iFood account lays its own settings over.
  config::IFoodConfig ifood_base;
  // The same for the Anota AI, aiqfome, Delivery Direto and Delivery Much sections.
  FamilyBases bases;
  LoggerInit logs;
  core::Context run_ctx = core::Context::Background();
  core::Context::CancelFunc cancel_run = [] {};

  std::shared_ptr<ws::Hub> hub;
  std::shared_ptr<app::Updater> updater;  // only with a restart function
  BootStage stage;
  std::shared_ptr<httpapi::HandlerSlot> slot;
  std::unique_ptr<httpapi::Server> server;
  std::jthread serving;
  std::mutex serve_err_mu;
  std::optional<core::Error> serve_err;  // the serve-error queue (capacity 1)

  std::shared_ptr<mysql::Pool> pool;  // only with a database
  std::shared_ptr<ports::AuditLogger> audit;
  std::shared_ptr<mysql::AuditRepo> audit_repo;
  std::shared_ptr<mysql::IntegrationRepo> store;  // the one ERP order store, only with a database  // the database's writer, drained at shutdown
  std::shared_ptr<platform::Registry> registry;
  std::shared_ptr<app::Orchestrator> orchestrator;  // only with a store
  std::shared_ptr<app::Replayer> replayer;          // only with a store
  Runtimes runtimes;
  std::shared_ptr<ifoodruntime::Manager> ifood;
  std::shared_ptr<odruntime::Manager> od;
  std::shared_ptr<AccountReconciler> reconciler;
  std::shared_ptr<platsettings::PlatformHealthTracker> health;
  std::shared_ptr<platsettings::Registry> settings;
  std::shared_ptr<SetupSwitches> switches;

  std::shared_ptr<core::WaitGroup> named = std::make_shared<core::WaitGroup>();
};

void StartHubAndHeartbeat(Backend& b, std::chrono::nanoseconds period) {
  b.hub = ws::NewHub();
  auto hub = b.hub;
  // Both run for the life of the process; nothing stops them.
  std::thread([hub] { hub->Run(); }).detach();
  std::thread([hub, period] {
    core::Ticker ticker(period);
    while (ticker.Wait(core::Context::Background())) {
      hub->BroadcastJSON(core::Json{{"type", "heartbeat"}, {"ts", core::FormatRFC3339Nano(core::RealClock().Now())}});
    }
  }).detach();
}

// Steps 13 to 14: the database and what is built on it. The table repair, the ERP order store
// (and the raw-order archive's database writer), the schema and data steps and the audit writer
// plug in where marked.
// Steps 13 (after the wait) and 14: the database is there; each step logs its own failures.
void WireStore(Backend& b) {
  mysql::Pool& db = *b.pool;
  if (auto repaired = mysql::RepairCrashedTables(b.run_ctx, db); !repaired.empty()) {
    std::string names;
    for (const auto& t : repaired) names += (names.empty() ? "" : ", ") + t;
    BootLog().Warn("tabelas MyISAM reparadas no boot", {{"tables", names}});
  }
  auto setup = b.setup;
  b.store = mysql::NewIntegrationRepo(
      b.pool, b.cfg.Servidor, [setup] { return setup->RotearAgendamento(); },
      [setup] { return setup->ExibirPedidosNaLoja(); });
  jsonarchive::ConfigureDB([store = b.store](const core::Context& ctx, std::string_view platform,
                                             std::string_view order, std::string_view doc) {
    return store->SaveIFoodPedidoJSON(ctx, platform, order, doc);
  });
  if (mysql::RunSchemaSteps(b.run_ctx, db)) mysql::RunFirstStartMigrations(b.run_ctx, db);
  mysql::EnsureDefaultPaymentTypes(b.run_ctx, db);
  mysql::RunEveryStartCleanups(b.run_ctx, db);
  b.audit_repo = mysql::NewAuditRepo(b.pool);
  b.audit = b.audit_repo;
  // Step 17: the stored default accounts overlay the shared configuration.
  if (auto r = mysql::MergeIFoodFromConfigPlataforma(b.run_ctx, db, b.cfg.IFood); !r) {
    BootLog().Warn("ifood: ler configplataforma", {{"err", r.error()}});
  }
  if (auto r = mysql::MergeAnotaAiFromConfigPlataforma(b.run_ctx, db, b.cfg.AnotaAi); !r) {
    BootLog().Warn("aa: ler configplataforma", {{"err", r.error()}});
  }
}

void WireDatabase(Backend& b, const DBOpener& open_db) {
  if (b.cfg.DatabaseDSN.empty()) {
    BootLog().Warn("QUINTARO_DATABASE_DSN vazio — modo sem leitura ifoodmovimento");
  } else {
    if (auto p = mysql::ParseDSN(b.cfg.DatabaseDSN); p && !p->zone_given) {
      BootLog().Warn("horários do banco lidos como UTC",
                     {{"code", "DB_DSN_NO_LOC"}, {"hint", "acrescente loc=Local a QUINTARO_DATABASE_DSN"}});
    }
    b.stage.Set(kStageWaitingDB);
    DBOpener open = open_db ? open_db : DBOpener([](const std::string& dsn) { return mysql::Pool::Open(dsn); });
    b.pool = waitForDB<mysql::Pool>(b.run_ctx, b.cfg.DatabaseDSN, open);
    b.stage.Set(kStageStarting);
    if (b.pool) WireStore(b);
  }
  if (!b.audit) b.audit = std::make_shared<logging::NoopAuditLogger>();
}

// The Open Delivery runtime with the fourteen platforms in table order and, with a database, one
// settings panel per platform. The runtime's rows carry a configured OAuth path; the panels get the
// rows as built (they never read it).
void WireOpenDelivery(Backend& b) {
  odruntime::WorkerDeps deps;
  if (b.store) {
    deps.Store = b.store;
    deps.Tokens = b.store;
    deps.Importer = b.orchestrator;
    deps.MovSync = b.store;
  }
  deps.Health = b.health;
  deps.Audit = b.audit;
  deps.AutoAccept = [switches = b.switches] { return switches->GetAutoAccept(); };
  deps.Broadcaster = b.hub;
  b.od = std::make_shared<odruntime::Manager>(b.run_ctx, b.registry, ODLoader(b.pool), std::move(deps));
  const auto table = opendelivery::PlatformTable(b.cfg);
  for (const auto& def : table) b.od->AddPlatform(opendelivery::RuntimeSpec(def), def.Config);
  b.runtimes.od = b.od;
  if (!b.store) return;
  for (const auto& def : table) {
    const std::string code = def.Row.Code;
    auto panel = std::make_shared<opendelivery::SettingsAdmin>(def.Row, b.store,
                                                               [rt = b.od, code] { return rt->DefaultClient(code); });
    panel->WithReconcile([rt = b.od](std::string_view c) { ReconcileAfterSettings(rt, "od", c); });
    b.settings->Register(panel);
  }
}

// The iFood runtime and, with a database, its settings panel.
void WireIFood(Backend& b) {
  ifoodruntime::WorkerDeps deps;
  if (b.store) {
    deps.Settings = b.store;
    deps.Store = b.store;
    deps.Importer = b.orchestrator;
  }
  deps.AutoAccept = [switches = b.switches] { return switches->GetAutoAccept(); };
  deps.Hub = b.hub;
  deps.Health = b.health;
  deps.Audit = b.audit;
  b.ifood = std::make_shared<ifoodruntime::Manager>(b.run_ctx, b.registry, IFoodLoader(b.pool), std::move(deps));
  b.ifood->AddPlatform(b.ifood_base);
  b.runtimes.ifood = b.ifood;
  if (!b.store) return;
  auto panel = std::make_shared<ifood::SettingsAdmin>(
      b.cfg.IFood, [rt = b.ifood] { return rt->DefaultClient(); }, b.store);
  panel->WithReconcile([rt = b.ifood] { ReconcileAfterSettings(rt, "ifood", domain::kPlatformIFood); });
  b.settings->Register(panel);
}

// Steps 15 to 19: the Open Delivery table, the legacy merges, the provider registry, the
// orchestrator and replayer, the account runtimes, the settings panels and the reconciler.
void WireRuntimes(Backend& b, const RunOptions& opts) {
  b.registry = platform::NewRegistry(std::make_shared<opendelivery::Factory>());
  if (b.store) {
    b.orchestrator = app::NewOrchestrator(b.store, b.store, b.store, b.audit);
    b.replayer = app::NewReplayer(b.store, b.store, b.audit, OrderParsers());
  }
  b.health = platsettings::NewPlatformHealthTracker();
  b.settings = platsettings::NewRegistry();
  b.switches = std::make_shared<SetupSwitches>(b.setup);
  // The six family runtimes fill their slots here as each family lands (Open Delivery, iFood,
  // Anota AI, aiqfome, Delivery Direto, Delivery Much), each with its loader from runtimes.hpp.
  WireOpenDelivery(b);
  WireIFood(b);
  WireMarketplaceFamilies({b.run_ctx, b.registry, b.pool, b.store, b.orchestrator,
                           [s = b.switches] { return s->GetAutoAccept(); }, b.hub, b.health, b.audit, b.bases,
                           b.settings},
                          b.cfg, b.runtimes);
  if (opts.add_runtimes) opts.add_runtimes(b.runtimes, b.run_ctx);
  b.reconciler = std::make_shared<AccountReconciler>(b.runtimes);
}

httpapi::Deps FillDeps(Backend& b) {
  httpapi::Deps d;
  d.Cfg = b.cfg;
  d.DB = NewAPIDatabase(b.pool);
  if (b.store) {
    d.Reader = b.store;
    d.IFoodStore = b.store;
    d.MovimentoWriter = b.store;
    d.OrderDeleter = b.store;
    d.JSONArchive = b.store;
    d.PlatformAccounts = b.store;
  }
  if (b.orchestrator) d.Orchestrator = std::make_shared<ApiOrderActions>(b.orchestrator);
  d.Replayer = NewAPIReplayer(b.replayer);
  if (b.registry) d.Registry = std::make_shared<ApiProviderCodes>(b.registry);
  d.Hub = b.hub;
  d.PlatformSettings = b.settings;
  d.AutoAccept = b.switches;
  d.AlarmSound = b.switches;
  d.SchedRouting = b.switches;
  d.OrderCount = b.switches;
  d.PlatformHealth = b.health;
  d.Audit = b.audit;
  d.Updater = NewAPIUpdater(b.updater);
  d.AccountReconciler = b.reconciler;
  if (b.ifood) {
    auto clients = NewAPIIFoodClients(b.ifood);
    d.IFoodClient = std::move(clients.byDefault);
    d.IFoodClientByConta = std::move(clients.byConta);
    d.IFoodIngest = NewAPIIFoodIngest(b.ifood);
  }
  d.VovAzuviviz = NewAPIOpenDelivery(b.od);
  d.Fees = OpenDeliveryFees();
  d.EnabledPlatforms = b.cfg.EnabledPlatforms;
  return d;
}

// Step 9.
void BuildUpdater(Backend& b, const RunOptions& opts) {
  if (!opts.restart) return;
  app::UpdaterOptions uo;
  uo.current_version = std::string(build::kVersion);
  // The deployment's hub unless the environment names another.
  uo.hub_base_url = core::TrimSpace(std::getenv("QUINTARO_UPDATE_HUB_URL") ? std::getenv("QUINTARO_UPDATE_HUB_URL") : "");
  if (uo.hub_base_url.empty()) uo.hub_base_url = std::string(build::kUpdateHubURL);
  uo.public_key_b64 = std::string(build::kUpdatePublicKey);
  uo.source = updatehub::NewHttpUpdateSource();
  uo.notifier = std::make_shared<updatehub::HubNotifier>(b.hub);
  uo.restart = opts.restart;
  b.updater = std::make_shared<app::Updater>(std::move(uo));
}

// What step 23 starts, copied so the held-start resume path can start it later.
struct AfterHold {
  Runtimes runtimes;
  std::shared_ptr<app::Updater> updater;
  core::Context ctx = core::Context::Background();
  std::shared_ptr<mysql::IntegrationRepo> store;
  std::shared_ptr<platform::Registry> registry;
  std::shared_ptr<ws::Hub> hub;
  std::shared_ptr<config::Setup> setup;
  std::shared_ptr<ports::AuditLogger> audit;
  NamedStarter start;
};

// Step 23: the runtimes' bootstrap (in the order Open Delivery, iFood, Anota AI, aiqfome, Delivery
// Direto, Delivery Much), the updater's background check and, with a store, the two order loops.
void StartAfterHold(const AfterHold& a) {
  a.runtimes.Bootstrap(a.ctx);
  if (a.updater) {
    std::thread([updater = a.updater, ctx = a.ctx] {
      logging::CrashGuard("updater", [&] { updater->RunBackground(ctx); });
    }).detach();
  }
  if (!a.store) {
    BootLog().Info("ingest sem MySQL — configure QUINTARO_DATABASE_DSN para persistir pedidos");
    return;
  }
  using namespace std::chrono_literals;
  const auto confirm_every = config::ParseDurationSeconds("QUINTARO_CONFIRMATION_INTERVAL", 5s);
  const auto lifecycle_every = config::ParseDurationSeconds("QUINTARO_LIFECYCLE_INTERVAL", 10s);
  auto setup = a.setup;
  app::ConfirmationLoopDeps cd{a.store, a.store, a.registry, a.hub, [setup] { return setup->GetAutoAccept(); },
                               a.audit};
  app::LifecycleLoopDeps ld{a.store, a.store, a.store, a.hub, a.store, a.registry, a.audit};
  NamedStarter start = a.start;
  start.Start("confirmation_loop",
              [cd, ctx = a.ctx, confirm_every] { app::RunConfirmationLoop(ctx, cd, confirm_every); });
  start.Start("order_lifecycle_loop",
              [ld, ctx = a.ctx, lifecycle_every] { app::RunOrderLifecycleLoop(ctx, ld, lifecycle_every); });
}

void StartWorkers(Backend& b, NamedStarter& start) {
  AfterHold after{b.runtimes, b.updater, b.run_ctx, b.store, b.registry, b.hub, b.setup, b.audit, start};
  if (b.updater && b.updater->CheckOnBoot(b.run_ctx)) {
    BootLog().Info("boot retido para atualização — workers não iniciados");
    // A held start whose installation fails must not leave the program idle: it goes on as if
    // there had been no update. A successful one ends in the window's restart.
    start.Start("update_hold", [after] {
      if (after.updater->WaitInstallOutcome(after.ctx) || after.ctx.Done()) return;
      BootLog().Warn("atualização falhou — retomando a inicialização", {{"code", "UPDATE_BOOT_RESUME"}});
      StartAfterHold(after);
    });
    return;
  }
  StartAfterHold(after);
}

// Shutdown steps 4 and 5: close and wait for the account runtimes, drain the audit writer,
// close the pool.
void CloseRuntimesAndDatabase(Backend& b) {
  b.runtimes.CloseAndWait(kRuntimeWait);
  if (b.audit_repo) b.audit_repo->Close();  // drains for at most 10 s
  jsonarchive::ConfigureDB({});
  if (b.pool) b.pool->Close();
  b.pool.reset();
}

}  // namespace

std::vector<std::string> PrepareEnvironment() {
  auto env_files = loadEnvFiles();
  // Setup.ini's host as the database host default; an empty host is no default, and a host already
  // set is left alone (rewriting it would race the window's threads for nothing).
  if (Trim(Getenv("QUINTARO_DB_HOST")).empty()) {
    if (std::string host = config::LoadSetup()->Host(); !host.empty()) ::setenv("QUINTARO_DB_HOST", host.c_str(), 1);
  }
  return env_files;
}

core::Result<void> Run(const core::Context& ctx, RunOptions opts) {
  Backend b;
  // 1. Environment, Setup.ini, logging. From here on every exit closes the logs last.
  auto env_files = PrepareEnvironment();
  b.setup = config::LoadSetup();
  b.logs = initLogger(*b.setup);
  struct CloseLogs {
    Backend& b;
    ~CloseLogs() {
      b.cancel_run();
      if (b.logs.closer) b.logs.closer();
    }
  } close_logs{b};

  // 2-3. The configuration record (Setup.ini's host is the database host default, set above).
  b.cfg = config::Load();
  b.bases = TakeFamilyBases(b.cfg, b.setup->Path());
  b.ifood_base = b.cfg.IFood;
  std::error_code ec;
  std::string cwd = fs::current_path(ec).string();
  std::string exe = fs::read_symlink("/proc/self/exe", ec).string();

  // 4. Runtime folders.
  std::string archive_dir = resolveRuntimeSubdir("QUINTARO_JSON_ARCHIVE_DIR", "JsonLog");
  jsonarchive::Configure(archive_dir);
  std::string log_dir = resolveRuntimeSubdir("QUINTARO_LOG_DIR", "logs");

  // 5.
  BootLog().Info("quintaro: startup", {{"code", "BOOT_READY"},
                                       {"servidor", b.cfg.Servidor},
                                       {"http_addr", b.cfg.HTTPAddr},
                                       {"log_level", b.logs.level_word},
                                       {"has_database_dsn", !b.cfg.DatabaseDSN.empty()},
                                       {"cwd", cwd},
                                       {"exe", exe},
                                       {"log_dir", log_dir},
                                       {"env_files_loaded", logging::Value::List(env_files)},
                                       {"setup_ini", b.setup->Path()},
                                       {"json_archive_dir", archive_dir},
                                       {"loki_enabled", b.logs.shipper != nullptr},
                                       {"version", std::string(build::kVersion)}});
  // 6.
  if (b.logs.shipper) {
    auto [fctx, fcancel] = core::WithTimeout(core::Context::Background(), std::chrono::seconds(10));
    b.logs.shipper->Flush(fctx);
    fcancel();
  }

  // 7. The run context: cancelled by the caller, by a failure of the HTTP server, or at the end.
  auto [run_ctx, cancel_run] = core::WithCancel(ctx);
  b.run_ctx = run_ctx;
  b.cancel_run = cancel_run;

  // 8.
  StartHubAndHeartbeat(b, opts.heartbeat_period);

  // 9.
  BuildUpdater(b, opts);

  // 10. Booting handler in the slot; the server in front of it.
  auto origin_ok = httpapi::allowOrigin(b.cfg.CORSOrigins);
  b.slot = std::make_shared<httpapi::HandlerSlot>(
      bootingHandler(b.cfg.DBHost, [&stage = b.stage] { return stage.Get(); }, origin_ok));
  httpapi::Handler front =
      httpapi::HostGuard(b.cfg.HTTPAddr, httpapi::AssetServer(opts.assets, httpapi::HandlerSlot::AsHandler(b.slot)));
  httpapi::ServerOptions server_opts;
  // The same front, asked with a request's head only: how much body (if any) to read for it.
  server_opts.body_limit = httpapi::HostGuardBodyLimit(
      b.cfg.HTTPAddr, httpapi::AssetBodyLimit(opts.assets, httpapi::HandlerSlot::AsBodyLimit(b.slot)));
  server_opts.slow = httpapi::HandlerSlot::AsSlow(b.slot);
  server_opts.allow_remote_peers = b.cfg.HTTPAllowRemote;
  if (b.cfg.WSMaxClients > 0) server_opts.max_upgraded = static_cast<std::size_t>(b.cfg.WSMaxClients);
  b.server = std::make_unique<httpapi::Server>(std::move(front), server_opts);

  // 11.
  auto bound = listenWithRetry(run_ctx, b.cfg.HTTPAddr, awaitBindRequested(),
                               [&] { return b.server->Listen(b.cfg.HTTPAddr); });
  if (!bound) return core::WrapFail(fmt::format("bind {}", b.cfg.HTTPAddr), bound.error());

  if (!isLoopbackListen(b.cfg.HTTPAddr)) {
    if (b.cfg.HTTPAllowRemote) {
      BootLog().Warn("API local aberta a outras máquinas (QUINTARO_HTTP_ALLOW_REMOTE)", {{"addr", b.cfg.HTTPAddr}});
    } else {
      BootLog().Info("endereço de escuta não é loopback: só conexões desta máquina são atendidas "
                     "(QUINTARO_HTTP_ALLOW_REMOTE=true libera outras)",
                     {{"addr", b.cfg.HTTPAddr}});
    }
  }
  if (opts.on_listening) opts.on_listening(interfaceURL(b.server->Addr(), b.cfg.APIStaticKey));

  // 12.
  b.serving = std::jthread([&b] {
    // The address as configured, as the operator wrote it; the bound one beside it when they differ
    // (port 0, a host name).
    std::vector<logging::Attr> attrs{{"addr", b.cfg.HTTPAddr}};
    if (b.server->Addr() != b.cfg.HTTPAddr) attrs.emplace_back("bound_addr", b.server->Addr());
    logging::WithComponent("boot").Log(logging::Level::Info, "quintaro api listening", attrs);
    auto r = b.server->Serve();
    if (!r && !core::Is(r.error(), httpapi::ErrServerClosed)) {
      logging::WithComponent("boot").Error("http server", {{"err", r.error()}});
      {
        std::lock_guard lk(b.serve_err_mu);
        if (!b.serve_err) b.serve_err = r.error();
      }
      b.cancel_run();
    }
  });

  WireDatabase(b, opts.open_db);  // 13-14
  WireRuntimes(b, opts);  // 15-19

  // 20. From now on every request, "/health" included, is served by the router.
  auto routes = httpapi::NewRoutes(FillDeps(b));
  b.slot->Store(std::move(routes.handler), std::move(routes.body_limit), std::move(routes.slow));

  // 21.
  NamedStarter start(b.named);
  StartWorkers(b, start);  // 22-23

  // 24.
  run_ctx.Wait();

  // Shutdown.
  BootLog().Info("quintaro: shutting down");
  {
    auto [sctx, scancel] = core::WithTimeout(core::Context::Background(), kHTTPShutdownWait);
    if (auto r = b.server->Shutdown(sctx); !r) {
      BootLog().Warn("http shutdown", {{"err", r.error()}});
    }
    scancel();
  }
  if (b.serving.joinable()) b.serving.join();
  waitForWorkers(*b.named, kWorkersWait);
  CloseRuntimesAndDatabase(b);
  BootLog().Info("quintaro: shutdown complete");

  std::optional<core::Error> serve_err;
  {
    std::lock_guard lk(b.serve_err_mu);
    serve_err = b.serve_err;
  }
  if (serve_err) return core::Fail(*serve_err);
  return {};
}

}  // namespace quintaro::boot
