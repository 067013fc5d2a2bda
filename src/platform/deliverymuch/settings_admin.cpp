#include "platform/deliverymuch/settings_admin.hpp"

#include "logging/logger.hpp"
#include "platform/kit/settings_panel.hpp"

namespace quintaro::deliverymuch {

namespace {

constexpr std::string_view kDefaultAccount = "default";

bool HasAppCredentials(const DeliveryMuchConfig& c) { return !c.ClientID.empty() && !c.ClientSecret.empty(); }

core::Error StoreFailure(const core::Context& ctx, const core::Error& err) {
  return kit::StoreFailure(err, logging::WithComponentCtx(ctx, "deliverymuch"),
                           "falha ao gravar configurações do Delivery Much", "DM_SETTINGS_SAVE_FAIL");
}

}  // namespace

SettingsAdmin::SettingsAdmin(std::optional<DeliveryMuchConfig> cfg, Resolve resolve,
                             std::shared_ptr<ports::DeliveryMuchSettingsWriter> store, ClientOptions trial)
    : cfg_(std::move(cfg)), resolve_(std::move(resolve)), store_(std::move(store)), trial_(std::move(trial)) {}

SettingsAdmin& SettingsAdmin::WithReconcile(std::function<void()> reconcile) {
  reconcile_ = std::move(reconcile);
  return *this;
}

core::Result<core::OrderedJson> SettingsAdmin::Get(const core::Context&) {
  const auto live = client();
  const DeliveryMuchConfig c = live ? live->ConfigSnapshot() : DeliveryMuchConfig{};
  core::OrderedJson v = core::OrderedJson::object();
  v["base_url"] = c.BaseURL;
  v["base_url_locked_by_env"] = c.BaseFromEnv;
  v["login"] = c.Username;
  kit::PutHas(v, "senha", c.Password);
  v["has_app_credentials"] = live ? HasAppCredentials(c) : cfg_ && HasAppCredentials(*cfg_);
  v["ingest_ready"] = live && c.Ready();
  v["database_available"] = store_ != nullptr;
  v["active"] = live ? c.Active : true;
  return v;
}

// A client of its own, sharing no tokens or hold on sign-ins with the live one and writing nothing
// back: the token it obtains proves the login and is dropped.
core::Result<void> SettingsAdmin::trialSignIn(const core::Context& ctx, DeliveryMuchConfig creds) const {
  creds.AccessToken.clear();
  creds.AccessTokenExpiry = {};
  creds.RefreshToken.clear();
  auto trial = NewClient(nullptr, kDefaultAccount, std::move(creds), trial_);
  if (auto token = trial->Token(ctx); !token) return core::WrapFail("falha ao autenticar no Delivery Much", token.error());
  return {};
}

core::Result<void> SettingsAdmin::Put(const core::Context& ctx, std::string_view raw) {
  auto body = kit::DecodePutBody(store_ && cfg_, raw, {"login", "senha"}, kit::kPanelTexts);
  if (!body) return std::unexpected(body.error());
  const auto live = client();

  if (body->SwitchOnly()) {
    if (auto r = store_->UpsertDMActive(ctx, *body->active); !r) return core::Fail(StoreFailure(ctx, r.error()));
    if (live) live->SetActive(*body->active);
    reconcile();
    return {};
  }

  const DeliveryMuchConfig snapshot = live ? live->ConfigSnapshot() : DeliveryMuchConfig{};
  const std::string& login = body->Text("login");
  const std::string& senha = body->Text("senha");
  if (login.empty() && snapshot.Username.empty()) {
    return core::Fail("usuário da loja obrigatório na primeira configuração");
  }
  if (senha.empty() && snapshot.Password.empty()) return core::Fail("senha da loja obrigatória na primeira configuração");

  DeliveryMuchConfig next = live ? snapshot : *cfg_;
  next.Username = login.empty() ? snapshot.Username : login;
  next.Password = senha.empty() ? snapshot.Password : senha;
  if (auto r = trialSignIn(ctx, next); !r) return r;

  if (auto r = store_->UpsertDMCredentials(ctx, next.Username, senha); !r) {
    return core::Fail(StoreFailure(ctx, r.error()));
  }
  if (body->active) {
    if (auto r = store_->UpsertDMActive(ctx, *body->active); !r) return core::Fail(StoreFailure(ctx, r.error()));
  }
  if (live) {
    if (body->active) next.Active = *body->active;
    live->SetConfig(std::move(next));
  }
  reconcile();
  return {};
}

}  // namespace quintaro::deliverymuch
