/*
 * Serves the settings panel from the live client's credentials and writes saves through the store.
 * Get builds its view from a snapshot and the platform's spec, without touching the store. Put
 * decodes the body, validates it, writes the store and only then updates the running account, so a
 * refused or failed save leaves that account as it was. The update goes either to the reconcile
 * callback or to the live client directly, not to both.
 */
#include "platform/opendelivery/settings_admin.hpp"

#include "logging/logger.hpp"
#include "platform/kit/settings_panel.hpp"

namespace quintaro::opendelivery {

SettingsAdmin::SettingsAdmin(Spec spec, std::shared_ptr<ports::OpenDeliverySettingsWriter> store, Resolve resolve)
    : spec_(std::move(spec)), store_(std::move(store)), resolve_(std::move(resolve)) {}

SettingsAdmin& SettingsAdmin::WithReconcile(Reconcile reconcile) {
  reconcile_ = std::move(reconcile);
  return *this;
}

core::Result<core::OrderedJson> SettingsAdmin::Get(const core::Context&) {
  const auto live = client();
  const Credentials c = live ? live->CredsSnapshot() : Credentials{};
  core::OrderedJson v = core::OrderedJson::object();
  // With no live client, or one whose base address is blank, the panel shows the address the
  // platform would use by default.
  v["base_url"] = live && !c.BaseURL.empty() ? c.BaseURL : spec_.DefaultBaseURL;
  v["base_url_locked_by_env"] = c.BaseFromEnv;
  v["merchant_id"] = c.MerchantID;
  // The integration's own client id is not the operator's to see.
  v["client_id"] = spec_.AppLevelCredentials ? std::string() : c.ClientID;
  kit::PutHas(v, "client_secret", c.ClientSecret);
  v["ingest_ready"] = live && ReadyFor(c, spec_);
  v["database_available"] = store_ != nullptr;
  // With no client running the flag reads as true, not as the false a blank Credentials might
  // suggest.
  v["active"] = live ? c.Active : true;
  v["app_level_credentials"] = spec_.AppLevelCredentials;
  v["merchant_required"] = MerchantRequired(spec_);
  v["authorization_code_required"] = spec_.OAuthShopLevelCode;
  return v;
}

// Logs the cause under the platform's code and returns the error meant for the operator. An
// ordinary database error becomes a general message, while a refusal made with
// ports::SettingRefused keeps its own text.
core::Error SettingsAdmin::storeFailure(const core::Context& ctx, const core::Error& err) const {
  return kit::StoreFailure(err, logging::WithComponentCtx(ctx, "opendelivery").With({{"platform", spec_.Code}}),
                           "falha ao gravar configurações da plataforma", "OD_SETTINGS_SAVE_FAIL");
}

core::Result<void> SettingsAdmin::Put(const core::Context& ctx, std::string_view raw) {
  // Without a store the decode fails, so store_ can be used below without a null check.
  auto body = kit::DecodePutBody(store_ != nullptr, raw, {"merchant_id", "client_id", "client_secret"}, kit::kPanelTexts);
  if (!body) return std::unexpected(body.error());
  const std::string& merchant = body->Text("merchant_id");
  const std::string& client_id = body->Text("client_id");
  const std::string& secret = body->Text("client_secret");
  const auto live = client();
  const Credentials snapshot = live ? live->CredsSnapshot() : Credentials{};

  // A body that only switches the flag must leave before the checks below, which would refuse it
  // for its missing client_id. Blank text counts as absent: {"active":false,"merchant_id":" "} is
  // still a switch.
  if (body->SwitchOnly()) {
    if (auto r = store_->UpsertODActive(ctx, spec_.Code, *body->active); !r) {
      return core::Fail(storeFailure(ctx, r.error()));
    }
    if (reconcile_) {
      reconcile_(spec_.Code);
    } else if (live) {
      live->SetActive(*body->active);
    }
    return {};
  }

  if (MerchantRequired(spec_) && merchant.empty()) return core::Fail("merchant_id é obrigatório");
  core::Result<void> saved;
  if (spec_.AppLevelCredentials) {
    // The integration's credentials come from the configuration and never go into the store's
    // database: the row keeps what it holds.
    saved = store_->UpsertODFullSettings(ctx, spec_.Code, spec_.DisplayName, spec_.DefaultBaseURL, merchant, "", "");
  } else {
    if (client_id.empty()) return core::Fail("client_id é obrigatório");
    // A blank secret means "keep the current one", which is possible only when the live client
    // already holds one.
    if (secret.empty() && snapshot.ClientSecret.empty()) {
      return core::Fail("client_secret obrigatório na primeira configuração");
    }
    saved = store_->UpsertODFullSettings(ctx, spec_.Code, spec_.DisplayName, spec_.DefaultBaseURL, merchant,
                                         client_id, secret);
  }
  if (!saved) return core::Fail(storeFailure(ctx, saved.error()));
  if (body->active) {
    if (auto r = store_->UpsertODActive(ctx, spec_.Code, *body->active); !r) {
      return core::Fail(storeFailure(ctx, r.error()));
    }
  }

  // Starting from the snapshot carries over what the panel does not edit, such as the poll
  // interval and the shop's tokens.
  Credentials next = snapshot;
  next.MerchantID = merchant;
  if (!spec_.AppLevelCredentials) {
    next.ClientID = client_id;
    if (!secret.empty()) next.ClientSecret = secret;
  }
  // A base address set by the environment outranks the spec's default and survives the save.
  if (!snapshot.BaseFromEnv) next.BaseURL = spec_.DefaultBaseURL;
  if (body->active) next.Active = *body->active;
  applyLive(live, std::move(next));
  return {};
}

void SettingsAdmin::applyLive(const std::shared_ptr<Client>& live, Credentials next) {
  if (reconcile_) {
    reconcile_(spec_.Code);
    return;
  }
  if (live) live->SetCreds(std::move(next));
}

}  // namespace quintaro::opendelivery
