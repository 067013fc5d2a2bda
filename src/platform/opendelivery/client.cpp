/*
 * Talks to one delivery platform for one merchant: it obtains and renews the OAuth token,
 * registers the shop, polls events, fetches orders, posts order actions and acknowledges events.
 * What differs between platforms comes from the Spec, so the methods branch on its fields rather
 * than on a platform code. API calls are built as a kit::Call and run by frame_, which calls back
 * into this client for the base address, the token and extra headers; token requests go straight
 * to hc_. Credentials live in creds_ under mu_, while the token in use and its generation live in
 * slot_. Where both are needed, the slot's section is entered first and mu_ inside it, so code
 * holding mu_ must not call Change or Commit.
 */
#include "platform/opendelivery/client.hpp"

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"
#include "platform/opendelivery/signing.hpp"

namespace quintaro::opendelivery {

using core::Fail;
using namespace std::chrono_literals;

namespace {

// A lifetime below 60 seconds, including a missing, zero or negative one, is replaced by 3600: 30
// becomes 3600, while 60 stays 60.
constexpr std::int64_t kShortestExpiresIn = 60;
constexpr std::int64_t kFallbackExpiresIn = 3600;

// Gives the grant name for log lines; a form without the field yields an empty string instead of
// failing.
std::string GrantType(const core::FormValues& form) {
  auto it = form.find("grant_type");
  return it == form.end() ? std::string() : it->second;
}

// The five values a session belongs to: a change of any of them makes a reply in flight stale.
bool SameSession(const Credentials& a, const Credentials& b) {
  // Tokens, the active flag and the poll interval are left out, so a change in those alone does
  // not count as another session.
  return a.BaseURL == b.BaseURL && a.MerchantID == b.MerchantID && a.ClientID == b.ClientID &&
         a.ClientSecret == b.ClientSecret && a.AuthorizationCode == b.AuthorizationCode;
}

// Takes the secret as a function, not a string, so that signing can use the secret in force after
// SetCreds without a new HTTP client.
std::shared_ptr<httpx::Client> NewHTTP(const Spec& spec, std::function<std::string()> secret,
                                       const HTTPClientFactory& make) {
  httpx::MarketplaceClientOptions o;
  o.retry_on_429 = !spec.NoRetryOn429;
  if (spec.SignRequests) {
    // Under the retrying stage: every attempt is signed, each with the same signature.
    o.wrap_network = [secret = std::move(secret), path = spec.OAuthPath](
                         std::shared_ptr<httpx::Transport> network) -> std::shared_ptr<httpx::Transport> {
      return std::make_shared<SigningTransport>(std::move(network), secret, path);
    };
  }
  // A supplied factory gets the same options as the default one, signing stage included, and has
  // to apply them itself.
  return make ? make(o) : httpx::NewMarketplaceClient(o);
}

}  // namespace

logging::Logger Client::log(const core::Context& ctx) const {
  return logging::WithComponentCtx(ctx, "opendelivery").With({{"platform", spec_.Code}});
}

// Members are initialised in the order the class declares them, so spec_ and clock_ must be
// declared before the members built from them. The callbacks capture this, which ties the client
// to its address, and they read creds_ only when called, so they must not run during construction.
// A clock passed in is kept by pointer and has to outlive the client.
Client::Client(opendelivery::Spec spec, Credentials creds, ClientOptions opts)
    : spec_(std::move(spec)),
      clock_(opts.clock ? opts.clock : &core::RealClock()),
      hc_(NewHTTP(spec_, [this] { return clientSecret(); }, opts.new_http)),
      creds_(std::move(creds)),
      slot_(kTokenMargin, *clock_),
      frame_(kit::FrameParts{.hc = hc_,
                             .slot = &slot_,
                             .bearer = "Bearer ",
                             .missing_token = "token ausente",
                             .base = [this] { return base(); },
                             .ensure = [this](const core::Context& ctx) { return ensureToken(ctx); },
                             .decorate = [this](httpx::Request& r) { applyExtraHeaders(r); },
                             .drop = [this](std::string_view sent) { dropToken(sent); }}) {}

std::unique_ptr<Client> NewClient(Spec spec, Credentials creds, ClientOptions opts) {
  return std::make_unique<Client>(std::move(spec), std::move(creds), opts);
}

// ---- settings -------------------------------------------------------------------------------------

void Client::SetTokenSink(TokenSink sink) {
  // requestShopToken copies the sink under the same lock, so a hand-over already under way may
  // still reach the previous sink.
  std::unique_lock lk(mu_);
  token_sink_ = std::move(sink);
}

// Even a call with identical values drops the cached token, the onboarding mark and the list
// state; only the generation depends on whether the session changed.
void Client::SetCreds(Credentials creds) {
  // Another session raises the generation, so a token reply still in flight for the old one is
  // discarded when it comes; the same values keep it (a rotated refresh token is never lost).
  slot_.Change([&] {
    std::unique_lock lk(mu_);
    // Has to be worked out before the move below, which overwrites the old values and empties the
    // new ones.
    const bool changed = !SameSession(creds_, creds);
    creds_ = std::move(creds);
    // The new credentials may carry a stored token of their own, so the cached one goes and the
    // next request starts from creds_ again.
    slot_.Invalidate();
    onboarded_ = false;
    list_state_.clear();
    ++list_gen_;
    // True tells the slot to raise its generation, which makes a later Commit with the old one
    // fail.
    return changed;
  });
}

Credentials Client::CredsSnapshot() const {
  std::shared_lock lk(mu_);
  return creds_;
}

// Changes the flag alone, so pausing a shop keeps its token and onboarding mark, which SetCreds
// would clear.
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

// The merchant's interval wins if positive, then the platform default if positive, then 12
// seconds; the result is finally raised to the platform minimum. With a minimum of 10, a setting
// of 5 seconds gives 10, and a setting of 0 with no default gives 12.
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

// A merchant address that is empty after trimming falls back to the platform default, trimmed the
// same way, so callers can append a path directly.
std::string Client::base() const {
  std::string b;
  {
    std::shared_lock lk(mu_);
    b = kit::TrimBase(creds_.BaseURL);
  }
  return b.empty() ? kit::TrimBase(spec_.DefaultBaseURL) : b;
}

// ---- tokens ---------------------------------------------------------------------------------------

core::Result<std::string> Client::authHeader() const { return slot_.Header("Bearer ", "token ausente"); }

// The token is held twice, in creds_ and in the slot. Both copies must go: with only the slot
// cleared, ensureShopToken would put the stored token back while its expiry still allowed it.
void Client::invalidateToken() {
  {
    std::unique_lock lk(mu_);
    creds_.AccessToken.clear();
    creds_.TokenExpiry = TimePoint{};
  }
  slot_.Invalidate();
}

// Takes the token that was refused and clears only copies equal to it. If token A is refused after
// another thread has already installed B, B stays in use. The refresh token is untouched, so a
// renewal remains possible.
void Client::dropToken(std::string_view sent) {
  {
    std::unique_lock lk(mu_);
    if (creds_.AccessToken == sent) {
      creds_.AccessToken.clear();
      creds_.TokenExpiry = TimePoint{};
    }
  }
  slot_.InvalidateIf(sent);
}

// Wraps the shared error value so that ensureShopToken can tell a discarded reply from a refused
// one.
core::Error Client::discarded(const core::Context& ctx, std::string_view grant) const {
  log(ctx).Warn("token descartado: credenciais trocadas durante a requisição",
                {{"grant_type", grant}, {"code", "OD_TOKEN_DISCARDED"}});
  return core::Wrap("oauth", kit::ErrTokenReplyDiscarded);
}

// Fails early on incomplete credentials, before waiting for the slot. The generation handed to the
// callback must travel unchanged to Commit, where it decides whether the reply still belongs to
// the current session.
core::Result<void> Client::ensureToken(const core::Context& ctx) {
  if (!Ready()) return Fail("credenciais incompletas ({})", requiredCredsHint(spec_));
  return slot_.Ensure(ctx, [&](std::uint64_t gen) { return obtainToken(ctx, gen); });
}

core::Result<void> Client::obtainToken(const core::Context& ctx, std::uint64_t gen) {
  // Taken after gen is known: if the session changes from here on, gen is outdated and Commit
  // refuses the reply. A snapshot older than gen could pass off a token of the old session as
  // current.
  const Credentials copy = CredsSnapshot();
  // The credentials may have changed while this caller waited for its turn.
  if (!ReadyFor(copy, spec_)) return Fail("credenciais incompletas ({})", requiredCredsHint(spec_));
  // Shop-level platforms follow a path of their own, with stored and refresh tokens; the others
  // ask anew with client credentials each time.
  if (spec_.OAuthShopLevelCode) return ensureShopToken(ctx, copy, gen);

  core::FormValues form{{"client_id", copy.ClientID},
                        {"client_secret", copy.ClientSecret},
                        {"grant_type", "client_credentials"}};
  if (spec_.OAuthSendEmptyScope) form.emplace("scope", "");
  auto reply = postOAuthForm(ctx, form);
  if (!reply) return std::unexpected(reply.error());
  // A refresh token in a client-credentials answer is not kept, and no sink hears of it.
  const bool kept = slot_.Commit(gen, [&](kit::TokenSet& t) {
    t.Access = reply->access;
    t.AccessExpiry = reply->expiry;
  });
  // A discarded reply is reported as a failure, since no usable token was stored for the caller.
  if (!kept) return std::unexpected(discarded(ctx, "client_credentials"));
  return {};
}

// Tries the cheapest source first: the stored access token, then the refresh token, then the
// authorization code. Each one ends in a Commit with the same gen, so none can install a token for
// a replaced session.
core::Result<void> Client::ensureShopToken(const core::Context& ctx, const Credentials& copy, std::uint64_t gen) {
  // The margin is taken off the expiry so that a token about to run out is renewed now; the slot
  // is built with the same margin.
  if (!copy.AccessToken.empty() && now() < copy.TokenExpiry - kTokenMargin) {
    const bool kept = slot_.Commit(gen, [&](kit::TokenSet& t) {
      t.Access = copy.AccessToken;
      t.AccessExpiry = copy.TokenExpiry;
    });
    if (!kept) return std::unexpected(discarded(ctx, "stored"));
    return {};
  }
  if (!copy.RefreshToken.empty()) {
    auto r = requestShopToken(ctx,
                              {{"client_id", copy.ClientID},
                               {"grant_type", "refresh_token"},
                               {"refresh_token", copy.RefreshToken}},
                              gen);
    if (r) return r;
    // Falling through would spend the authorization code of credentials that have just been
    // replaced. Other failures, network errors included, go on to the code.
    if (core::Is(r.error(), kit::ErrTokenReplyDiscarded)) return r;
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

// Shared by the refresh and authorization-code grants, which differ only in the form. It updates
// the slot, then creds_, then tells the sink, all within one Commit.
core::Result<void> Client::requestShopToken(const core::Context& ctx, const core::FormValues& form,
                                            std::uint64_t gen) {
  auto reply = postOAuthForm(ctx, form);
  if (!reply) return std::unexpected(reply.error());
  // The check, the update and the hand-over to the sink share the slot's section, which SetCreds
  // also takes: a session asked for under other credentials never reaches the row re-authorised
  // since. The sink runs outside mu_, so it may read the client.
  const bool kept = slot_.Commit(
      gen,
      [&](kit::TokenSet& t) {
        t.Access = reply->access;
        t.AccessExpiry = reply->expiry;
      },
      [&](const kit::TokenSet&) {
        TokenSink sink;
        std::string refresh;
        {
          std::unique_lock lk(mu_);
          creds_.AccessToken = reply->access;
          creds_.TokenExpiry = reply->expiry;
          // A reply without a refresh token leaves the known one in place; overwriting it with an
          // empty string would lose the means to renew.
          if (!reply->refresh.empty()) creds_.RefreshToken = reply->refresh;
          sink = token_sink_;
          // The sink receives the refresh token now in force, which may be the earlier one, rather
          // than the possibly empty one from the reply.
          refresh = creds_.RefreshToken;
        }
        // Still runs inside the slot's section, so a sink must not call SetCreds, which would ask
        // for that section again.
        if (sink) sink(ctx, reply->access, refresh, reply->expiry);
      });
  if (!kept) return std::unexpected(discarded(ctx, GrantType(form)));
  return {};
}

// Sends the form through hc_ directly, because frame_ is wired to ensureToken, the very step that
// leads here. The extra headers that frame_ adds are therefore not part of a token request.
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
  // Only 200 is accepted; another success status such as 201 is treated as a rejection.
  if (resp->status != 200) {
    const std::string preview = kit::Preview(resp->body);
    lg.Warn("token oauth rejeitado", {{"http_status", resp->status}, {"code", "OD_OAUTH_REJECTED"}});
    lg.Debug("corpo da resposta oauth rejeitada", {{"http_status", resp->status}, {"body_preview", preview}});
    return Fail("oauth: status {} body {}", resp->status, preview);
  }
  // Only through the strict readers: their messages name members, never values (a token).
  auto doc = core::ParseJSON(resp->body);
  if (!doc) return core::WrapFail("oauth decode", doc.error());
  // The outer result reports a member that cannot be read, the inner optional one that is absent.
  auto access = core::GetString(*doc, "access_token");
  if (!access) return core::WrapFail("oauth decode", access.error());
  auto refresh = core::GetString(*doc, "refresh_token");
  if (!refresh) return core::WrapFail("oauth decode", refresh.error());
  auto expires = core::GetInt(*doc, "expires_in");
  if (!expires) return core::WrapFail("oauth decode", expires.error());
  // Treats a missing and an empty token alike, and makes the double dereference below valid.
  if (access->value_or("").empty()) return Fail("oauth: access_token vazio");
  std::int64_t secs = expires->value_or(0);
  if (secs < kShortestExpiresIn) secs = kFallbackExpiresIn;
  lg.Info("token oauth obtido", {{"grant_type", grant}, {"expires_in_s", secs}});
  TokenReply out;
  out.access = **access;
  out.refresh = refresh->value_or("");
  // Counted from the moment the reply is processed, not from when the request was sent.
  out.expiry = core::AddSaturating(now(), std::chrono::seconds(secs));
  return out;
}

// ---- merchant headers -----------------------------------------------------------------------------

std::string Client::pollingMerchantID(std::string_view merchant_id) const {
  std::string id = core::TrimSpace(merchant_id);
  if (id.empty() || !spec_.PollingMerchantID) return id;
  return spec_.PollingMerchantID(id);
}

// No value means the header is left out, which differs from an empty one. An id of 42 is sent as
// ["42"] in the array form and as plain 42 in the default form.
std::optional<std::string> Client::merchantHeaderValue() const {
  std::string id;
  {
    std::shared_lock lk(mu_);
    id = pollingMerchantID(creds_.MerchantID);
  }
  switch (spec_.MerchantHeader) {
    case MerchantHeaderJSONArray:
      // Without this case an empty id would become an array holding one empty string instead of an
      // empty array.
      if (id.empty()) return std::string("[]");
      return core::WriteJSON(core::Json::array({id}));
    case MerchantHeaderNone:
      return std::nullopt;
    default:
      return id;
  }
}

// Passed to frame_ as its decorate step. The merchant header carries the trimmed id without the
// polling conversion, is set after the static ones, and is omitted when the id is empty.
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

// ---- onboarding -----------------------------------------------------------------------------------

core::Result<void> Client::EnsureOnboarded(const core::Context& ctx) {
  if (!spec_.Onboarding) return {};
  // Read before the merchant id: a success under credentials replaced meanwhile marks nothing.
  const std::uint64_t gen = slot_.Generation();
  std::string merchant;
  {
    std::shared_lock lk(mu_);
    if (onboarded_) return {};
    merchant = core::TrimSpace(creds_.MerchantID);
  }
  // Built before a token is requested, so a merchant id that cannot be turned into a body costs no
  // network call.
  auto body = spec_.Onboarding(merchant);
  if (!body) return core::WrapFail("onboarding", body.error());
  if (auto t = ensureToken(ctx); !t) return t;
  if (auto h = authHeader(); !h) return std::unexpected(h.error());

  // The query carries the id in its polling form, while the body was built from the trimmed id.
  kit::Call call("PUT",
                 spec_.ResourcePath + "/merchantOnboarding?" +
                     core::FormEncode({{"merchantId", pollingMerchantID(merchant)}}),
                 kActionReplyBytes, kit::On401::DropAndFail);
  call.body = std::move(*body);
  call.headers.Set("Content-Type", "application/json");
  call.headers.Set("Accept", "application/json");
  auto sent = frame_.Do(ctx, call);
  if (!sent) return core::WrapFail("onboarding", sent.error());
  const auto& r = sent->resp;
  if (!r.OK()) return kit::Refused("onboarding: ", r);
  {
    std::unique_lock lk(mu_);
    if (gen == slot_.Generation()) onboarded_ = true;
  }
  log(ctx).Info("loja registrada na plataforma", {{"merchant_id", merchant}, {"http_status", r.status}});
  return {};
}

// ---- event poll, documents, actions, acknowledgement ---------------------------------------------

core::Result<std::vector<Event>> Client::PollAllEvents(const core::Context& ctx) {
  if (spec_.ListDiscovery) return pollListDiscovery(ctx);
  return PollEventsByType(ctx, "");
}

// An empty type asks for all events and adds no query; otherwise the platform decides between the
// singular key and the one with brackets.
core::Result<std::vector<Event>> Client::PollEventsByType(const core::Context& ctx, std::string_view event_type) {
  std::string path = spec_.ResourcePath + "/events:polling";
  if (!event_type.empty()) {
    const char* key = spec_.PollEventTypeSingular ? "eventType" : "eventType[]";
    path += "?" + core::FormEncode({{key, std::string(event_type)}});
  }
  // A refused token is dropped here, so the next call of any kind obtains a new one.
  kit::Call call("GET", std::move(path), kPollReplyBytes, kit::On401::DropAndFail);
  call.headers.Set("Accept", "*/*");
  if (auto m = merchantHeaderValue()) call.headers.Set("x-polling-merchants", *m);
  auto sent = frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  const auto& r = sent->resp;
  const std::string type = event_type.empty() ? std::string("ALL") : std::string(event_type);
  auto lg = log(ctx);
  switch (r.status) {
    case 401:
      return Fail("polling: 401");
    // A reply without content is a successful empty poll and must not reach the decoder.
    case 204:
      lg.Debug("events:polling OK",
               {{"event_type", type}, {"http_status", r.status}, {"count", 0}, {"body_bytes", r.body.size()}});
      return std::vector<Event>{};
    case 200:
    case 202: {
      // A body that cannot be decoded is logged with count 0 and then returned as the error it is,
      // so a caller can tell it from an empty poll.
      auto events = DecodePollEvents(r.body);
      const std::size_t n = events ? events->size() : 0;
      lg.Log(n == 0 ? logging::Level::Debug : logging::Level::Info, "events:polling OK",
             {{"event_type", type}, {"http_status", r.status}, {"count", n}, {"body_bytes", r.body.size()}});
      return events;
    }
    default:
      return kit::Refused("polling: ", r);
  }
}

core::Result<std::string> Client::FetchOrderJSON(const core::Context& ctx, std::string_view order_id) {
  // A 401 here keeps the token: the next poll finds out whether it is really gone.
  kit::Call call("GET", spec_.ResourcePath + "/orders/" + kit::OrderSegment(order_id), kOrderReplyBytes);
  call.headers.Set("Accept", "*/*");
  auto sent = frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  // Read after the reply, so a setting changed during the request already applies to this order.
  bool log_json = false;
  {
    std::shared_lock lk(mu_);
    log_json = creds_.LogOrderJSON;
  }
  return kit::FetchedOrder(log(ctx), sent->resp, order_id, log_json,
                           {.fail_code = "OD_FETCH_HTTP_FAIL", .preview = "preview JSON pedido (truncado)", .ok_with_status = true});
}

// Recognises a refusal that means the order has moved on, by status first and then by wording in
// any letter case. A 422 with "cannot transition from ready" matches, the same text with a 400
// does not. The word cancel rules out only the "cannot transition" phrase, not the other two.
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
  // A 401 keeps the token.
  kit::Call call("POST", spec_.ResourcePath + "/orders/" + kit::OrderSegment(order_id) + "/" + std::string(action),
                 kActionReplyBytes);
  // The empty object takes precedence over the full body, except for confirm, which falls through
  // to the next branch and has no body if that is off too.
  if (spec_.EmptyActionBody && action != "confirm") {
    call.body = "{}";
  } else if (spec_.SendActionBody) {
    core::OrderedJson body = core::OrderedJson::object();
    body["createdAt"] = core::FormatRFC3339(now());
    body["orderExternalCode"] = std::string(order_id);
    call.body = core::WriteJSON(body);
  }
  call.headers.Set("Content-Type", "application/json");
  call.headers.Set("Accept", "*/*");
  auto lg = log(ctx);
  lg.Debug("requisição de ação no pedido", {{"action", action}, {"order_id", order_id}});
  auto sent = frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  const auto& r = sent->resp;
  if (r.OK()) {
    lg.Debug("ação no pedido OK", {{"action", action}, {"order_id", order_id}, {"http_status", r.status}});
    return {};
  }
  // The second argument marks refusals matched by either text check, so that they can be told from
  // other failures; the error itself keeps the action name and the reply.
  return kit::RefusedAction(kit::Refused(fmt::format("{}: ", action), r).error(),
                            orderAlreadyAdvanced(r.status, r.body) || actionNotForMerchantLogistics(r.status, r.body));
}

// The action names are used as the last path segment, and postOrderAction compares against this
// exact spelling of confirm.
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
  // A platform can name its own closing action; an empty setting means delivered.
  return postOrderAction(ctx, id, spec_.ConcludeAction.empty() ? std::string_view("delivered") : spec_.ConcludeAction);
}

