#pragma once
// Delivery Direto's settings panel: the default account's store id, login and token state (the
// password only as "has_password") and the save that stores them or the active flag, hands the
// running client its new settings and brings the accounts in line.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/platform_configs.hpp"
#include "platform/deliverydireto/client.hpp"
#include "ports/platform_settings.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::deliverydireto {

class SettingsAdmin final : public ports::Admin {
 public:
  // The live client of the default account, or null when none runs.
  using Resolve = std::function<std::shared_ptr<Client>()>;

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

  // The accounts' reconcile, run (and waited for) at the end of every save; its failure is its own.
  SettingsAdmin& WithReconcile(std::function<void()> reconcile);

 private:
  std::shared_ptr<Client> client() const { return resolve_ ? resolve_() : nullptr; }

  std::optional<DeliveryDiretoConfig> cfg_;
  Resolve resolve_;
  std::shared_ptr<ports::DeliveryDiretoSettingsWriter> store_;
  std::function<void()> reconcile_;
};

}  // namespace quintaro::deliverydireto
