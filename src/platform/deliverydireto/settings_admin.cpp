/*
 * Shows the account's settings as JSON and saves changes to them, with the decoding, store and
 * reconcile helpers of the family panel. A read takes a snapshot of the live client's
 * configuration and leaves the store alone. A save takes one of two paths: a body with only the
 * switch writes the flag, while any other is checked, stored, handed to the live client and
 * followed by a reconcile. The store comes first, so a failed write leaves the live client on its
 * old settings.
 */
#include "platform/deliverydireto/settings_admin.hpp"

#include "domain/platform_code.hpp"
#include "domain/platform_endpoints.hpp"

namespace quintaro::deliverydireto {

SettingsAdmin::SettingsAdmin(std::optional<DeliveryDiretoConfig> cfg, Resolve resolve,
                             std::shared_ptr<ports::DeliveryDiretoSettingsWriter> store)
    : FamilyPanel({"deliverydireto", "falha ao gravar configurações do Delivery Direto", "DD_SETTINGS_SAVE_FAIL"},
                  std::move(cfg), std::move(resolve), std::move(store)) {}

core::Result<core::OrderedJson> SettingsAdmin::Get(const core::Context&) {
  const auto live = client();
  const DeliveryDiretoConfig c = live ? live->ConfigSnapshot() : DeliveryDiretoConfig{};
  core::OrderedJson v = core::OrderedJson::object();
  v["base_url"] = c.BaseURL;
  v["base_url_locked_by_env"] = c.BaseFromEnv;
  v["merchant_id"] = c.MerchantID;
  v["username"] = c.Username;
  kit::PutHas(v, "password", c.Password);
  v["has_app_credentials"] = hasAppCredentials(live, c);
  // Needs a live client with a complete login as well as the application's pair; without one c is
  // empty.
  v["ingest_ready"] = live && c.Ready() && !c.ClientID.empty() && !c.ClientSecret.empty();
  v["database_available"] = store_ != nullptr;
  kit::PutHas(v, "access_token", c.AccessToken);
  // With no live client the account is shown as active.
  v["active"] = live ? c.Active : true;
  return v;
}

core::Result<void> SettingsAdmin::Put(const core::Context& ctx, std::string_view raw) {
  auto body = decode(raw, {"merchant_id", "username", "password"});
  if (!body) return std::unexpected(body.error());
  const auto live = client();
  // The switch path comes before the required-field checks, which a body without a merchant id
  // would fail.
  if (body->SwitchOnly()) {
    return saveSwitch(ctx, live, *body->active, &ports::DeliveryDiretoSettingsWriter::UpsertDDActive);
  }

  const DeliveryDiretoConfig base = live ? live->ConfigSnapshot() : *cfg_;
  const std::string& merchant = body->Text("merchant_id");
  const std::string& username = body->Text("username");
  const std::string& password = body->Text("password");
  // The held values never stand in for these two: the operator names the store each time.
  if (merchant.empty() || username.empty()) return core::Fail("merchant_id e username são obrigatórios");
  // An empty password is accepted only when one is already held; the store is then handed the
  // empty text.
  if (password.empty() && base.Password.empty()) return core::Fail("senha obrigatória na primeira configuração");
  // The application's client id and secret are the build's and stay out of the store's row, where
  // every ERP user could read the secret; an empty pair keeps whatever the row holds.
  if (auto r = store_->UpsertDDCredentials(ctx, merchant, username, password, "", ""); !r) {
    return core::Fail(storeFailure(ctx, r.error()));
  }
  if (body->active) {
    if (auto r = store_->UpsertDDActive(ctx, *body->active); !r) return core::Fail(storeFailure(ctx, r.error()));
  }
  if (live) {
    // Starts from the section, not from the live snapshot, so the old access token is not copied
    // into the new settings.
    DeliveryDiretoConfig next = *cfg_;
    next.MerchantID = merchant;
    next.Username = username;
    next.Password = password.empty() ? base.Password : password;
    // An address set by the environment stays; otherwise the save goes back to the default one.
    if (!cfg_->BaseFromEnv) next.BaseURL = domain::DefaultBaseURL(domain::kPlatformDeliveryDireto);
    next.Active = body->active.value_or(base.Active);
    live->SetConfig(std::move(next));
  }
  reconcile();
  return {};
}

}  // namespace quintaro::deliverydireto
