/*
 * Talks to the iFood merchant API for one account, with the settings under mu_ and the live tokens
 * in slot_. Polling, order reads and actions build a kit::Call for frame_, whose token callback
 * leads through ensureToken and obtainToken to a refresh or code exchange, both ending in
 * exchangeToken. A store link first runs RequestUserCode, which keeps the verifier, then
 * CompleteLink, which exchanges the operator's code with it. Each token request carries the
 * generation of its credentials, so a late reply cannot replace the tokens of a newly set
 * application.
 */
#include "platform/ifood/client.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "adapters/httpclient/body_excerpt.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"
#include "platform/kit/token_fields.hpp"
#include "platform/kit/token_reply.hpp"

namespace quintaro::ifood {

namespace {

using namespace std::chrono_literals;
using core::Fail;

constexpr std::string_view kIncomplete = "incomplete credentials (client_id, client_secret, merchant_id)";
constexpr std::string_view kAuthRequired =
    "authorization required — configure authorization code via iFood portal and save in settings";
constexpr std::string_view kNoCode = "no authorization code to exchange";

// Seven days (7 x 86400 s). exchangeToken decodes the reply without a key for the refresh
// lifetime, so this fixed value is what gets stored.
constexpr auto kRefreshLifetime = std::chrono::seconds(604800);
// A reported lifetime below this, zero and negative values included, is replaced by the fallback
// of three hours: 59 becomes 10800, while 60 stays 60.
constexpr std::int64_t kShortestExpiresIn = 60;
constexpr std::int64_t kFallbackExpiresIn = 10800;

constexpr std::string_view kTokenPath = "/authentication/v1.0/oauth/token";
constexpr std::string_view kUserCodePath = "/authentication/v1.0/oauth/userCode";
constexpr std::string_view kPollPath = "/order/v1.0/events%3Apolling?groups=ORDER_STATUS";
constexpr std::string_view kOrdersPath = "/order/v1.0/orders/";
constexpr std::string_view kAckPath = "/order/v1.0/events/acknowledgment";

logging::Logger Log() { return logging::WithComponent("ifood"); }

using kit::Call;
using kit::On401;
using kit::OrderSegment;
using kit::Preview;
using kit::Refused;

// The result labels the log lines and also decides in exchangeToken whether a refusal drops the
// tokens. The camel-case key wins when both are present, and a form with neither gives an empty
// string.
std::string GrantType(const core::FormValues& form) {
  if (auto it = form.find("grantType"); it != form.end()) return it->second;
  if (auto it = form.find("grant_type"); it != form.end()) return it->second;
  return "";
}

}  // namespace

// The match ignores case. A 409 counts unless its body mentions a cancellation, while a 422 must
// also say "cannot transition": 422 with "Cannot transition order" is true, 422 with "invalid
// field" is false.
bool orderAlreadyAdvanced(int status, std::string_view body) {
  if (status != 409 && status != 422) return false;
  const std::string lower = core::ToLower(body);
  // This runs before the 409 shortcut, so a conflict caused by a cancellation is not mistaken for
  // a step already done. The stem also matches "cancelled" and "cancellation".
  if (lower.find("cancel") != std::string::npos) return false;
  if (status == 409) return true;
  return lower.find("cannot transition") != std::string::npos;
}

// Members are initialised in the order the class declares them, not the order written here. slot_
// reads clock_ and cfg_, and frame_ keeps the address of slot_, so moving those declarations can
// make one use another before it exists. The callbacks capture this, which works because the class
// cannot be copied.
Client::Client(ClientParts parts)
    : hc_(std::move(parts.hc)),
      store_(std::move(parts.store)),
      idconta_(std::move(parts.idconta)),
      clock_(parts.clock ? parts.clock : &core::RealClock()),
      cfg_(std::move(parts.cfg)),
      slot_(kAccessMargin, *clock_, kit::TokensOf(cfg_)),
      frame_(kit::FrameParts{.hc = hc_,
                             .slot = &slot_,
                             .bearer = "bearer ",
                             .missing_token = "no access token",
                             .base = [this] { return base(); },
                             .ensure = [this](const core::Context& ctx) { return ensureToken(ctx); },
                             .decorate = nullptr,
                             .drop = nullptr}) {}

// ---- settings ---------------------------------------------------------------------------------

bool Client::Ready() const {
  std::shared_lock lk(mu_);
  return cfg_.Ready();
}

bool Client::Active() const {
  std::shared_lock lk(mu_);
  return cfg_.Active;
}

void Client::SetActive(bool active) {
  std::unique_lock lk(mu_);
  cfg_.Active = active;
}

IFoodConfig Client::ConfigSnapshot() const {
  IFoodConfig c;
  {
    std::shared_lock lk(mu_);
    c = cfg_;
  }
  // The token fields copied from cfg_ may be stale, so the slot's live tokens overwrite them.
  kit::PutTokens(c, slot_.Tokens());
  return c;
}

bool Client::SetCredentials(IFoodConfig next) {
  bool keep = false;
  // The tokens belong to the application (client id and secret): another one raises the
  // generation, so a token reply still in flight for the old one is discarded when it comes.
  slot_.Change([&] {
    std::unique_lock lk(mu_);
    // Only the client id and secret are compared, so a new merchant id or base URL keeps the
    // tokens and the generation. The comparison must come before next is moved from.
    keep = next.ClientID == cfg_.ClientID && next.ClientSecret == cfg_.ClientSecret;
    if (!keep) slot_.Set({});
    cfg_ = std::move(next);
    return !keep;
  });
  return keep;
}

std::chrono::nanoseconds Client::PollInterval() const {
  std::shared_lock lk(mu_);
  return cfg_.PollInterval;
}

// Takes mu_ itself, and a shared_mutex is not recursive, so callers must not hold mu_ already. The
// same goes for merchantID.
std::string Client::base() const {
  std::shared_lock lk(mu_);
  return kit::TrimBase(cfg_.BaseURL);
}

std::string Client::merchantID() const {
  std::shared_lock lk(mu_);
  return cfg_.MerchantID;
}

// ---- tokens -----------------------------------------------------------------------------------

core::Result<void> Client::ensureToken(const core::Context& ctx) {
  {
    std::shared_lock lk(mu_);
    // mu_ is released before the slot is entered, because the slot's turn comes before mu_ in the
    // lock order and obtainToken locks mu_ again.
    if (!cfg_.Ready()) return Fail("{}", kIncomplete);
  }
  return slot_.Ensure(ctx, [&](std::uint64_t gen) { return obtainToken(ctx, gen); });
}

core::Result<void> Client::obtainToken(const core::Context& ctx, std::uint64_t gen) {
  IFoodConfig copy;
  {
    std::shared_lock lk(mu_);
    // Working on a copy keeps mu_ free during the token request, so readers of the settings do not
    // wait for the network.
    copy = cfg_;
  }
  // A usable refresh token is preferred, and the authorisation code is tried only without one.
  // With neither, no request is sent and the error tells the operator to link the store.
  if (slot_.UsableRefresh()) return tokenViaRefresh(ctx, copy, gen);
  if (!copy.AuthorizationCode.empty()) return tokenViaAuthCode(ctx, copy, gen);
  return Fail("{}", kAuthRequired);
}

core::Result<std::string> Client::authHeader() const { return slot_.Header("bearer ", "no access token"); }

void Client::invalidateToken() { slot_.Invalidate(); }

core::Result<void> Client::tokenViaRefresh(const core::Context& ctx, const IFoodConfig& copy, std::uint64_t gen) {
  // The refresh token comes from the slot because the one in copy is not kept up to date.
  const core::FormValues form{{"clientId", copy.ClientID},
                              {"clientSecret", copy.ClientSecret},
                              {"grantType", "refresh_token"},
                              {"refreshToken", slot_.Tokens().Refresh}};
  return exchangeToken(ctx, form, gen);
}

core::Result<void> Client::tokenViaAuthCode(const core::Context& ctx, const IFoodConfig& copy, std::uint64_t gen) {
  const core::FormValues form{{"clientId", copy.ClientID},
                              {"clientSecret", copy.ClientSecret},
                              {"grantType", "authorization_code"},
                              {"authorizationCode", copy.AuthorizationCode},
                              {"authorizationCodeVerifier", copy.AuthorizationCodeVerifier}};
  // On failure the code stays in memory and in the store. This includes a discarded reply, so an
  // old application's exchange never reaches the clearing step below.
  if (auto r = exchangeToken(ctx, form, gen); !r) return r;
  bool cleared = false;
  {
    std::unique_lock lk(mu_);
    // A code stored meanwhile by a new link is left for its own exchange.
    if (cfg_.AuthorizationCode == copy.AuthorizationCode) {
      // The code has been used for a successful exchange. Left in place, it would be sent again by
      // obtainToken once no usable refresh token remains.
      cfg_.AuthorizationCode.clear();
      cfg_.AuthorizationCodeVerifier.clear();
      cleared = true;
    }
  }
  // The write runs after mu_ is released, and its failure is ignored since the exchange itself has
  // succeeded. The user code is written back unchanged beside the blank code and verifier.
  if (cleared && store_) (void)store_->UpsertIFoodAuthCode(ctx, idconta_, "", "", copy.UserCode);
  return {};
}

core::Result<void> Client::exchangeToken(const core::Context& ctx, const core::FormValues& form, std::uint64_t gen) {
  const std::string grant = GrantType(form);
  auto log = Log();
  // The request goes straight to hc_ and not through frame_, whose token callback would call
  // ensureToken again while this thread holds the slot's turn.
  httpx::Request req("POST", base() + std::string(kTokenPath));
  req.SetFormValues(form);
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.headers.Set("Accept", "application/json");
  req.max_response_bytes = kTokenReplyBytes;
  log.Info("requisição de token oauth", {{"grant_type", grant}});

  auto resp = hc_->Do(ctx, req);
  if (!resp) {
    log.Error("requisição de token oauth falhou", {{"grant_type", grant}, {"err", resp.error()}, {"code", "IFOOD_OAUTH_FAIL"}});
    return std::unexpected(resp.error());
  }

  if (resp->status != 200) {
    log.Warn("token oauth rejeitado", {{"grant_type", grant}, {"http_status", resp->status}, {"code", "IFOOD_OAUTH_REJECTED"}});
    log.Debug("corpo da rejeição do token oauth",
              {{"grant_type", grant}, {"http_status", resp->status}, {"body_preview", Preview(resp->body)}});
    // Only a refresh refused with 400 or 401 drops the tokens. A 500 leaves them for a later
    // attempt, and a refused authorisation code does not touch the live ones.
    if (grant == "refresh_token" && (resp->status == 400 || resp->status == 401)) {
      // A refusal of the old application's refresh token says nothing of the new one's tokens.
      slot_.Commit(gen, [](kit::TokenSet& t) { t = {}; }, [&](const kit::TokenSet&) {
        log.Warn("refresh token rejeitado, re-vinculo necessario via portal iFood",
                 {{"http_status", resp->status}, {"code", "IFOOD_REAUTH_REQUIRED"}});
        // The stored tokens are blanked too, otherwise the account's row would go on holding the
        // refused refresh token.
        if (store_) (void)store_->UpsertIFoodTokens(ctx, idconta_, "", "", TimePoint{}, TimePoint{});
      });
    }
    return Fail("status {} body {}", resp->status, Preview(resp->body));
  }

  auto reply = kit::DecodeTokenReply(
      resp->body, kit::TokenReplyKeys{
          .access = "accessToken", .refresh = "refreshToken", .expires_in = "expiresIn", .refresh_expires_in = ""});
  if (!reply) return core::WrapFail("oauth decode", reply.error());
  // A 200 reply without an access token fails here, before the commit, so the live tokens stay as
  // they were.
  if (reply->access.empty()) return Fail("oauth: empty access_token in response");

  // With a reply of 3600 s, the token is used for 3480 s once kAccessMargin is taken off; a reply
  // of 30 s is treated as 10800 s.
  const std::int64_t secs = reply->expires_in < kShortestExpiresIn ? kFallbackExpiresIn : reply->expires_in;
  // One clock reading serves both expiries. The saturating addition keeps a huge lifetime from
  // overflowing into a time in the past.
  const TimePoint t = clock_->Now();
  const TimePoint access_exp = core::AddSaturating(t, std::chrono::seconds(secs));
  const TimePoint refresh_exp = core::AddSaturating(t, kRefreshLifetime);
  const bool kept = slot_.Commit(
      gen,
      [&](kit::TokenSet& live) {
        live.Access = reply->access;
        live.AccessExpiry = access_exp;
        // A reply may leave out the refresh token. Writing the empty value would lose the live one
        // and force a new store link.
        if (!reply->refresh.empty()) {
          live.Refresh = reply->refresh;
          live.RefreshExpiry = refresh_exp;
        }
      },
      [&](const kit::TokenSet& live) {
        log.Info("token obtido",
                 {{"expires_in_s", secs}, {"has_refresh", !reply->refresh.empty()}, {"code", "IFOOD_TOKEN_REFRESHED"}});
        if (!store_) return;
        // The stored refresh expiry moves on also when the reply kept the live refresh token.
        if (auto w = store_->UpsertIFoodTokens(ctx, idconta_, live.Access, live.Refresh, access_exp, refresh_exp); !w) {
          // A failed write is only logged: the tokens are already live in memory and the exchange
          // still counts as successful.
          log.Warn("falha ao persistir tokens no DB", {{"err", w.error()}, {"code", "IFOOD_TOKEN_PERSIST_FAIL"}});
        }
      });
  // The discard is reported as an error so that the caller does not carry on as if it had a token
  // for the new application.
  if (!kept) {
    log.Warn("token descartado: credenciais do aplicativo trocadas durante a requisição",
             {{"grant_type", grant}, {"code", "IFOOD_TOKEN_DISCARDED"}});
    return Fail(kit::ErrTokenReplyDiscarded);
  }
  return {};
}

core::Result<void> Client::AuthenticateWithCode(const core::Context& ctx) {
  IFoodConfig copy;
  {
    std::shared_lock lk(mu_);
    copy = cfg_;
  }
  // These early checks fail without waiting for the turn. They do not replace the later ones,
  // since the settings can change during the wait.
  if (!copy.Ready()) return Fail("{}", kIncomplete);
  if (copy.AuthorizationCode.empty()) return Fail("{}", kNoCode);

  auto turn = slot_.TakeTurn(ctx);
  if (!turn) return std::unexpected(turn.error());
  // Another thread may have obtained a token while this one waited, in which case the code need
  // not be spent.
  if (slot_.FreshAccess()) return {};
  // The generation must be read before the settings are copied. If the credentials change in
  // between, the old generation gets the reply discarded; in the reverse order, old credentials
  // would pair with the new generation and their token would be kept.
  const std::uint64_t gen = slot_.Generation();
  {
    std::shared_lock lk(mu_);
    copy = cfg_;
  }
  // The previous holder of the turn may have exchanged and cleared the code seen above.
  if (copy.AuthorizationCode.empty()) return Fail("{}", kNoCode);
  return tokenViaAuthCode(ctx, copy, gen);
}

// Works in three steps: keep the code in memory and in the store, wait for the slot's turn, then
// exchange it. A blank code is refused before anything changes.
core::Result<void> Client::CompleteLink(const core::Context& ctx, std::string_view code) {
  const std::string trimmed = core::TrimSpace(code);
  if (trimmed.empty()) return Fail("authorization code is required");
  std::string verifier, user_code;
  {
    std::unique_lock lk(mu_);
    cfg_.AuthorizationCode = trimmed;
    // The verifier and user code are those left by RequestUserCode. They are read under the same
    // lock as the code is set, so the stored row gets a matching trio.
    verifier = cfg_.AuthorizationCodeVerifier;
    user_code = cfg_.UserCode;
  }
  if (store_) {
    // A failed write ends the link before the exchange, though the code stays in memory.
    if (auto w = store_->UpsertIFoodAuthCode(ctx, idconta_, trimmed, verifier, user_code); !w) return w;
  }

  auto turn = slot_.TakeTurn(ctx);
  if (!turn) return std::unexpected(turn.error());
  // Read before the settings copy for the same reason as in AuthenticateWithCode.
  const std::uint64_t gen = slot_.Generation();
  IFoodConfig copy;
  {
    std::shared_lock lk(mu_);
    copy = cfg_;
  }
  if (!copy.Ready()) return Fail("{}", kIncomplete);
  // The code handed in is the one exchanged, even when another link stored a newer one meanwhile.
  copy.AuthorizationCode = trimmed;
  return tokenViaAuthCode(ctx, copy, gen);
}

core::Result<UserCodeResponse> Client::RequestUserCode(const core::Context& ctx, std::string_view client_id) {
  std::string id = core::TrimSpace(client_id);
  if (id.empty()) {
    std::shared_lock lk(mu_);
    id = cfg_.ClientID;
  }
  if (id.empty()) return Fail("client_id is required to request user code");

  httpx::Request req("POST", base() + std::string(kUserCodePath));
  req.SetFormValues(core::FormValues{{"clientId", id}});
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.headers.Set("Accept", "application/json");
  req.max_response_bytes = kTokenReplyBytes;
  auto resp = hc_->Do(ctx, req);
  if (!resp) return core::WrapFail("userCode", resp.error());
  if (resp->status != 200) return Fail("userCode: status {} body {}", resp->status, Preview(resp->body));

  auto reply = domain::DecodeUserCodeResponse(resp->body);
  if (!reply) return core::WrapFail("userCode decode", reply.error());
  if (reply->UserCode.empty()) return Fail("userCode: empty user_code in response");

  auto log = Log();
  log.Info("user code obtido", {{"expires_in", reply->ExpiresIn}});
  // The user code itself is logged at debug level only; the info line carries just its lifetime.
  log.Debug("user code obtido", {{"user_code", reply->UserCode}, {"expires_in", reply->ExpiresIn}});
  {
    std::unique_lock lk(mu_);
    // The verifier is sent later with the authorisation code, so it must be kept from this reply.
    // A second request replaces it, and a code entered afterwards is sent with the newer verifier.
    cfg_.AuthorizationCodeVerifier = reply->AuthorizationCodeVerifier;
    cfg_.UserCode = reply->UserCode;
  }
  // A failed write does not fail the request, because CompleteLink takes the verifier from memory.
  if (store_) (void)store_->UpsertIFoodAuthCode(ctx, idconta_, "", reply->AuthorizationCodeVerifier, reply->UserCode);
  return *reply;
}

// ---- calls ----------------------------------------------------------------------------------------

core::Result<std::vector<Event>> Client::PollEvents(const core::Context& ctx) {
  Call call("GET", std::string(kPollPath), kPollReplyBytes, On401::Renew, "polling");
  call.headers.Set("Content-Type", "application/json");
  call.headers.Set("cache-control", "no-cache");
  // With no merchant id configured the header is left out rather than sent empty.
  if (const std::string m = merchantID(); !m.empty()) call.headers.Set("x-polling-merchants", m);

  auto sent = frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  const auto& r = sent->resp;
  auto log = Log();
  switch (r.status) {
    // No content means no waiting events, which is a success with an empty list and needs no
    // decoding.
    case 204:
      log.Debug("polling 204 — fila vazia");
      return std::vector<Event>{};
    // Kept apart from other refusals so the log can point the operator to the store id and the
    // link.
    case 403:
      log.Warn("polling negado: credencial sem acesso a esta loja (verifique o ID da loja e o vinculo no portal iFood)",
               {{"merchant_id", merchantID()}, {"code", "IFOOD_MERCHANT_UNAUTHORIZED"}});
      return Fail("polling: 403 merchant nao autorizado {}", Preview(r.body));
    case 200:
    case 202: {
      auto events = DecodePollEvents(r.body);
      log.Info("polling", {{"http_status", r.status}, {"count", events.size()}, {"body_bytes", r.body.size()}});
      return events;
    }
    default:
      return Refused("polling: ", r);
  }
}

core::Result<std::string> Client::FetchOrderJSON(const core::Context& ctx, std::string_view order_id) {
  const Call call("GET", std::string(kOrdersPath) + OrderSegment(order_id), kOrderReplyBytes, On401::Renew, "get order");
  auto sent = frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  bool log_json = false;
  {
    std::shared_lock lk(mu_);
    // The flag is copied so that mu_ is not held while the reply is processed and logged.
    log_json = cfg_.LogOrderJSON;
  }
  return kit::FetchedOrder(Log(), sent->resp, order_id, log_json,
                           {.fail_code = "IFOOD_GET_ORDER_FAIL", .preview = "preview do JSON do pedido", .ok_with_status = false});
}

core::Result<void> Client::AcknowledgeEvents(const core::Context& ctx, const std::vector<std::string>& event_ids) {
  bool skip = false;
  {
    std::shared_lock lk(mu_);
    skip = cfg_.SkipAck;
  }
  // Both cases report success, so callers need not check for an empty list themselves.
  if (skip || event_ids.empty()) return {};

  core::OrderedJson body = core::OrderedJson::array();
  // The ids "a" and "b" become [{"id":"a"},{"id":"b"}], all sent in a single request.
  for (const auto& id : event_ids) body.push_back(core::OrderedJson{{"id", id}});
  // No re-authentication: a refused acknowledgement leaves the events for the next poll.
  Call call("POST", std::string(kAckPath), kActionReplyBytes, On401::Keep);
  call.body = core::WriteJSON(body);
  call.headers.Set("Content-Type", "application/json");
  auto sent = frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  const auto& r = sent->resp;
  auto log = Log();
  if (r.status == 200 || r.status == 202) {
    log.Debug("ACK bem-sucedido", {{"http_status", r.status}, {"count", event_ids.size()}});
    return {};
  }
  log.Warn("ACK rejeitado", {{"http_status", r.status}, {"count", event_ids.size()}, {"code", "IFOOD_ACK_REJECTED"}});
  log.Debug("corpo da rejeição do ACK",
            {{"http_status", r.status}, {"count", event_ids.size()}, {"body_preview", Preview(r.body)}});
  return Refused("ack: ", r);
}

core::Result<void> Client::postAction(const core::Context& ctx, std::string path, std::optional<std::string> body) {
  Call call("POST", std::move(path), kActionReplyBytes, On401::Renew);
  // Built from call.path because path has already been moved from.
  call.what = fmt::format("action {}", call.path);
  call.body = body.value_or("");
  call.headers.Set("Content-Type", "application/json");
  auto log = Log();
  log.Debug("requisição de postAction", {{"url", base() + call.path}, {"path", call.path}});
  auto sent = frame_.Do(ctx, call, [&](const kit::Sent& s) {
    log.Debug("resposta de postAction", {{"path", call.path},
                                         {"http_status", s.resp.status},
                                         {"body_preview", httpx::BodyExcerpt(s.resp.body, 1024)}});
  });
  if (!sent) return std::unexpected(sent.error());
  const auto& r = sent->resp;
  if (r.status >= 200 && r.status <= 299) return {};
  // The flag lets callers tell a step iFood has already passed from a real refusal: a 409 without
  // any mention of cancelling sets it, a 500 does not.
  return kit::RefusedAction(core::Error(fmt::format("action {}: status {} {}", call.path, r.status, Preview(r.body))),
                            orderAlreadyAdvanced(r.status, r.body));
}

namespace {
// An id whose segment is "abc" with the action "confirm" gives /order/v1.0/orders/abc/confirm.
std::string ActionPath(std::string_view order_id, std::string_view action) {
  return std::string(kOrdersPath) + OrderSegment(order_id) + "/" + std::string(action);
}
}  // namespace

core::Result<void> Client::ConfirmOrder(const core::Context& ctx, std::string_view order_id) {
  return postAction(ctx, ActionPath(order_id, "confirm"), std::nullopt);
}

core::Result<void> Client::DispatchOrder(const core::Context& ctx, std::string_view order_id) {
  return postAction(ctx, ActionPath(order_id, "dispatch"), std::nullopt);
}

core::Result<void> Client::ReadyToPickup(const core::Context& ctx, std::string_view order_id) {
  return postAction(ctx, ActionPath(order_id, "readyToPickup"), std::nullopt);
}

core::Result<void> Client::RequestCancellation(const core::Context& ctx, std::string_view order_id,
                                               std::string_view reason, std::string_view cancellation_code) {
  core::OrderedJson body = core::OrderedJson::object();
  // The parameters take the reason first and the code second. Both are string views, so swapped
  // arguments would compile and be sent under the wrong keys.
  body["cancellationCode"] = std::string(cancellation_code);
  body["reason"] = std::string(reason);
  return postAction(ctx, ActionPath(order_id, "requestCancellation"), core::WriteJSON(body));
}

core::Result<void> Client::AcceptCancellation(const core::Context& ctx, std::string_view order_id) {
  return postAction(ctx, ActionPath(order_id, "acceptCancellation"), std::nullopt);
}

core::Result<void> Client::DenyCancellation(const core::Context& ctx, std::string_view order_id) {
  return postAction(ctx, ActionPath(order_id, "denyCancellation"), std::nullopt);
}

// Succeeds at once, even without credentials or with a cancelled context, since neither is looked
// at.
core::Result<void> Client::ConcludeOrder(const core::Context&, std::string_view) { return {}; }

}  // namespace quintaro::ifood
