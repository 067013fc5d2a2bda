#include "platform/opendelivery/client.hpp"

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"
#include "adapters/httpclient/body_excerpt.hpp"
#include "platform/opendelivery/client_internal.hpp"
#include "platform/opendelivery/signing.hpp"
#include "ports/errors.hpp"

namespace quintaro::opendelivery {

using core::Fail;
using namespace std::chrono_literals;

const core::Error ErrTokenDiscarded("oauth: credenciais alteradas durante a requisição do token");

namespace {

constexpr std::int64_t kShortestExpiresIn = 60;
constexpr std::int64_t kFallbackExpiresIn = 3600;

std::string GrantType(const core::FormValues& form) {
  auto it = form.find("grant_type");
  return it == form.end() ? std::string() : it->second;
}

// The five values a session belongs to: a change of any of them makes a reply in flight stale.
bool SameSession(const Credentials& a, const Credentials& b) {
  return a.BaseURL == b.BaseURL && a.MerchantID == b.MerchantID && a.ClientID == b.ClientID &&
         a.ClientSecret == b.ClientSecret && a.AuthorizationCode == b.AuthorizationCode;
}

}  // namespace

std::string OrderSegment(std::string_view order_id) {
  // A bare "." or ".." would be folded away as a dot segment on the way out.
  if (order_id == "." || order_id == "..") {
    std::string out;
    for (std::size_t i = 0; i < order_id.size(); ++i) out += "%2E";
    return out;
  }
  return core::PathEscape(order_id);
}

std::string Preview(std::string_view body) { return httpx::BodyExcerpt(body); }

logging::Logger Client::log(const core::Context& ctx) const {
  return logging::WithComponentCtx(ctx, "opendelivery").With({{"platform", spec_.Code}});
}

Client::Client(opendelivery::Spec spec, Credentials creds, ClientOptions opts)
    : spec_(std::move(spec)), clock_(opts.clock ? opts.clock : &core::RealClock()), creds_(std::move(creds)) {
  httpx::MarketplaceClientOptions o;
  o.retry_on_429 = !spec_.NoRetryOn429;
  if (spec_.SignRequests) {
    // Under the retrying stage: every attempt is signed, each with the same signature.
    o.wrap_network = [this](std::shared_ptr<httpx::Transport> network) -> std::shared_ptr<httpx::Transport> {
      return std::make_shared<SigningTransport>(std::move(network), [this] { return clientSecret(); },
                                                spec_.OAuthPath);
    };
  }
  hc_ = httpx::NewMarketplaceClient(o);
}

std::unique_ptr<Client> NewClient(Spec spec, Credentials creds, ClientOptions opts) {
  return std::make_unique<Client>(std::move(spec), std::move(creds), opts);
}

// ---- settings -------------------------------------------------------------------------------------

void Client::SetTokenSink(TokenSink sink) {
  std::unique_lock lk(mu_);
  token_sink_ = std::move(sink);
}

void Client::SetCreds(Credentials creds) {
  std::lock_guard wb(writeback_mu_);
  std::unique_lock lk(mu_);
  if (!SameSession(creds_, creds)) ++cred_gen_;
  creds_ = std::move(creds);
  token_.clear();
  exp_ = TimePoint{};
  onboarded_ = false;
  list_state_.clear();
  ++list_gen_;
}

Credentials Client::CredsSnapshot() const {
  std::shared_lock lk(mu_);
  return creds_;
}

void Client::SetActive(bool active) {
  std::unique_lock lk(mu_);
  creds_.Active = active;
}

bool Client::Active() const {
  std::shared_lock lk(mu_);
  return creds_.Active;
}

bool Client::AutoAtendimento() const {
  std::shared_lock lk(mu_);
  return creds_.AutoAtendimento;
}

std::chrono::nanoseconds Client::PollInterval() const {
  std::chrono::nanoseconds d;
  {
    std::shared_lock lk(mu_);
    d = creds_.PollInterval;
  }
  if (d.count() <= 0) d = spec_.DefaultPollSeconds > 0 ? std::chrono::seconds(spec_.DefaultPollSeconds) : 12s;
  return std::max<std::chrono::nanoseconds>(d, std::chrono::seconds(spec_.MinPollSeconds));
}

bool Client::Ready() const {
  std::shared_lock lk(mu_);
  return ReadyFor(creds_, spec_);
}

std::string Client::clientSecret() const {
  std::shared_lock lk(mu_);
  return creds_.ClientSecret;
}

std::string Client::base() const {
  std::string b;
  {
    std::shared_lock lk(mu_);
    b = core::TrimSpace(creds_.BaseURL);
  }
  if (b.empty()) b = core::TrimSpace(spec_.DefaultBaseURL);
  while (!b.empty() && (b.back() == '/' || b.back() == ' ' || b.back() == '\t')) b.pop_back();
  return core::TrimSpace(b);
}

// ---- tokens ---------------------------------------------------------------------------------------

bool Client::freshToken(TimePoint t) const { return !token_.empty() && t < exp_ - kTokenMargin; }

core::Result<std::string> Client::authHeader() const {
  std::shared_lock lk(mu_);
  if (token_.empty()) return Fail("token ausente");
  return "Bearer " + token_;
}

void Client::invalidateToken() {
  std::unique_lock lk(mu_);
  token_.clear();
  exp_ = TimePoint{};
  creds_.AccessToken.clear();
  creds_.TokenExpiry = TimePoint{};
}

core::Result<void> Client::lockAcquisition(const core::Context& ctx, std::unique_lock<std::timed_mutex>& lk) {
  // A waiter gives up when its own context ends, not when the other caller's request does.
  while (!lk.try_lock_for(20ms)) {
    if (auto err = ctx.Err()) return Fail(*err);
  }
  return {};
}

core::Result<void> Client::ensureToken(const core::Context& ctx) {
  auto look = [&](Credentials& copy, bool& fresh, std::uint64_t& gen) {
    std::shared_lock lk(mu_);
    copy = creds_;
    fresh = freshToken(now());
    gen = cred_gen_;
  };
  Credentials copy;
  bool fresh = false;
  std::uint64_t gen = 0;
  look(copy, fresh, gen);
  if (!ReadyFor(copy, spec_)) return Fail("credenciais incompletas ({})", requiredCredsHint(spec_));
  if (fresh) return {};

  std::unique_lock<std::timed_mutex> acquiring(acquire_mu_, std::defer_lock);
  if (auto r = lockAcquisition(ctx, acquiring); !r) return r;
  look(copy, fresh, gen);
  if (!ReadyFor(copy, spec_)) return Fail("credenciais incompletas ({})", requiredCredsHint(spec_));
  if (fresh) return {};
  if (spec_.OAuthShopLevelCode) return ensureShopToken(ctx, copy, gen);

  core::FormValues form{{"client_id", copy.ClientID},
                        {"client_secret", copy.ClientSecret},
                        {"grant_type", "client_credentials"}};
  if (spec_.OAuthSendEmptyScope) form.emplace("scope", "");
  auto reply = postOAuthForm(ctx, form);
  if (!reply) return std::unexpected(reply.error());
  std::unique_lock lk(mu_);
  if (gen != cred_gen_) return Fail(ErrTokenDiscarded);
  token_ = reply->access;
  exp_ = reply->expiry;
  return {};
}

core::Result<void> Client::ensureShopToken(const core::Context& ctx, const Credentials& copy, std::uint64_t gen) {
  if (!copy.AccessToken.empty() && now() < copy.TokenExpiry - kTokenMargin) {
    std::unique_lock lk(mu_);
    if (gen != cred_gen_) return Fail(ErrTokenDiscarded);
    token_ = copy.AccessToken;
    exp_ = copy.TokenExpiry;
    return {};
  }
  if (!copy.RefreshToken.empty()) {
    auto r = requestShopToken(ctx,
                              {{"client_id", copy.ClientID},
                               {"grant_type", "refresh_token"},
                               {"refresh_token", copy.RefreshToken}},
                              gen);
    if (r) return r;
    if (core::Is(r.error(), ErrTokenDiscarded)) return r;
    log(ctx).Warn("renovação do token da loja falhou; tentando o código de autorização",
                  {{"err", r.error()}, {"code", "OD_OAUTH_REJECTED"}});
  }
  if (!copy.AuthorizationCode.empty()) {
    return requestShopToken(ctx,
                            {{"client_id", copy.ClientID},
                             {"grant_type", "shop_level_authorization_code"},
                             {"authorization_code", copy.AuthorizationCode}},
                            gen);
  }
  return Fail("oauth: loja sem código de autorização");
}

core::Result<void> Client::requestShopToken(const core::Context& ctx, const core::FormValues& form,
                                            std::uint64_t gen) {
  auto reply = postOAuthForm(ctx, form);
  if (!reply) return std::unexpected(reply.error());
  // The check, the update and the hand-over to the sink form one section that SetCreds also
  // takes: a session asked for under other credentials never reaches the row re-authorised since.
  std::lock_guard wb(writeback_mu_);
  TokenSink sink;
  std::string refresh;
  {
    std::unique_lock lk(mu_);
    if (gen != cred_gen_) return Fail(ErrTokenDiscarded);
    token_ = reply->access;
    exp_ = reply->expiry;
    creds_.AccessToken = reply->access;
    creds_.TokenExpiry = reply->expiry;
    if (!reply->refresh.empty()) creds_.RefreshToken = reply->refresh;
    sink = token_sink_;
    refresh = creds_.RefreshToken;
  }
  if (sink) sink(ctx, reply->access, refresh, reply->expiry);
  return {};
}

core::Result<Client::TokenReply> Client::postOAuthForm(const core::Context& ctx, const core::FormValues& form) {
  const std::string grant = GrantType(form);
  auto lg = log(ctx);
  httpx::Request req("POST", base() + spec_.OAuthPath);
  req.SetFormValues(form);
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.headers.Set("Accept", "application/json");
  req.max_response_bytes = kTokenReplyBytes;
  lg.Info("requisição de token oauth", {{"grant_type", grant}});
  auto resp = hc_->Do(ctx, req);
  if (!resp) {
    lg.Error("requisição de token oauth falhou", {{"err", resp.error()}, {"code", "OD_OAUTH_FAIL"}});
    return core::WrapFail("oauth", resp.error());
  }
  if (resp->status != 200) {
    lg.Warn("token oauth rejeitado", {{"http_status", resp->status}, {"code", "OD_OAUTH_REJECTED"}});
    lg.Debug("corpo da resposta oauth rejeitada", {{"http_status", resp->status}, {"body_preview", Preview(resp->body)}});
    return Fail("oauth: status {} body {}", resp->status, Preview(resp->body));
  }
  // Only through the strict readers: their messages name members, never values (a token).
  auto doc = core::ParseJSON(resp->body);
  if (!doc) return core::WrapFail("oauth decode", doc.error());
  auto access = core::GetString(*doc, "access_token");
  if (!access) return core::WrapFail("oauth decode", access.error());
  auto refresh = core::GetString(*doc, "refresh_token");
  if (!refresh) return core::WrapFail("oauth decode", refresh.error());
  auto expires = core::GetInt(*doc, "expires_in");
  if (!expires) return core::WrapFail("oauth decode", expires.error());
  if (access->value_or("").empty()) return Fail("oauth: access_token vazio");
  std::int64_t secs = expires->value_or(0);
  if (secs < kShortestExpiresIn) secs = kFallbackExpiresIn;
  lg.Info("token oauth obtido", {{"grant_type", grant}, {"expires_in_s", secs}});
  TokenReply out;
  out.access = **access;
  out.refresh = refresh->value_or("");
  out.expiry = core::AddSaturating(now(), std::chrono::seconds(secs));
  return out;
}

// ---- merchant headers -----------------------------------------------------------------------------

std::string Client::pollingMerchantID(std::string_view merchant_id) const {
  std::string id = core::TrimSpace(merchant_id);
  if (id.empty() || !spec_.PollingMerchantID) return id;
  return spec_.PollingMerchantID(id);
}

std::optional<std::string> Client::merchantHeaderValue() const {
  std::string id;
  {
    std::shared_lock lk(mu_);
    id = pollingMerchantID(creds_.MerchantID);
  }
  switch (spec_.MerchantHeader) {
    case MerchantHeaderJSONArray:
      if (id.empty()) return std::string("[]");
      return core::WriteJSON(core::Json::array({id}));
    case MerchantHeaderNone:
      return std::nullopt;
    default:
      return id;
  }
}

void Client::applyExtraHeaders(httpx::Request& req) const {
  for (const auto& [name, value] : spec_.StaticHeaders) req.headers.Set(name, value);
  if (spec_.MerchantIDHeaderName.empty()) return;
  std::string m;
  {
    std::shared_lock lk(mu_);
    m = core::TrimSpace(creds_.MerchantID);
  }
  if (!m.empty()) req.headers.Set(spec_.MerchantIDHeaderName, m);
}

// ---- the request frame ----------------------------------------------------------------------------

core::Result<httpx::Request> Client::frame(const core::Context& ctx, std::string method, std::string_view resource,
                                           std::size_t cap) {
  if (auto t = ensureToken(ctx); !t) return std::unexpected(t.error());
  auto bearer = authHeader();
  if (!bearer) return std::unexpected(bearer.error());
  httpx::Request req(std::move(method), base() + spec_.ResourcePath + std::string(resource));
  req.headers.Set("Authorization", *bearer);
  req.max_response_bytes = cap;
  return req;
}

// ---- onboarding -----------------------------------------------------------------------------------

core::Result<void> Client::EnsureOnboarded(const core::Context& ctx) {
  if (!spec_.Onboarding) return {};
  std::string merchant;
  std::uint64_t gen = 0;
  {
    std::shared_lock lk(mu_);
    if (onboarded_) return {};
    merchant = core::TrimSpace(creds_.MerchantID);
    gen = cred_gen_;
  }
  auto body = spec_.Onboarding(merchant);
  if (!body) return core::WrapFail("onboarding", body.error());
  auto req = frame(ctx, "PUT",
                   "/merchantOnboarding?" + core::FormEncode({{"merchantId", pollingMerchantID(merchant)}}),
                   kActionReplyBytes);
  if (!req) return std::unexpected(req.error());
  req->body = std::move(*body);
  req->headers.Set("Content-Type", "application/json");
  req->headers.Set("Accept", "application/json");
  applyExtraHeaders(*req);
  auto resp = hc_->Do(ctx, *req);
  if (!resp) return core::WrapFail("onboarding", resp.error());
  if (resp->status == 401) invalidateToken();
  if (!resp->OK()) return Fail("onboarding: status {} {}", resp->status, Preview(resp->body));
  {
    std::unique_lock lk(mu_);
    if (gen == cred_gen_) onboarded_ = true;
  }
  log(ctx).Info("loja registrada na plataforma", {{"merchant_id", merchant}, {"http_status", resp->status}});
  return {};
}

// ---- event poll, documents, actions, acknowledgement ---------------------------------------------

core::Result<std::vector<Event>> Client::PollAllEvents(const core::Context& ctx) {
  if (spec_.ListDiscovery) return pollListDiscovery(ctx);
  return PollEventsByType(ctx, "");
}

core::Result<std::vector<Event>> Client::PollEventsByType(const core::Context& ctx, std::string_view event_type) {
  std::string resource = "/events:polling";
  if (!event_type.empty()) {
    const char* key = spec_.PollEventTypeSingular ? "eventType" : "eventType[]";
    resource += "?" + core::FormEncode({{key, std::string(event_type)}});
  }
  auto req = frame(ctx, "GET", resource, kPollReplyBytes);
  if (!req) return std::unexpected(req.error());
  req->headers.Set("Accept", "*/*");
  applyExtraHeaders(*req);
  if (auto m = merchantHeaderValue()) req->headers.Set("x-polling-merchants", *m);
  auto resp = hc_->Do(ctx, *req);
  if (!resp) return std::unexpected(resp.error());
  const std::string type = event_type.empty() ? std::string("ALL") : std::string(event_type);
  auto lg = log(ctx);
  switch (resp->status) {
    case 401:
      invalidateToken();
      return Fail("polling: 401");
    case 204:
      lg.Debug("events:polling OK", {{"event_type", type}, {"http_status", resp->status}, {"count", 0},
                                     {"body_bytes", resp->body.size()}});
      return std::vector<Event>{};
    case 200:
    case 202: {
      auto events = DecodePollEvents(resp->body);
      const std::size_t n = events ? events->size() : 0;
      lg.Log(n == 0 ? logging::Level::Debug : logging::Level::Info, "events:polling OK",
             {{"event_type", type}, {"http_status", resp->status}, {"count", n}, {"body_bytes", resp->body.size()}});
      return events;
    }
    default:
      return Fail("polling: status {} {}", resp->status, Preview(resp->body));
  }
}

core::Result<std::string> Client::FetchOrderJSON(const core::Context& ctx, std::string_view order_id) {
  auto req = frame(ctx, "GET", "/orders/" + OrderSegment(order_id), kOrderReplyBytes);
  if (!req) return std::unexpected(req.error());
  req->headers.Set("Accept", "*/*");
  applyExtraHeaders(*req);
  auto resp = hc_->Do(ctx, *req);
  if (!resp) return std::unexpected(resp.error());
  auto lg = log(ctx);
  if (resp->status != 200) {
    // A 401 here keeps the token: the next poll finds out whether it is really gone.
    lg.Warn("GET do pedido falhou", {{"order_id", order_id},
                                     {"http_status", resp->status},
                                     {"body_bytes", resp->body.size()},
                                     {"code", "OD_FETCH_HTTP_FAIL"}});
    return Fail("get order: status {} {}", resp->status, Preview(resp->body));
  }
  lg.Info("GET do pedido OK", {{"order_id", order_id}, {"http_status", resp->status}, {"body_bytes", resp->body.size()}});
  bool log_json = false;
  {
    std::shared_lock lk(mu_);
    log_json = creds_.LogOrderJSON;
  }
  if (log_json && !resp->body.empty()) {
    lg.Debug("preview JSON pedido (truncado)",
             {{"order_id", order_id}, {"json_preview", httpx::BodyExcerpt(resp->body, 8192)}});
  }
  return std::move(resp->body);
}

bool orderAlreadyAdvanced(int status, std::string_view body) {
  if (status != 409 && status != 422) return false;
  const std::string lower = core::ToLower(body);
  auto has = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
  return has("não foi possível atualizar o status") || has("not in a valid state") ||
         (has("cannot transition") && !has("cancel"));
}

bool actionNotForMerchantLogistics(int status, std::string_view body) {
  return status == 400 && core::ToLower(body).find("not merchant self-fulfilled") != std::string::npos;
}

core::Result<void> Client::postOrderAction(const core::Context& ctx, std::string_view order_id,
                                           std::string_view action) {
  auto req = frame(ctx, "POST", "/orders/" + OrderSegment(order_id) + "/" + std::string(action), kActionReplyBytes);
  if (!req) return std::unexpected(req.error());
  if (spec_.EmptyActionBody && action != "confirm") {
    req->body = "{}";
  } else if (spec_.SendActionBody) {
    core::OrderedJson body = core::OrderedJson::object();
    body["createdAt"] = core::FormatRFC3339(now());
    body["orderExternalCode"] = std::string(order_id);
    req->body = core::WriteJSON(body);
  }
  req->headers.Set("Content-Type", "application/json");
  req->headers.Set("Accept", "*/*");
  applyExtraHeaders(*req);
  auto lg = log(ctx);
  lg.Debug("requisição de ação no pedido", {{"action", action}, {"order_id", order_id}});
  auto resp = hc_->Do(ctx, *req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->OK()) {
    lg.Debug("ação no pedido OK", {{"action", action}, {"order_id", order_id}, {"http_status", resp->status}});
    return {};
  }
  core::Error err(fmt::format("{}: status {} {}", action, resp->status, Preview(resp->body)));
  if (orderAlreadyAdvanced(resp->status, resp->body) || actionNotForMerchantLogistics(resp->status, resp->body)) {
    return Fail(ports::AlreadyAdvanced(err));
  }
  return Fail(err);
}

core::Result<void> Client::ConfirmOrder(const core::Context& ctx, std::string_view id) {
  return postOrderAction(ctx, id, "confirm");
}
core::Result<void> Client::Preparing(const core::Context& ctx, std::string_view id) {
  return postOrderAction(ctx, id, "preparing");
}
core::Result<void> Client::DispatchOrder(const core::Context& ctx, std::string_view id) {
  return postOrderAction(ctx, id, "dispatch");
}
core::Result<void> Client::ReadyForPickup(const core::Context& ctx, std::string_view id) {
  return postOrderAction(ctx, id, "readyForPickup");
}
core::Result<void> Client::ConcludeOrder(const core::Context& ctx, std::string_view id) {
  return postOrderAction(ctx, id, spec_.ConcludeAction.empty() ? std::string_view("delivered") : spec_.ConcludeAction);
}

core::Result<void> Client::Acknowledge(const core::Context& ctx, std::string_view event_id, std::string_view order_id,
                                       std::string_view event_type) {
  if (spec_.ListDiscovery) {
    commitListAck(event_id, order_id);
    return {};
  }
  {
    std::shared_lock lk(mu_);
    if (creds_.SkipAck) return {};
  }
  auto req = frame(ctx, "POST", "/events/acknowledgment", kActionReplyBytes);
  if (!req) return std::unexpected(req.error());
  core::OrderedJson one = core::OrderedJson::object();
  one["eventType"] = std::string(event_type);
  one["id"] = std::string(event_id);
  one["orderId"] = std::string(order_id);
  req->body = core::WriteJSON(core::OrderedJson::array({one}));
  req->headers.Set("Content-Type", "application/json");
  req->headers.Set("Accept", "*/*");
  applyExtraHeaders(*req);
  auto resp = hc_->Do(ctx, *req);
  if (!resp) return std::unexpected(resp.error());
  auto lg = log(ctx);
  if (resp->status == 200 || resp->status == 202) {
    lg.Debug("ACK enviado com sucesso", {{"http_status", resp->status},
                                         {"event_id", event_id},
                                         {"order_id", order_id},
                                         {"event_type", event_type}});
    return {};
  }
  lg.Warn("ACK rejeitado", {{"http_status", resp->status},
                            {"event_id", event_id},
                            {"order_id", order_id},
                            {"code", "OD_ACK_REJECTED"}});
  lg.Debug("corpo da resposta de ACK rejeitado", {{"http_status", resp->status},
                                                  {"event_id", event_id},
                                                  {"order_id", order_id},
                                                  {"body_preview", Preview(resp->body)}});
  return Fail("ack: status {} {}", resp->status, Preview(resp->body));
}

}  // namespace quintaro::opendelivery
