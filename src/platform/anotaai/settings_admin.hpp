#pragma once
// The Anota AI settings panel: the view of the default account (the store token only as
// "has_token") and the save that stores the store token or the active flag, hands the live client
// its new settings and brings the running accounts in line.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/platform_configs.hpp"
#include "platform/anotaai/client.hpp"
#include "ports/platform_settings.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::anotaai {

class SettingsAdmin final : public ports::Admin {
 public:
  // The live client of the default account, or null when none runs.
  using Resolve = std::function<std::shared_ptr<Client>()>;

  // `cfg` is the configuration's Anota AI section (nullopt: no configuration); `store` is null
  // without a database.
  SettingsAdmin(std::optional<AnotaAiConfig> cfg, Resolve resolve, std::shared_ptr<ports::AnotaAiSettingsWriter> store);

  std::string PlatformCode() const override { return "AA"; }
  std::string DisplayName() const override { return "Anota AI"; }
  // Never fails and never reads the database.
  core::Result<core::OrderedJson> Get(const core::Context& ctx) override;
  core::Result<void> Put(const core::Context& ctx, std::string_view body) override;

  // The accounts' reconcile, run (and waited for) after every save; its failure is its own.
  SettingsAdmin& WithReconcile(std::function<void()> reconcile);

 private:
  std::shared_ptr<Client> client() const { return resolve_ ? resolve_() : nullptr; }
  void reconcile() const {
    if (reconcile_) reconcile_();
  }

  const std::optional<AnotaAiConfig> cfg_;
  Resolve resolve_;
  std::shared_ptr<ports::AnotaAiSettingsWriter> store_;
  std::function<void()> reconcile_;
};

}  // namespace quintaro::anotaai
