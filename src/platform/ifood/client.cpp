#include "platform/ifood/client.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"
#include "adapters/httpclient/body_excerpt.hpp"
#include "ports/errors.hpp"

namespace quintaro::ifood {

namespace {

using namespace std::chrono_literals;
using core::Fail;

constexpr std::string_view kIncomplete = "incomplete credentials (client_id, client_secret, merchant_id)";
constexpr std::string_view kAuthRequired =
    "authorization required — configure authorization code via iFood portal and save in settings";
constexpr std::string_view kNoCode = "no authorization code to exchange";

constexpr auto kAccessMargin = 120s;
constexpr auto kRefreshLifetime = std::chrono::seconds(604800);
constexpr std::int64_t kShortestExpiresIn = 60;
constexpr std::int64_t kFallbackExpiresIn = 10800;

constexpr std::string_view kTokenPath = "/authentication/v1.0/oauth/token";
constexpr std::string_view kUserCodePath = "/authentication/v1.0/oauth/userCode";
constexpr std::string_view kPollPath = "/order/v1.0/events%3Apolling?groups=ORDER_STATUS";
constexpr std::string_view kOrdersPath = "/order/v1.0/orders/";
constexpr std::string_view kAckPath = "/order/v1.0/events/acknowledgment";

// The order id as one path segment. A bare "." or ".." would be taken as a dot segment and
// folded away on the way out (sending a confirmation to another resource), so its dots go escaped.
std::string OrderSegment(std::string_view order_id) {
  if (order_id == "." || order_id == "..") {
    std::string out;
    for (std::size_t i = 0; i < order_id.size(); ++i) out += "%2E";
    return out;
  }
  return core::PathEscape(order_id);
}

logging::Logger Log() { return logging::WithComponent("ifood"); }

std::string Preview(std::string_view body) { return httpx::BodyExcerpt(body); }

std::unexpected<core::Error> Refused(std::string_view prefix, const httpx::Response& r) {
  return Fail("{}status {} {}", prefix, r.status, Preview(r.body));
}

std::string GrantType(const core::FormValues& form) {
  if (auto it = form.find("grantType"); it != form.end()) return it->second;
  if (auto it = form.find("grant_type"); it != form.end()) return it->second;
  return "";
}

struct TokenReply {
  std::string access;
  std::string refresh;
  std::int64_t expires_in = 0;
};

// Only through the strict readers: their messages name members, never the values (a token).
core::Result<TokenReply> DecodeTokenReply(std::string_view body) {
  auto doc = core::ParseJSON(body);
  if (!doc) return std::unexpected(doc.error());
  if (doc->is_null()) *doc = core::Json::object();  // null reads as an empty record
  TokenReply out;
  auto access = core::GetString(*doc, "accessToken");
  if (!access) return std::unexpected(access.error());
  auto refresh = core::GetString(*doc, "refreshToken");
  if (!refresh) return std::unexpected(refresh.error());
  auto exp = core::GetInt(*doc, "expiresIn");
  if (!exp) return std::unexpected(exp.error());
  out.access = access->value_or("");
  out.refresh = refresh->value_or("");
  out.expires_in = exp->value_or(0);
  return out;
}

}  // namespace

bool orderAlreadyAdvanced(int status, std::string_view body) {
  if (status != 409 && status != 422) return false;
  const std::string lower = core::ToLower(body);
  if (lower.find("cancel") != std::string::npos) return false;
  if (status == 409) return true;
  return lower.find("cannot transition") != std::string::npos;
}

Client::Client(ClientParts parts)
    : hc_(std::move(parts.hc)),
      store_(std::move(parts.store)),
      idconta_(std::move(parts.idconta)),
      clock_(parts.clock ? parts.clock : &core::RealClock()),
      cfg_(std::move(parts.cfg)) {
  access_token_ = cfg_.AccessToken;
  refresh_token_ = cfg_.RefreshToken;
  access_expiry_ = cfg_.AccessTokenExpiry;
  refresh_expiry_ = cfg_.RefreshTokenExpiry;
}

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
  std::shared_lock lk(mu_);
  IFoodConfig c = cfg_;
  c.AccessToken = access_token_;
  c.RefreshToken = refresh_token_;
  c.AccessTokenExpiry = access_expiry_;
  c.RefreshTokenExpiry = refresh_expiry_;
  return c;
}

