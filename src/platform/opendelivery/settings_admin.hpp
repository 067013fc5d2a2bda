#pragma once
// The settings panel of one Open Delivery platform: the view of its default account (secrets only
// as "has_" flags) and the save that stores merchant id, credentials or the active flag and brings
// the running account in line.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/opendelivery/client.hpp"
#include "platform/opendelivery/spec.hpp"
#include "ports/platform_settings.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::opendelivery {

class SettingsAdmin final : public ports::Admin {
 public:
  // The live client of the platform's default account, or null when none runs.
  using Resolve = std::function<std::shared_ptr<Client>()>;
  // Reloads the platform's accounts from the database (waited for; its failure is its own).
  using Reconcile = std::function<void(std::string_view code)>;

  // `store` is null without a database.
  SettingsAdmin(Spec spec, std::shared_ptr<ports::OpenDeliverySettingsWriter> store, Resolve resolve);

  std::string PlatformCode() const override { return spec_.Code; }
  std::string DisplayName() const override { return spec_.DisplayName; }
  // Never fails and never reads the database.
  core::Result<core::OrderedJson> Get(const core::Context& ctx) override;
  core::Result<void> Put(const core::Context& ctx, std::string_view body) override;

  SettingsAdmin& WithReconcile(Reconcile reconcile);

 private:
  std::shared_ptr<Client> client() const { return resolve_ ? resolve_() : nullptr; }
  // After a save: the reconcile when there is one (the credentials are then not used), else the
  // live client takes them.
  void applyLive(const std::shared_ptr<Client>& live, Credentials next);
  core::Error storeFailure(const core::Context& ctx, const core::Error& err) const;

  const Spec spec_;
  std::shared_ptr<ports::OpenDeliverySettingsWriter> store_;
  Resolve resolve_;
  Reconcile reconcile_;
};

}  // namespace quintaro::opendelivery
