/*
 * Shows and saves the default account's settings across three holders of state: the configuration
 * section in cfg_, the store and the live client. Get reads the settings from the client and falls
 * back to blank values when none runs. Put decodes the body, writes to the store, then hands the
 * client its new settings and calls reconcile last, so a failed write leaves the running client as
 * it was.
 */
#include "platform/anotaai/settings_admin.hpp"

namespace quintaro::anotaai {

SettingsAdmin::SettingsAdmin(std::optional<AnotaAiConfig> cfg, Resolve resolve,
                             std::shared_ptr<ports::AnotaAiSettingsWriter> store)
    : FamilyPanel({"anotaai", "falha ao gravar configurações do Anota AI", "AA_SETTINGS_SAVE_FAIL"}, std::move(cfg),
                  std::move(resolve), std::move(store)) {}

core::Result<core::OrderedJson> SettingsAdmin::Get(const core::Context&) {
  // Everything shown comes from one snapshot, so the view never mixes two saves.
  const auto live = client();
  const AnotaAiConfig c = live ? live->ConfigSnapshot() : AnotaAiConfig{};
  const bool page_id = live && !pageIDFromToken(c.Token).empty();
  core::OrderedJson v = core::OrderedJson::object();
  v["base_url"] = live ? c.BaseURL : std::string();
  v["base_url_locked_by_env"] = live && c.BaseFromEnv;
  kit::PutHas(v, "token", c.Token);
  v["ingest_ready"] = live && !c.Token.empty() && c.HasAppCredentials() && page_id;
  v["database_available"] = store_ != nullptr;
  v["active"] = live ? c.Active : true;
  v["api_v2"] = live && c.APIv2;
  v["has_app_credentials"] = live && c.HasAppCredentials();
  v["has_page_id"] = page_id;
  return v;
}

core::Result<void> SettingsAdmin::Put(const core::Context& ctx, std::string_view raw) {
  auto body = decode(raw, {"token"});
  if (!body) return std::unexpected(body.error());
  const std::string& token = body->Text("token");
  const auto live = client();
  // A switch-only save skips the token check, so it also works with no account running, and it
  // leaves the client's other settings alone.
  if (body->SwitchOnly()) return saveSwitch(ctx, live, *body->active, &ports::AnotaAiSettingsWriter::UpsertAAActive);

  // A body without a token (even an empty one) re-applies the token held.
  const AnotaAiConfig held = live ? live->ConfigSnapshot() : AnotaAiConfig{};
  if (token.empty() && held.Token.empty()) return core::Fail("token JWT obrigatório na primeira configuração");
  if (!token.empty()) {
    if (auto r = store_->UpsertAAToken(ctx, token); !r) return core::Fail(storeFailure(ctx, r.error()));
  }
  if (body->active) {
    if (auto r = store_->UpsertAAActive(ctx, *body->active); !r) return core::Fail(storeFailure(ctx, r.error()));
  }
  if (live) {
    // Starts from the configuration section, not from the client's settings: a held base URL gives
    // way to the section's, while token and active carry over unless the body sets them.
    AnotaAiConfig next = *cfg_;
    next.Token = token.empty() ? held.Token : token;
    next.Active = body->active.value_or(held.Active);
    live->SetConfig(std::move(next));
  }
  reconcile();
  return {};
}

}  // namespace quintaro::anotaai