bool Client::SetCredentials(IFoodConfig next) {
  std::unique_lock lk(mu_);
  const bool keep = next.ClientID == cfg_.ClientID && next.ClientSecret == cfg_.ClientSecret;
  if (keep) {
    next.AccessToken = access_token_;
    next.RefreshToken = refresh_token_;
    next.AccessTokenExpiry = access_expiry_;
    next.RefreshTokenExpiry = refresh_expiry_;
  } else {
    next.AccessToken.clear();
    next.RefreshToken.clear();
    next.AccessTokenExpiry = TimePoint{};
    next.RefreshTokenExpiry = TimePoint{};
  }
  cfg_ = std::move(next);
  access_token_ = cfg_.AccessToken;
  refresh_token_ = cfg_.RefreshToken;
  access_expiry_ = cfg_.AccessTokenExpiry;
  refresh_expiry_ = cfg_.RefreshTokenExpiry;
  return keep;
}

std::chrono::nanoseconds Client::PollInterval() const {
  std::shared_lock lk(mu_);
  return cfg_.PollInterval;
}

std::string Client::base() const {
  std::string b;
  {
    std::shared_lock lk(mu_);
    b = core::TrimSpace(cfg_.BaseURL);
  }
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

std::string Client::merchantID() const {
  std::shared_lock lk(mu_);
  return cfg_.MerchantID;
}

// ---- tokens -----------------------------------------------------------------------------------

bool Client::usableAccess(TimePoint t) const {
  return !access_token_.empty() && t < access_expiry_ - kAccessMargin;
}

bool Client::usableRefresh(TimePoint t) const { return !refresh_token_.empty() && t < refresh_expiry_; }

core::Result<void> Client::ensureToken(const core::Context& ctx) {
  IFoodConfig copy;
  bool usable = false;
  {
    std::shared_lock lk(mu_);
    copy = cfg_;
    usable = usableAccess(now());
  }
  if (!copy.Ready()) return Fail("{}", kIncomplete);
  if (usable) return {};

  std::lock_guard rl(refresh_mu_);
  bool refresh_ok = false;
  {
    std::shared_lock lk(mu_);
    copy = cfg_;
    const TimePoint t = now();
    usable = usableAccess(t);
    refresh_ok = usableRefresh(t);
  }
  if (usable) return {};
  if (refresh_ok) return tokenViaRefresh(ctx, copy);
  if (!copy.AuthorizationCode.empty()) return tokenViaAuthCode(ctx, copy);
  return Fail("{}", kAuthRequired);
}

core::Result<std::string> Client::authHeader() const {
  std::shared_lock lk(mu_);
  if (access_token_.empty()) return Fail("no access token");
  return "bearer " + access_token_;
}

void Client::invalidateToken() {
  std::unique_lock lk(mu_);
  access_token_.clear();
  access_expiry_ = TimePoint{};
}

void Client::invalidateTokenIf(std::string_view refused_bearer) {
  // Two calls refused at once: the second must not throw away the token the first just obtained.
  std::unique_lock lk(mu_);
  if ("bearer " + access_token_ != refused_bearer) return;
  access_token_.clear();
  access_expiry_ = TimePoint{};
}

core::Result<void> Client::tokenViaRefresh(const core::Context& ctx, const IFoodConfig& copy) {
  core::FormValues form{{"clientId", copy.ClientID},
                        {"clientSecret", copy.ClientSecret},
                        {"grantType", "refresh_token"}};
  {
    std::shared_lock lk(mu_);
    form.emplace("refreshToken", refresh_token_);
  }
  return exchangeToken(ctx, form);
}

core::Result<void> Client::tokenViaAuthCode(const core::Context& ctx, const IFoodConfig& copy) {
  const core::FormValues form{{"clientId", copy.ClientID},
                              {"clientSecret", copy.ClientSecret},
                              {"grantType", "authorization_code"},
                              {"authorizationCode", copy.AuthorizationCode},
                              {"authorizationCodeVerifier", copy.AuthorizationCodeVerifier}};
  if (auto r = exchangeToken(ctx, form); !r) return r;
  bool cleared = false;
  {
    std::unique_lock lk(mu_);
    // A code stored meanwhile by a new link is left for its own exchange.
    if (cfg_.AuthorizationCode == copy.AuthorizationCode) {
      cfg_.AuthorizationCode.clear();
      cfg_.AuthorizationCodeVerifier.clear();
      cleared = true;
    }
  }
  if (cleared && store_) (void)store_->UpsertIFoodAuthCode(ctx, idconta_, "", "", copy.UserCode);
  return {};
}

core::Result<void> Client::exchangeToken(const core::Context& ctx, const core::FormValues& form) {
  const std::string grant = GrantType(form);
  auto log = Log();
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
    if (grant == "refresh_token" && (resp->status == 400 || resp->status == 401)) {
      {
        std::unique_lock lk(mu_);
        access_token_.clear();
        refresh_token_.clear();
        access_expiry_ = TimePoint{};
        refresh_expiry_ = TimePoint{};
      }
      log.Warn("refresh token rejeitado, re-vinculo necessario via portal iFood",
               {{"http_status", resp->status}, {"code", "IFOOD_REAUTH_REQUIRED"}});
      if (store_) (void)store_->UpsertIFoodTokens(ctx, idconta_, "", "", TimePoint{}, TimePoint{});
    }
    return Fail("status {} body {}", resp->status, Preview(resp->body));
  }

  auto reply = DecodeTokenReply(resp->body);
  if (!reply) return core::WrapFail("oauth decode", reply.error());
  if (reply->access.empty()) return Fail("oauth: empty access_token in response");

  const std::int64_t secs = reply->expires_in < kShortestExpiresIn ? kFallbackExpiresIn : reply->expires_in;
  const TimePoint t = now();
  const TimePoint access_exp = core::AddSaturating(t, std::chrono::seconds(secs));
  const TimePoint refresh_exp = core::AddSaturating(t, kRefreshLifetime);
  std::string refresh_to_store;
  {
    std::unique_lock lk(mu_);
    access_token_ = reply->access;
    access_expiry_ = access_exp;
    if (!reply->refresh.empty()) {
      refresh_token_ = reply->refresh;
      refresh_expiry_ = refresh_exp;
    }
    refresh_to_store = refresh_token_;
  }
  log.Info("token obtido",
           {{"expires_in_s", secs}, {"has_refresh", !reply->refresh.empty()}, {"code", "IFOOD_TOKEN_REFRESHED"}});
  if (store_) {
    if (auto w = store_->UpsertIFoodTokens(ctx, idconta_, reply->access, refresh_to_store, access_exp, refresh_exp); !w) {
      log.Warn("falha ao persistir tokens no DB", {{"err", w.error()}, {"code", "IFOOD_TOKEN_PERSIST_FAIL"}});
    }
  }
  return {};
}

