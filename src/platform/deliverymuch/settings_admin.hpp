#pragma once
// Delivery Much's settings panel: the view of the default account (the password only as
// "has_senha") and the save that proves a new login with a trial sign-in before it stores it, then
// hands the running client its new settings and brings the accounts in line.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/platform_configs.hpp"
#include "platform/deliverymuch/client.hpp"
#include "platform/kit/family_panel.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::deliverymuch {

class SettingsAdmin final : public kit::FamilyPanel<Client, DeliveryMuchConfig, ports::DeliveryMuchSettingsWriter> {
 public:
  // `cfg` is the configuration's Delivery Much section (the application's credentials and, without
  // a live client, the settings the trial sign-in starts from); nullopt without a configuration.
  // `store` is null without a database. `trial` is the HTTP side of the trial sign-in's client
  // (default: the connector's own).
  SettingsAdmin(std::optional<DeliveryMuchConfig> cfg, Resolve resolve,
                std::shared_ptr<ports::DeliveryMuchSettingsWriter> store, ClientOptions trial = {});

  std::string PlatformCode() const override { return "DM"; }
  std::string DisplayName() const override { return "Delivery Much"; }
  // Never fails and never reads the database.
  core::Result<core::OrderedJson> Get(const core::Context& ctx) override;
  core::Result<void> Put(const core::Context& ctx, std::string_view body) override;

 private:
  core::Result<void> trialSignIn(const core::Context& ctx, DeliveryMuchConfig creds) const;

  ClientOptions trial_;
};

}  // namespace quintaro::deliverymuch
