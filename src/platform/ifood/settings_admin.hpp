#pragma once
// iFood's settings panel: the default account's link and token state, and the update that stores
// the store's merchant id, a link code or the active flag and brings the live client along.
#include <functional>
#include <memory>
#include <optional>

#include "config/platform_configs.hpp"
#include "platform/ifood/client.hpp"
#include "ports/platform_settings.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::ifood {

class SettingsAdmin final : public ports::Admin {
 public:
  using Resolve = std::function<std::shared_ptr<Client>()>;

  // `app` is the environment's iFood section (only its client id and secret are read); nullopt
  // when there is no configuration.
  SettingsAdmin(std::optional<IFoodConfig> app, Resolve resolve, std::shared_ptr<ports::IFoodSettingsWriter> store);

  std::string DisplayName() const override { return "iFood"; }
  core::Result<core::OrderedJson> Get(const core::Context& ctx) override;
  std::string PlatformCode() const override { return "IF"; }
  core::Result<void> Put(const core::Context& ctx, std::string_view body) override;

  // The accounts' reconcile, run (and waited for) after a change of the active flag alone.
  SettingsAdmin& WithReconcile(std::function<void()> reconcile);

 private:
  std::shared_ptr<Client> client() const { return resolve_ ? resolve_() : nullptr; }

  std::optional<IFoodConfig> app_;
  Resolve resolve_;
  std::shared_ptr<ports::IFoodSettingsWriter> store_;
  std::function<void()> reconcile_;
};

}  // namespace quintaro::ifood
