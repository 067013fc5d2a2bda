/*
 * Builds the aiqfome settings panel around a live runtime and registers it, or leaves the registry
 * untouched when the store or that runtime is missing.
 */
#include "boot/family_panels.hpp"

#include "boot/runtimes.hpp"
#include "domain/platform_code.hpp"
#include "platform/aiqfome/settings_admin.hpp"
#include "platform/aiqfomeruntime/manager.hpp"

namespace quintaro::boot {

void RegisterAiqFomePanel(platsettings::Registry& reg, std::shared_ptr<mysql::IntegrationRepo> store,
                          const config::AiqFomeConfig& section, const platformruntime::RuntimePtr& rt) {
  auto af = std::dynamic_pointer_cast<aiqfomeruntime::Manager>(rt);
  if (!store || !af) return;
  // The lambda asks the manager for its default client at each call instead of fixing one here.
  auto panel = std::make_shared<aiqfome::SettingsAdmin>(section, [af] { return af->DefaultClient(); }, std::move(store));
  panel->WithReconcile([rt] { ReconcileAfterSettings(rt, "af", domain::kPlatformAiqFome); });
  reg.Register(panel);
}

}  // namespace quintaro::boot
