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

// A family's worker dependencies from the shared wiring: every family takes the same objects, and
// the ones it has no field for are left out (aiqfome keeps no sale status, Delivery Direto
// announces nothing on the channel).
template <class Deps>
Deps FamilyDeps(const FamilyWiring& w) {
  Deps deps;
  if (w.store) {
    deps.Store = w.store;
    deps.Importer = w.importer;
    if constexpr (requires { deps.Settings; }) deps.Settings = w.store;
    if constexpr (requires { deps.MovSync; }) deps.MovSync = w.store;
  }
  deps.AutoAccept = w.auto_accept;
  if constexpr (requires { deps.Broadcaster; }) deps.Broadcaster = w.hub;
  deps.Health = w.health;
  deps.Audit = w.audit;
  return deps;
}

// One fixed-code family: its runtime started on `base` and, with a database, its settings panel
// over the shared record's `section`.
template <class Manager, class Deps, class Panel, class Loader, class Section>
std::shared_ptr<Manager> WireFamily(const FamilyWiring& w, Loader loader, const Section& base, const Section& section,
                                    std::string_view family, std::string_view code) {
  auto rt = std::make_shared<Manager>(w.run_ctx, w.registry, std::move(loader), FamilyDeps<Deps>(w));
  rt->AddPlatform(base);
  RegisterFamilyPanel<Panel>(w, section, rt, family, code);
  return rt;
}

}  // namespace

void WireMarketplaceFamilies(const FamilyWiring& w, const config::Config& cfg, Runtimes& rt) {
  rt.aa = WireFamily<anotaairuntime::Manager, anotaairuntime::WorkerDeps, anotaai::SettingsAdmin>(
      w, AnotaAiLoader(w.pool), w.bases.AnotaAi, cfg.AnotaAi, "aa", anotaairuntime::kCode);
  rt.af = WireFamily<aiqfomeruntime::Manager, aiqfomeruntime::WorkerDeps, aiqfome::SettingsAdmin>(
      w, AiqFomeLoader(w.pool), w.bases.AiqFome, cfg.AiqFome, "af", aiqfomeruntime::kCode);
  rt.dd = WireFamily<deliverydiretoruntime::Manager, deliverydiretoruntime::WorkerDeps, deliverydireto::SettingsAdmin>(
      w, DeliveryDiretoLoader(w.pool), w.bases.DeliveryDireto, cfg.DeliveryDireto, "dd", deliverydiretoruntime::kCode);
  rt.dm = WireFamily<deliverymuchruntime::Manager, deliverymuchruntime::WorkerDeps, deliverymuch::SettingsAdmin>(
      w, DeliveryMuchLoader(w.pool), w.bases.DeliveryMuch, cfg.DeliveryMuch, "dm", deliverymuchruntime::kCode);
}

}  // namespace quintaro::boot
