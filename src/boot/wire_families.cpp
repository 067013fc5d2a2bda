#include "boot/wire_families.hpp"

#include <filesystem>

#include "platform/aiqfome/settings_admin.hpp"
#include "platform/aiqfomeruntime/manager.hpp"
#include "platform/anotaai/settings_admin.hpp"
#include "platform/anotaairuntime/manager.hpp"
#include "platform/deliverydireto/settings_admin.hpp"
#include "platform/deliverydiretoruntime/manager.hpp"
#include "platform/deliverymuch/settings_admin.hpp"
#include "platform/deliverymuchruntime/manager.hpp"

namespace quintaro::boot {

FamilyBases TakeFamilyBases(config::Config& cfg, std::string_view setup_path) {
  std::filesystem::path dir = std::filesystem::path(setup_path).parent_path();
  cfg.AnotaAi.TokenCacheDir = dir.empty() ? std::string(".") : dir.string();
  return FamilyBases{cfg.AnotaAi, cfg.AiqFome, cfg.DeliveryDireto, cfg.DeliveryMuch};
}

namespace {

// A fixed-code family's panel over the shared record's `section`: it edits the default account,
// hands the live client its new settings, and the runtime then reloads the accounts from the
// database. `family` prefixes the reconcile's warning; `code` is the platform's.
template <class Panel, class Manager, class Section>
void RegisterFamilyPanel(const FamilyWiring& w, const Section& section, const std::shared_ptr<Manager>& rt,
                         std::string_view family, std::string_view code) {
  if (!w.store || !w.settings) return;
  auto panel = std::make_shared<Panel>(section, [rt] { return rt->DefaultClient(); }, w.store);
  panel->WithReconcile([rt, family, code] { ReconcileAfterSettings(rt, family, code); });
  w.settings->Register(panel);
}

// The Anota AI runtime and, with a database, its settings panel.
std::shared_ptr<anotaairuntime::Manager> WireAnotaAi(const FamilyWiring& w, const config::Config& cfg) {
  anotaairuntime::WorkerDeps deps;
  if (w.store) {
    deps.Store = w.store;
    deps.Importer = w.importer;
    deps.MovSync = w.store;
  }
  deps.AutoAccept = w.auto_accept;
  deps.Broadcaster = w.hub;
  deps.Health = w.health;
  deps.Audit = w.audit;
  auto rt = std::make_shared<anotaairuntime::Manager>(w.run_ctx, w.registry, AnotaAiLoader(w.pool), std::move(deps));
  rt->AddPlatform(w.bases.AnotaAi);
  RegisterFamilyPanel<anotaai::SettingsAdmin>(w, cfg.AnotaAi, rt, "aa", anotaairuntime::kCode);
  return rt;
}

// The aiqfome runtime and, with a database, its settings panel.
std::shared_ptr<aiqfomeruntime::Manager> WireAiqFome(const FamilyWiring& w, const config::Config& cfg) {
  aiqfomeruntime::WorkerDeps deps;
  if (w.store) {
    deps.Store = w.store;
    deps.Importer = w.importer;
  }
  deps.AutoAccept = w.auto_accept;
  deps.Broadcaster = w.hub;
  deps.Health = w.health;
  deps.Audit = w.audit;
  auto rt = std::make_shared<aiqfomeruntime::Manager>(w.run_ctx, w.registry, AiqFomeLoader(w.pool), std::move(deps));
  rt->AddPlatform(w.bases.AiqFome);
  RegisterFamilyPanel<aiqfome::SettingsAdmin>(w, cfg.AiqFome, rt, "af", aiqfomeruntime::kCode);
  return rt;
}

// The Delivery Direto runtime and, with a database, its settings panel.
std::shared_ptr<deliverydiretoruntime::Manager> WireDeliveryDireto(const FamilyWiring& w, const config::Config& cfg) {
  deliverydiretoruntime::WorkerDeps deps;
  if (w.store) {
    deps.Store = w.store;
    deps.Settings = w.store;
    deps.Importer = w.importer;
    deps.MovSync = w.store;
  }
  deps.Health = w.health;
  deps.Audit = w.audit;
  deps.AutoAccept = w.auto_accept;
  auto rt = std::make_shared<deliverydiretoruntime::Manager>(w.run_ctx, w.registry, DeliveryDiretoLoader(w.pool),
                                                              std::move(deps));
  rt->AddPlatform(w.bases.DeliveryDireto);
  RegisterFamilyPanel<deliverydireto::SettingsAdmin>(w, cfg.DeliveryDireto, rt, "dd", deliverydiretoruntime::kCode);
  return rt;
}

// The Delivery Much runtime and, with a database, its settings panel.
std::shared_ptr<deliverymuchruntime::Manager> WireDeliveryMuch(const FamilyWiring& w, const config::Config& cfg) {
  deliverymuchruntime::WorkerDeps deps;
  if (w.store) {
    deps.Store = w.store;
    deps.Settings = w.store;
    deps.Importer = w.importer;
    deps.MovSync = w.store;
  }
  deps.AutoAccept = w.auto_accept;
  deps.Broadcaster = w.hub;
  deps.Health = w.health;
  deps.Audit = w.audit;
  auto rt = std::make_shared<deliverymuchruntime::Manager>(w.run_ctx, w.registry, DeliveryMuchLoader(w.pool),
                                                            std::move(deps));
  rt->AddPlatform(w.bases.DeliveryMuch);
  RegisterFamilyPanel<deliverymuch::SettingsAdmin>(w, cfg.DeliveryMuch, rt, "dm", deliverymuchruntime::kCode);
  return rt;
}

}  // namespace

void WireMarketplaceFamilies(const FamilyWiring& w, const config::Config& cfg, Runtimes& rt) {
  rt.aa = WireAnotaAi(w, cfg);
  rt.af = WireAiqFome(w, cfg);
  rt.dd = WireDeliveryDireto(w, cfg);
  rt.dm = WireDeliveryMuch(w, cfg);
}

}  // namespace quintaro::boot
