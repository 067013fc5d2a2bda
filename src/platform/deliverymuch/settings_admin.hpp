#pragma once
// Delivery Much's settings panel: the view of the default account (the password only as
// "has_senha") and the save that proves a new login with a trial sign-in before it stores it, then
// brings the running account in line.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/deliverymuch/client.hpp"
#include "ports/platform_settings.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::deliverymuch {

class SettingsAdmin final : public ports::Admin {
 public:
  // The live client of the default account, or null when none runs.
  using Resolve = std::function<std::shared_ptr<Client>()>;

  // `cfg` is the configuration's Delivery Much group (nullopt: no configuration); `store` is null
  // without a database. `trial` is the HTTP side of the trial sign-in's client (default: the
  // connector's own).
  SettingsAdmin(std::optional<DeliveryMuchConfig> cfg, Resolve resolve,
                std::shared_ptr<ports::DeliveryMuchSettingsWriter> store, ClientOptions trial = {});

  std::string PlatformCode() const override { return "DM"; }
  std::string DisplayName() const override { return "Delivery Much"; }
  // Never fails and never reads the database.
  core::Result<core::OrderedJson> Get(const core::Context& ctx) override;
  core::Result<void> Put(const core::Context& ctx, std::string_view body) override;

  // Reloads the accounts from the database after a save (waited for; its failure is its own).
  SettingsAdmin& WithReconcile(std::function<void()> reconcile);

 private:
  std::shared_ptr<Client> client() const { return resolve_ ? resolve_() : nullptr; }
  core::Result<void> trialSignIn(const core::Context& ctx, DeliveryMuchConfig creds) const;
  void reconcile() const {
    if (reconcile_) reconcile_();
  }

  std::optional<DeliveryMuchConfig> cfg_;
  Resolve resolve_;
  std::shared_ptr<ports::DeliveryMuchSettingsWriter> store_;
  ClientOptions trial_;
  std::function<void()> reconcile_;
};

}  // namespace quintaro::deliverymuch