// List platforms have no event to confirm remotely, so the acknowledgement only updates local
// state. That check comes before SkipAck, which therefore does not stop the local commit.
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
  // A 401 keeps the token.
  kit::Call call("POST", spec_.ResourcePath + "/events/acknowledgment", kActionReplyBytes);
  core::OrderedJson one = core::OrderedJson::object();
  one["eventType"] = std::string(event_type);
  one["id"] = std::string(event_id);
  one["orderId"] = std::string(order_id);
  // The event is sent as an array of one, although this method takes a single event.
  call.body = core::WriteJSON(core::OrderedJson::array({one}));
  call.headers.Set("Content-Type", "application/json");
  call.headers.Set("Accept", "*/*");
  auto sent = frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  const auto& r = sent->resp;
  auto lg = log(ctx);
  // Narrower than the success test used for actions: a 204, for example, is logged and returned as
  // a refusal.
  if (r.status == 200 || r.status == 202) {
    lg.Debug("ACK enviado com sucesso",
             {{"http_status", r.status}, {"event_id", event_id}, {"order_id", order_id}, {"event_type", event_type}});
    return {};
  }
  lg.Warn("ACK rejeitado",
          {{"http_status", r.status}, {"event_id", event_id}, {"order_id", order_id}, {"code", "OD_ACK_REJECTED"}});
  lg.Debug("corpo da resposta de ACK rejeitado", {{"http_status", r.status},
                                                  {"event_id", event_id},
                                                  {"order_id", order_id},
                                                  {"body_preview", kit::Preview(r.body)}});
  return kit::Refused("ack: ", r);
}

}  // namespace quintaro::opendelivery
