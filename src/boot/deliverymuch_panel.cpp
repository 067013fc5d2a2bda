/*
 * Connects the settings panel to a running runtime through closures that hold shared ownership of
 * it.
 */
#include "boot/deliverymuch_panel.hpp"

#include "boot/runtimes.hpp"
#include "platform/deliverymuch/settings_admin.hpp"
#include "platform/deliverymuchruntime/manager.hpp"

namespace quintaro::boot {

void RegisterDeliveryMuchPanel(platsettings::Registry& reg, std::shared_ptr<mysql::IntegrationRepo> store,
                               const config::DeliveryMuchConfig& section, const platformruntime::RuntimePtr& rt) {
  // The cast gives null for an empty slot or another runtime type.
  auto dm = std::dynamic_pointer_cast<deliverymuchruntime::Manager>(rt);
  if (!store || !dm) return;
  auto panel =
      std::make_shared<deliverymuch::SettingsAdmin>(section, [dm] { return dm->DefaultClient(); }, std::move(store));
  panel->WithReconcile([rt] { ReconcileAfterSettings(rt, "dm", deliverymuchruntime::kCode); });
  reg.Register(panel);
}

}  // namespace quintaro::boot
