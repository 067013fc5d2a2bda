/*
 * Shows the default iFood account's settings and saves changes to them. A save is decoded, written
 * to the store and only then handed to the live client, so a failed write leaves the client alone.
 * The active flag by itself takes a short path that ends in a reconcile; anything else needs a
 * client and a merchant id, and a link code is exchanged before Put returns. The client is
 * resolved anew on each call and may be null.
 */
#include "platform/ifood/settings_admin.hpp"

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"
#include "platform/kit/settings_panel.hpp"
#include "ports/errors.hpp"

namespace quintaro::ifood {

namespace {

constexpr std::string_view kDefaultAccount = "default";

// Text values arrive trimmed, so a merchant id of three spaces counts as empty. `active` is
// optional because false and "not sent" lead to different paths in Put.
struct PutBody {
  std::string merchant_id;
  std::string authorization_code;
  std::string authorization_code_verifier;
  std::string user_code;
  std::optional<bool> active;
};

constexpr kit::PanelTexts kPanelTexts{"database not configured", "invalid JSON"};

core::Result<PutBody> DecodePutBody(bool has_store, std::string_view raw) {
  auto body = kit::DecodePutBody(
      has_store, raw, {"merchant_id", "authorization_code", "authorization_code_verifier", "user_code"}, kPanelTexts);
  if (!body) return std::unexpected(body.error());
  return PutBody{.merchant_id = body->Text("merchant_id"),
                 .authorization_code = body->Text("authorization_code"),
                 .authorization_code_verifier = body->Text("authorization_code_verifier"),
                 .user_code = body->Text("user_code"),
                 .active = body->active};
}

// A default TimePoint means no expiry is known; the empty text makes Get leave the key out.
std::string ExpiryText(TimePoint t) { return t == TimePoint{} ? "" : core::FormatRFC3339(t); }

// A refusal's own text reaches the operator, while any other database error is shown as a general
// message and its detail goes to the log.
core::Error StoreFailure(const core::Context& ctx, const core::Error& err) {
  return kit::StoreFailure(err, logging::WithComponentCtx(ctx, "ifood"), "falha ao gravar configurações do iFood",
                           "IFOOD_SETTINGS_SAVE_FAIL");
}

}  // namespace

SettingsAdmin::SettingsAdmin(std::optional<IFoodConfig> app, Resolve resolve,
                             std::shared_ptr<ports::IFoodSettingsWriter> store)
    : app_(std::move(app)), resolve_(std::move(resolve)), store_(std::move(store)) {}

SettingsAdmin& SettingsAdmin::WithReconcile(std::function<void()> reconcile) {
  reconcile_ = std::move(reconcile);
  return *this;
}

core::Result<core::OrderedJson> SettingsAdmin::Get(const core::Context&) {
  // Judged from the environment's section, not the client, so it can be true while client_id below
  // is empty because no client exists.
  const bool app_configured = app_ && !app_->ClientID.empty() && !app_->ClientSecret.empty();
  // Without a client these defaults are what the panel shows: empty texts and false flags.
  IFoodConfig c;
  bool ready = false, active = false;
  if (auto cl = client()) {
    c = cl->ConfigSnapshot();
    ready = c.Ready();
    active = c.Active;
  }
  core::OrderedJson v = core::OrderedJson::object();
  v["base_url"] = c.BaseURL;
  v["base_url_locked_by_env"] = c.BaseFromEnv;
  v["merchant_id"] = c.MerchantID;
  v["client_id"] = c.ClientID;
  // Secrets and tokens go out only as has_ flags, never as values.
  kit::PutHas(v, "client_secret", c.ClientSecret);
  v["app_configured"] = app_configured;
  kit::PutHas(v, "access_token", c.AccessToken);
  if (auto t = ExpiryText(c.AccessTokenExpiry); !t.empty()) v["access_token_expiry"] = t;
  kit::PutHas(v, "refresh_token", c.RefreshToken);
  if (auto t = ExpiryText(c.RefreshTokenExpiry); !t.empty()) v["refresh_token_expiry"] = t;
  kit::PutHas(v, "authorization_code", c.AuthorizationCode);
  if (!c.UserCode.empty()) v["user_code"] = c.UserCode;
  v["ingest_ready"] = ready;
  v["database_available"] = store_ != nullptr;
  v["active"] = active;
  return v;
}

core::Result<void> SettingsAdmin::Put(const core::Context& ctx, std::string_view raw) {
  // Both the store and the app section are required; store_ is used below without another check
  // because of this.
  auto body = DecodePutBody(store_ && app_, raw);
  if (!body) return std::unexpected(body.error());
  auto cl = client();

  // Tests that the flag was sent, not that it is true: {"active":false} comes here. A user_code
  // sent along is ignored, and no client is needed.
  if (body->active && body->merchant_id.empty() && body->authorization_code.empty()) {
    if (auto r = store_->UpsertIFoodActive(ctx, kDefaultAccount, *body->active); !r) {
      return core::Fail(StoreFailure(ctx, r.error()));
    }
    // The client gets the flag before the reconcile runs, and both wait for a successful write.
    if (cl) cl->SetActive(*body->active);
    if (reconcile_) reconcile_();
    return {};
  }
  if (!cl) return core::Fail("ative o iFood antes de cadastrar a loja");
  // Starting from the client's snapshot keeps what the panel does not send, such as the tokens and
  // the base URL.
  IFoodConfig next = cl->ConfigSnapshot();
  if (next.ClientID.empty() || next.ClientSecret.empty()) {
    return core::Fail("aplicação iFood não configurada no build (credenciais app-level ausentes)");
  }
  if (body->merchant_id.empty()) return core::Fail("merchant_id is required");
  const bool has_code = !body->authorization_code.empty();
  // One write for the whole save, before the client hears of it: a refused or failed save leaves
  // both the row and the running client as they were.
  const ports::IFoodPanelSave save{.merchant_id = body->merchant_id,
                                   .with_code = has_code,
                                   .authorization_code = body->authorization_code,
                                   .code_verifier = body->authorization_code_verifier,
                                   .user_code = body->user_code,
                                   .active = body->active};
  if (auto r = store_->SaveIFoodPanel(ctx, kDefaultAccount, save); !r) return core::Fail(StoreFailure(ctx, r.error()));

  next.MerchantID = body->merchant_id;
  // Without a code, the verifier and user code sent along do not reach the client.
  if (has_code) {
    next.AuthorizationCode = body->authorization_code;
    next.AuthorizationCodeVerifier = body->authorization_code_verifier;
    next.UserCode = body->user_code;
  }
  if (body->active) next.Active = *body->active;
  // Must precede CompleteLink, which is passed the code but not its verifier.
  cl->SetCredentials(next);
  if (!has_code) return {};

  // The code is exchanged now, also while a token is usable: the operator is told the store is
  // linked, and a code left for later would have expired by the time the token runs out.
  if (auto r = cl->CompleteLink(ctx, body->authorization_code); !r) {
    // Nothing here undoes the save: the row was already written when the exchange failed, and the
    // operator can send a new code.
    return core::WrapFail("não foi possível concluir o vínculo (código inválido ou expirado, gere um novo)", r.error());
  }
  return {};
}

}  // namespace quintaro::ifood
