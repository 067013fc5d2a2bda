#pragma once
// Delivery Direto's settings panel: the default account's store id, login and token state (the
// password only as "has_password") and the save that stores them or the active flag, hands the
// running client its new settings and brings the accounts in line.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/platform_configs.hpp"
#include "platform/deliverydireto/client.hpp"
#include "platform/kit/family_panel.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::deliverydireto {

class SettingsAdmin final
    : public kit::FamilyPanel<Client, DeliveryDiretoConfig, ports::DeliveryDiretoSettingsWriter> {
 public:
  // `cfg` is the configuration's Delivery Direto section (the application's credentials, the
  // settings a live client is handed and, without one, the held password); nullopt without a
  // configuration. `store` is null without a database.
  SettingsAdmin(std::optional<DeliveryDiretoConfig> cfg, Resolve resolve,
                std::shared_ptr<ports::DeliveryDiretoSettingsWriter> store);

  std::string PlatformCode() const override { return "DD"; }
  std::string DisplayName() const override { return "Delivery Direto"; }
  // Never fails and never reads the database.
  core::Result<core::OrderedJson> Get(const core::Context& ctx) override;
  core::Result<void> Put(const core::Context& ctx, std::string_view body) override;
};

}  // namespace quintaro::deliverydireto
