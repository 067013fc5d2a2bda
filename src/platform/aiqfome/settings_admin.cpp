#include "platform/aiqfome/settings_admin.hpp"

#include "logging/logger.hpp"
#include "platform/kit/settings_panel.hpp"

namespace quintaro::aiqfome {

namespace {

core::Error StoreFailure(const core::Context& ctx, const core::Error& err) {
  return kit::StoreFailure(err, logging::WithComponentCtx(ctx, "aiqfome"), "falha ao gravar configurações do aiqfome",
                           "AF_SETTINGS_SAVE_FAIL");
}

}  // namespace

SettingsAdmin::SettingsAdmin(std::optional<AiqFomeConfig> cfg, Resolve resolve,
                             std::shared_ptr<ports::AiqFomeSettingsWriter> store)
    : cfg_(std::move(cfg)), resolve_(std::move(resolve)), store_(std::move(store)) {}

SettingsAdmin& SettingsAdmin::WithReconcile(std::function<void()> reconcile) {
  reconcile_ = std::move(reconcile);
  return *this;
}

core::Result<core::OrderedJson> SettingsAdmin::Get(const core::Context&) {
  const auto live = client();
  const AiqFomeConfig c = live ? live->ConfigSnapshot() : AiqFomeConfig{};
  // Without a running account the application's credentials are the configuration's.
  const AiqFomeConfig& app = live || !cfg_ ? c : *cfg_;
  core::OrderedJson v = core::OrderedJson::object();
  v["base_url"] = c.BaseURL;
  v["base_url_locked_by_env"] = c.BaseFromEnv;
  v["login"] = c.Username;
  kit::PutHas(v, "senha", c.Password);
  v["has_app_credentials"] = !app.ClientID.empty() && !app.ClientSecret.empty();
  v["ingest_ready"] = live && c.Ready();
  v["database_available"] = store_ != nullptr;
  v["active"] = live ? c.Active : true;
  return v;
}

core::Result<void> SettingsAdmin::Put(const core::Context& ctx, std::string_view raw) {
  auto body = kit::DecodePutBody(store_ && cfg_, raw, {"login", "senha"}, kit::kPanelTexts);
  if (!body) return std::unexpected(body.error());
  const auto live = client();

  if (body->SwitchOnly()) {
    if (auto r = store_->UpsertAFActive(ctx, *body->active); !r) return core::Fail(StoreFailure(ctx, r.error()));
    if (live) live->SetActive(*body->active);
    if (reconcile_) reconcile_();
    return {};
  }

  const AiqFomeConfig held = live ? live->ConfigSnapshot() : AiqFomeConfig{};
  const std::string& login = body->Text("login");
  const std::string& senha = body->Text("senha");
  if (login.empty() && held.Username.empty()) return core::Fail("usuário da loja obrigatório na primeira configuração");
  if (senha.empty() && held.Password.empty()) return core::Fail("senha da loja obrigatória na primeira configuração");
  const std::string& user = login.empty() ? held.Username : login;
  // An empty password leaves the stored one as it is.
  if (auto r = store_->UpsertAFCredentials(ctx, user, senha); !r) return core::Fail(StoreFailure(ctx, r.error()));
  if (body->active) {
    if (auto r = store_->UpsertAFActive(ctx, *body->active); !r) return core::Fail(StoreFailure(ctx, r.error()));
  }
  if (live) {
    AiqFomeConfig next = *cfg_;
    next.Username = user;
    next.Password = senha.empty() ? held.Password : senha;
    next.Active = body->active.value_or(held.Active);
    live->SetConfig(std::move(next));
  }
  if (reconcile_) reconcile_();
  return {};
}

}  // namespace quintaro::aiqfome
