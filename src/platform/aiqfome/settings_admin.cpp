/*
 * Shows the store's login settings and saves changes to them. A body that only flips the active
 * flag takes a short path; any other body is a full save, which writes the credentials, then the
 * flag if given, then updates the live client and reconciles the accounts. The first failed write
 * ends the save, so the live client is not handed settings the store refused.
 */
#include "platform/aiqfome/settings_admin.hpp"

namespace quintaro::aiqfome {

SettingsAdmin::SettingsAdmin(std::optional<AiqFomeConfig> cfg, Resolve resolve,
                             std::shared_ptr<ports::AiqFomeSettingsWriter> store)
    : FamilyPanel({"aiqfome", "falha ao gravar configurações do aiqfome", "AF_SETTINGS_SAVE_FAIL"}, std::move(cfg),
                  std::move(resolve), std::move(store)) {}

core::Result<core::OrderedJson> SettingsAdmin::Get(const core::Context&) { return loginView(); }

core::Result<void> SettingsAdmin::Put(const core::Context& ctx, std::string_view raw) {
  auto body = decode(raw, {"login", "senha"});
  if (!body) return std::unexpected(body.error());
  const auto live = client();
  if (body->SwitchOnly()) return saveSwitch(ctx, live, *body->active, &ports::AiqFomeSettingsWriter::UpsertAFActive);

  // Without a live client this is empty, so a first save must bring both login and password.
  const AiqFomeConfig held = live ? live->ConfigSnapshot() : AiqFomeConfig{};
  const std::string& login = body->Text("login");
  const std::string& senha = body->Text("senha");
  if (login.empty() && held.Username.empty()) return core::Fail("usuário da loja obrigatório na primeira configuração");
  if (senha.empty() && held.Password.empty()) return core::Fail("senha da loja obrigatória na primeira configuração");
  const std::string& user = login.empty() ? held.Username : login;
  // An empty password leaves the stored one as it is.
  if (auto r = store_->UpsertAFCredentials(ctx, user, senha); !r) return core::Fail(storeFailure(ctx, r.error()));
  if (body->active) {
    if (auto r = store_->UpsertAFActive(ctx, *body->active); !r) return core::Fail(storeFailure(ctx, r.error()));
  }
  if (live) {
    // Starts from the configuration's section, not from held: after a full save the base address
    // is the section's, with login, password and flag laid over it.
    AiqFomeConfig next = *cfg_;
    next.Username = user;
    next.Password = senha.empty() ? held.Password : senha;
    next.Active = body->active.value_or(held.Active);
    live->SetConfig(std::move(next));
  }
  reconcile();
  return {};
}

}  // namespace quintaro::aiqfome
