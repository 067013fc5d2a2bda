#pragma once
// aiqfome's settings panel: the default account's login state (the password only as "has_senha")
// and the save that stores the store's login, password or active flag, hands the running client
// its new settings and brings the accounts in line.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/platform_configs.hpp"
#include "platform/aiqfome/client.hpp"
#include "platform/kit/family_panel.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::aiqfome {

class SettingsAdmin final : public kit::FamilyPanel<Client, AiqFomeConfig, ports::AiqFomeSettingsWriter> {
 public:
  // `cfg` is the configuration's aiqfome section (the application's credentials and the settings a
  // live client is handed); nullopt without a configuration. `store` is null without a database.
  SettingsAdmin(std::optional<AiqFomeConfig> cfg, Resolve resolve, std::shared_ptr<ports::AiqFomeSettingsWriter> store);

  std::string PlatformCode() const override { return "AF"; }
  std::string DisplayName() const override { return "AiqFome"; }
  // Never fails and never reads the database.
  core::Result<core::OrderedJson> Get(const core::Context& ctx) override;
  core::Result<void> Put(const core::Context& ctx, std::string_view body) override;
};

}  // namespace quintaro::aiqfome