core::Result<void> Client::AuthenticateWithCode(const core::Context& ctx) {
  IFoodConfig copy;
  {
    std::shared_lock lk(mu_);
    copy = cfg_;
  }
  if (!copy.Ready()) return Fail("{}", kIncomplete);
  if (copy.AuthorizationCode.empty()) return Fail("{}", kNoCode);

  std::lock_guard rl(refresh_mu_);
  bool usable = false;
  {
    std::shared_lock lk(mu_);
    copy = cfg_;
    usable = usableAccess(now());
  }
  if (usable) return {};
  if (copy.AuthorizationCode.empty()) return Fail("{}", kNoCode);
  return tokenViaAuthCode(ctx, copy);
}

core::Result<void> Client::CompleteLink(const core::Context& ctx, std::string_view code) {
  const std::string trimmed = core::TrimSpace(code);
  if (trimmed.empty()) return Fail("authorization code is required");
  std::string verifier, user_code;
  {
    std::unique_lock lk(mu_);
    cfg_.AuthorizationCode = trimmed;
    verifier = cfg_.AuthorizationCodeVerifier;
    user_code = cfg_.UserCode;
  }
  if (store_) {
    if (auto w = store_->UpsertIFoodAuthCode(ctx, idconta_, trimmed, verifier, user_code); !w) return w;
  }

  std::lock_guard rl(refresh_mu_);
  IFoodConfig copy;
  {
    std::shared_lock lk(mu_);
    copy = cfg_;
  }
  if (!copy.Ready()) return Fail("{}", kIncomplete);
  // The code handed in is the one exchanged, even when another link stored a newer one meanwhile.
  copy.AuthorizationCode = trimmed;
  return tokenViaAuthCode(ctx, copy);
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
  log.Debug("user code obtido", {{"user_code", reply->UserCode}, {"expires_in", reply->ExpiresIn}});
  {
    std::unique_lock lk(mu_);
    cfg_.AuthorizationCodeVerifier = reply->AuthorizationCodeVerifier;
    cfg_.UserCode = reply->UserCode;
  }
  if (store_) (void)store_->UpsertIFoodAuthCode(ctx, idconta_, "", reply->AuthorizationCodeVerifier, reply->UserCode);
  return *reply;
}

// ---- the request frame ---------------------------------------------------------------------------

core::Result<Client::Sent> Client::send(const core::Context& ctx, const Call& call, std::string* used_token) {
  if (auto r = ensureToken(ctx); !r) return std::unexpected(r.error());
  auto bearer = authHeader();
  if (!bearer) return std::unexpected(bearer.error());
  if (used_token) *used_token = *bearer;

  Sent out;
  out.url = base() + call.path;
  httpx::Request req(call.method, out.url);
  req.headers = call.headers;
  req.headers.Set("Authorization", *bearer);
  req.headers.Set("Accept", "application/json");
  req.body = call.body;
  req.max_response_bytes = call.limit;
  auto resp = hc_->Do(ctx, req);
  if (!resp) return std::unexpected(resp.error());
  out.resp = std::move(*resp);
  return out;
}

