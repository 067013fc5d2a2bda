#include "platform/deliverydireto/settings_admin.hpp"

#include "domain/platform_code.hpp"
#include "domain/platform_endpoints.hpp"
#include "logging/logger.hpp"
#include "platform/kit/settings_panel.hpp"

namespace quintaro::deliverydireto {

namespace {

core::Error StoreFailure(const core::Context& ctx, const core::Error& err) {
  return kit::StoreFailure(err, logging::WithComponentCtx(ctx, "deliverydireto"),
                           "falha ao gravar configurações do Delivery Direto", "DD_SETTINGS_SAVE_FAIL");
}

bool HasAppCredentials(const DeliveryDiretoConfig& c) { return !c.ClientID.empty() && !c.ClientSecret.empty(); }

}  // namespace

SettingsAdmin::SettingsAdmin(std::optional<DeliveryDiretoConfig> cfg, Resolve resolve,
                             std::shared_ptr<ports::DeliveryDiretoSettingsWriter> store)
    : cfg_(std::move(cfg)), resolve_(std::move(resolve)), store_(std::move(store)) {}

SettingsAdmin& SettingsAdmin::WithReconcile(std::function<void()> reconcile) {
  reconcile_ = std::move(reconcile);
  return *this;
}

core::Result<core::OrderedJson> SettingsAdmin::Get(const core::Context&) {
  const auto live = client();
  const DeliveryDiretoConfig c = live ? live->ConfigSnapshot() : DeliveryDiretoConfig{};
  // Without a running account the application's credentials are the configuration's.
  const DeliveryDiretoConfig& app = live || !cfg_ ? c : *cfg_;
  core::OrderedJson v = core::OrderedJson::object();
  v["base_url"] = c.BaseURL;
  v["base_url_locked_by_env"] = c.BaseFromEnv;
  v["merchant_id"] = c.MerchantID;
  v["username"] = c.Username;
  kit::PutHas(v, "password", c.Password);
  v["has_app_credentials"] = HasAppCredentials(app);
  v["ingest_ready"] = live && c.Ready() && HasAppCredentials(c);
  v["database_available"] = store_ != nullptr;
  kit::PutHas(v, "access_token", c.AccessToken);
  v["active"] = live ? c.Active : true;
  return v;
}

core::Result<void> SettingsAdmin::Put(const core::Context& ctx, std::string_view raw) {
  auto body = kit::DecodePutBody(store_ && cfg_, raw, {"merchant_id", "username", "password"}, kit::kPanelTexts);
  if (!body) return std::unexpected(body.error());
  const auto live = client();

  if (body->SwitchOnly()) {
    if (auto r = store_->UpsertDDActive(ctx, *body->active); !r) return core::Fail(StoreFailure(ctx, r.error()));
    if (live) live->SetActive(*body->active);
    if (reconcile_) reconcile_();
    return {};
  }

  const DeliveryDiretoConfig base = live ? live->ConfigSnapshot() : *cfg_;
  const std::string& merchant = body->Text("merchant_id");
  const std::string& username = body->Text("username");
  const std::string& password = body->Text("password");
  // The held values never stand in for these two: the operator names the store each time.
  if (merchant.empty() || username.empty()) return core::Fail("merchant_id e username são obrigatórios");
  if (password.empty() && base.Password.empty()) return core::Fail("senha obrigatória na primeira configuração");
  // The application's client id and secret are the build's and stay out of the store's row, where
  // every ERP user could read the secret; an empty pair keeps whatever the row holds.
  if (auto r = store_->UpsertDDCredentials(ctx, merchant, username, password, "", ""); !r) {
    return core::Fail(StoreFailure(ctx, r.error()));
  }
  if (body->active) {
    if (auto r = store_->UpsertDDActive(ctx, *body->active); !r) return core::Fail(StoreFailure(ctx, r.error()));
  }
  if (live) {
    DeliveryDiretoConfig next = *cfg_;
    next.MerchantID = merchant;
    next.Username = username;
    next.Password = password.empty() ? base.Password : password;
    if (!cfg_->BaseFromEnv) next.BaseURL = domain::DefaultBaseURL(domain::kPlatformDeliveryDireto);
    next.Active = body->active.value_or(base.Active);
    live->SetConfig(std::move(next));
  }
  if (reconcile_) reconcile_();
  return {};
}

}  // namespace quintaro::deliverydireto
