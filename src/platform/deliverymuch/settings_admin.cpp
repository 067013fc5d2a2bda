/*
 * Shows the account's login settings and saves changes to them. A save decodes the body and then
 * takes one of two paths: a body with the switch alone goes straight to the shared switch save,
 * while one with a login or password is completed from the held values and tried against the
 * authorisation server. Only after that sign-in succeeds are the store, the running client and the
 * reloaded accounts brought up to date, in that order.
 */
#include "platform/deliverymuch/settings_admin.hpp"

namespace quintaro::deliverymuch {

namespace {

constexpr std::string_view kDefaultAccount = "default";

}  // namespace

SettingsAdmin::SettingsAdmin(std::optional<DeliveryMuchConfig> cfg, Resolve resolve,
                             std::shared_ptr<ports::DeliveryMuchSettingsWriter> store, ClientOptions trial)
    : FamilyPanel({"deliverymuch", "falha ao gravar configurações do Delivery Much", "DM_SETTINGS_SAVE_FAIL"},
                  std::move(cfg), std::move(resolve), std::move(store)),
      trial_(std::move(trial)) {}

core::Result<core::OrderedJson> SettingsAdmin::Get(const core::Context&) { return loginView(); }

// A client of its own, sharing no tokens or hold on sign-ins with the live one and writing nothing
// back: the token it obtains proves the login and is dropped.
core::Result<void> SettingsAdmin::trialSignIn(const core::Context& ctx, DeliveryMuchConfig creds) const {
  // A token copied from the live client could answer for the login without the new password ever
  // being tried.
  creds.AccessToken.clear();
  creds.AccessTokenExpiry = {};
  creds.RefreshToken.clear();
  auto trial = NewClient(nullptr, kDefaultAccount, std::move(creds), trial_);
  if (auto token = trial->Token(ctx); !token) return core::WrapFail("falha ao autenticar no Delivery Much", token.error());
  return {};
}

core::Result<void> SettingsAdmin::Put(const core::Context& ctx, std::string_view raw) {
  auto body = decode(raw, {"login", "senha"});
  if (!body) return std::unexpected(body.error());
  const auto live = client();
  if (body->SwitchOnly()) {
    return saveSwitch(ctx, live, *body->active, &ports::DeliveryMuchSettingsWriter::UpsertDMActive);
  }

  // With no running account the snapshot is empty, so the two checks below demand both texts on a
  // first save.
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

  // The typed password is passed, not next.Password: a body with only a login hands the store an
  // empty one, which leaves the stored password in place.
  if (auto r = store_->UpsertDMCredentials(ctx, next.Username, senha); !r) {
    return core::Fail(storeFailure(ctx, r.error()));
  }
  if (body->active) {
    if (auto r = store_->UpsertDMActive(ctx, *body->active); !r) return core::Fail(storeFailure(ctx, r.error()));
  }
  if (live) {
    if (body->active) next.Active = *body->active;
    live->SetConfig(std::move(next));
  }
  // Comes after the writes because it reloads the accounts from the database.
  reconcile();
  return {};
}

}  // namespace quintaro::deliverymuch
