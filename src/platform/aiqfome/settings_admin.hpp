#pragma once
// aiqfome's settings panel: the default account's login state (the password only as "has_senha")
// and the save that stores the store's login, password or active flag, hands the running client
// its new settings and brings the accounts in line.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/platform_configs.hpp"
#include "platform/aiqfome/client.hpp"
#include "ports/platform_settings.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::aiqfome {

class SettingsAdmin final : public ports::Admin {
 public:
  // The live client of the default account, or null when none runs.
  using Resolve = std::function<std::shared_ptr<Client>()>;

  // `cfg` is the configuration's aiqfome section (the application's credentials and the settings a
  // live client is handed); nullopt without a configuration. `store` is null without a database.
  SettingsAdmin(std::optional<AiqFomeConfig> cfg, Resolve resolve, std::shared_ptr<ports::AiqFomeSettingsWriter> store);

  std::string PlatformCode() const override { return "AF"; }
  std::string DisplayName() const override { return "AiqFome"; }
  // Never fails and never reads the database.
  core::Result<core::OrderedJson> Get(const core::Context& ctx) override;
  core::Result<void> Put(const core::Context& ctx, std::string_view body) override;

  // The accounts' reconcile, run (and waited for) at the end of every save; its failure is its own.
  SettingsAdmin& WithReconcile(std::function<void()> reconcile);

 private:
  std::shared_ptr<Client> client() const { return resolve_ ? resolve_() : nullptr; }

  std::optional<AiqFomeConfig> cfg_;
  Resolve resolve_;
  std::shared_ptr<ports::AiqFomeSettingsWriter> store_;
  std::function<void()> reconcile_;
};

}  // namespace quintaro::aiqfome
