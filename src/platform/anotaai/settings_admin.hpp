#pragma once
// The Anota AI settings panel: the view of the default account (the store token only as
// "has_token") and the save that stores the store token or the active flag, hands the live client
// its new settings and brings the running accounts in line.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/platform_configs.hpp"
#include "platform/anotaai/client.hpp"
#include "platform/kit/family_panel.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::anotaai {

class SettingsAdmin final : public kit::FamilyPanel<Client, AnotaAiConfig, ports::AnotaAiSettingsWriter> {
 public:
  // `cfg` is the configuration's Anota AI section (the settings a live client is handed); nullopt
  // without a configuration. `store` is null without a database.
  SettingsAdmin(std::optional<AnotaAiConfig> cfg, Resolve resolve, std::shared_ptr<ports::AnotaAiSettingsWriter> store);

  std::string PlatformCode() const override { return "AA"; }
  std::string DisplayName() const override { return "Anota AI"; }
  // Never fails and never reads the database.
  core::Result<core::OrderedJson> Get(const core::Context& ctx) override;
  core::Result<void> Put(const core::Context& ctx, std::string_view body) override;
};

}  // namespace quintaro::anotaai