core::Result<Client::Sent> Client::sendWithReauth(const core::Context& ctx, const Call& call, std::string_view what,
                                                  const std::function<void(const Sent&)>& seen) {
  std::string used;
  auto first = send(ctx, call, &used);
  if (first && seen) seen(*first);
  if (!first || first->resp.status != 401) return first;
  invalidateTokenIf(used);
  if (auto t = ensureToken(ctx); !t) {
    return core::WrapFail(fmt::format("{}: 401 and refresh failed", what), t.error());
  }
  // A second 401 is reported by the caller like any other refusal.
  auto second = send(ctx, call, nullptr);
  if (second && seen) seen(*second);
  return second;
}

// ---- calls ----------------------------------------------------------------------------------------

core::Result<std::vector<Event>> Client::PollEvents(const core::Context& ctx) {
  Call call = NewCall("GET", std::string(kPollPath), kPollReplyBytes);
  call.headers.Set("Content-Type", "application/json");
  call.headers.Set("cache-control", "no-cache");
  if (const std::string m = merchantID(); !m.empty()) call.headers.Set("x-polling-merchants", m);

  auto sent = sendWithReauth(ctx, call, "polling");
  if (!sent) return std::unexpected(sent.error());
  const auto& r = sent->resp;
  auto log = Log();
  switch (r.status) {
    case 204:
      log.Debug("polling 204 — fila vazia");
      return std::vector<Event>{};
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
  Call call = NewCall("GET", std::string(kOrdersPath) + OrderSegment(order_id), kOrderReplyBytes);
  auto sent = sendWithReauth(ctx, call, "get order");
  if (!sent) return std::unexpected(sent.error());
  auto& r = sent->resp;
  auto log = Log();
  if (r.status != 200) {
    log.Warn("GET do pedido falhou", {{"order_id", order_id},
                                       {"http_status", r.status},
                                       {"body_bytes", r.body.size()},
                                       {"code", "IFOOD_GET_ORDER_FAIL"}});
    return Refused("get order: ", r);
  }
  log.Info("GET do pedido OK", {{"order_id", order_id}, {"body_bytes", r.body.size()}});
  bool log_json = false;
  {
    std::shared_lock lk(mu_);
    log_json = cfg_.LogOrderJSON;
  }
  if (log_json && !r.body.empty()) {
    log.Debug("preview do JSON do pedido", {{"order_id", order_id}, {"json_preview", httpx::BodyExcerpt(r.body, 8192)}});
  }
  return std::move(r.body);
}

core::Result<void> Client::AcknowledgeEvents(const core::Context& ctx, const std::vector<std::string>& event_ids) {
  bool skip = false;
  {
    std::shared_lock lk(mu_);
    skip = cfg_.SkipAck;
  }
  if (skip || event_ids.empty()) return {};

  core::OrderedJson body = core::OrderedJson::array();
  for (const auto& id : event_ids) body.push_back(core::OrderedJson{{"id", id}});
  Call call = NewCall("POST", std::string(kAckPath), kActionReplyBytes);
  call.body = core::WriteJSON(body);
  call.headers.Set("Content-Type", "application/json");
  // No re-authentication: a refused acknowledgement leaves the events for the next poll.
  auto sent = send(ctx, call, nullptr);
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
  Call call = NewCall("POST", std::move(path), kActionReplyBytes);
  call.body = body.value_or("");
  call.headers.Set("Content-Type", "application/json");
  auto log = Log();
  log.Debug("requisição de postAction", {{"url", base() + call.path}, {"path", call.path}});
  auto sent = sendWithReauth(ctx, call, fmt::format("action {}", call.path), [&](const Sent& s) {
    log.Debug("resposta de postAction", {{"path", call.path},
                                         {"http_status", s.resp.status},
                                         {"body_preview", httpx::BodyExcerpt(s.resp.body, 1024)}});
  });
  if (!sent) return std::unexpected(sent.error());
  const auto& r = sent->resp;
  if (r.status >= 200 && r.status <= 299) return {};
  core::Error err(fmt::format("action {}: status {} {}", call.path, r.status, Preview(r.body)));
  if (orderAlreadyAdvanced(r.status, r.body)) return Fail(ports::AlreadyAdvanced(err));
  return Fail(err);
}

namespace {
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

core::Result<void> Client::ConcludeOrder(const core::Context&, std::string_view) { return {}; }

}  // namespace quintaro::ifood
