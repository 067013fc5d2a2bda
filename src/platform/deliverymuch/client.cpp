/*
 * Each platform call first asks the token slot for a usable access token. When a new one is
 * needed, `obtainToken` tries the refresh grant and then the password grant, and `requestToken`
 * turns the reply into live tokens, company ids and a row write. A grant's outcome is committed
 * under the credentials generation it started with, so `SetConfig` may replace the login at any
 * time. The request frame then sends the call. Some refusals set a hold that later sign-ins check
 * first.
 */
#include "platform/deliverymuch/client.hpp"

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/utf8.hpp"
#include "domain/platform_code.hpp"
#include "platform/kit/jwt_claims.hpp"
#include "platform/kit/token_reply.hpp"

namespace quintaro::deliverymuch {

namespace {

using namespace std::chrono_literals;
using core::Fail;
using kit::Call;
using kit::On401;

constexpr std::string_view kIncomplete = "credenciais incompletas";
constexpr std::string_view kCoolingDown = "credencial rejeitada; aguardando cooldown de autenticação";
constexpr std::string_view kNoToken = "token ausente";

constexpr std::int64_t kShortestExpiresIn = 60;
constexpr std::int64_t kFallbackExpiresIn = 3600;

// Blank means empty or only spaces. Any other id is kept exactly as given, outer spaces included,
// because token writes use it as the account's key.
std::string AccountID(std::string_view idconta) {
  if (core::TrimSpace(idconta).empty()) return std::string(domain::kDefaultAccountID);
  return std::string(idconta);
}

// RefreshExpiry stays at its zero value: no expiry is tracked for the refresh token here.
kit::TokenSet LiveTokens(const DeliveryMuchConfig& c) {
  return kit::TokenSet{
      .Access = c.AccessToken, .AccessExpiry = c.AccessTokenExpiry, .Refresh = c.RefreshToken, .RefreshExpiry = {}};
}

// These are the credentials a grant is made with. The addresses, claims key, poll interval and
// active flag are not compared, so changing only those keeps the tokens, the company ids and the
// hold.
bool SameLogin(const DeliveryMuchConfig& a, const DeliveryMuchConfig& b) {
  return a.Username == b.Username && a.Password == b.Password && a.ClientID == b.ClientID &&
         a.ClientSecret == b.ClientSecret;
}

// How long a refused grant holds sign-ins back; zero for no hold.
std::chrono::minutes Cooldown(int status, std::string_view body, std::string_view grant) {
  // A 429 holds after either grant: 30 minutes if the body names too_many_attempts, otherwise 10.
  // A 401 or 403 counts for the password grant only, because a refused refresh token says nothing
  // about the login and `obtainToken` must still be free to fall back. So a 401 gives 0 after a
  // refresh and 10 minutes after a password grant, and a 500 gives 0 after both.
  if (status == 429) {
    return body.find("too_many_attempts") != std::string_view::npos ? kCooldownTooManyAttempts : kCooldown;
  }
  if ((status == 401 || status == 403) && grant == "password") return kCooldown;
  return 0min;
}

}  // namespace

core::Result<std::vector<std::string>> companyUUIDsFromJWT(std::string_view token, std::string_view claims_key) {
  auto claims = kit::JWTClaims(token);
  if (!claims) return std::unexpected(claims.error());
  auto user = core::GetObject(*claims, claims_key);
  if (!user) return core::WrapFail("jwt claims", user.error());
  std::vector<std::string> ids;
  // A null claim is not an error at this point: it leaves `ids` empty, and the check after the
  // block reports it.
  if (*user != nullptr) {
    auto companies = core::GetArray(**user, "companies");
    if (!companies) return core::WrapFail("jwt claims", companies.error());
    if (*companies != nullptr) {
      for (const core::Json& entry : **companies) {
        auto id = core::AsString(entry, "an entry of \"companies\"");
        if (!id) return core::WrapFail("jwt claims", id.error());
        // An entry without a value counts as blank. For example [" a ", "", "b"] gives "a" and
        // "b".
        std::string trimmed = core::TrimSpace(id->value_or(""));
        if (!trimmed.empty()) ids.push_back(std::move(trimmed));
      }
    }
  }
  // Having no id is an error and not an empty list, so callers treat it like an unreadable token:
  // `requestToken` warns and goes on, `CompanyUUIDs` returns nothing.
  if (ids.empty()) return Fail("jwt: claim de companies vazia");
  return ids;
}

std::string companyFilter(const std::vector<std::string>& ids) {
  // Without ids the path stays bare, so the list is requested unfiltered and not with an empty
  // filter.
  if (ids.empty()) return "";
  // Escaped: the ids come from a token nobody checked, perhaps read back from the account's row,
  // and an "&", "#" or "?" in one would change the query or the target. Real ids go out unchanged.
  std::string out = "?company.id=";
  // The separating comma is written raw and only the ids are escaped: "a" and "b&c" give
  // "?company.id=a,b%26c".
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += core::QueryEscape(ids[i]);
  }
  return out;
}

// Members are initialised in the order the class declares them, and the later ones depend on it:
// slot_ reads clock_ and cfg_, and frame_ takes hc_ and the address of slot_. The frame's
// functions capture `this`, so the object must stay where it was built. The default HTTP client
// does not retry a 429, which lets the status reach `requestToken` and start the hold.
Client::Client(std::shared_ptr<ports::DeliveryMuchSettingsWriter> store, std::string_view idconta,
               DeliveryMuchConfig cfg, ClientOptions opts)
    : hc_(opts.hc ? std::move(opts.hc)
                  : httpx::NewMarketplaceClient(httpx::MarketplaceClientOptions{.keep_alive = false,
                                                                                .retry_on_429 = false,
                                                                                .wrap_network = nullptr})),
      store_(std::move(store)),
      idconta_(AccountID(idconta)),
      clock_(opts.clock ? opts.clock : &core::RealClock()),
      cfg_(std::move(cfg)),
      slot_(kAccessMargin, *clock_, LiveTokens(cfg_)),
      frame_(kit::FrameParts{.hc = hc_,
                             .slot = &slot_,
                             .bearer = "Bearer ",
                             .missing_token = std::string(kNoToken),
                             .base = [this] { return base(); },
                             .ensure = [this](const core::Context& ctx) { return ensureToken(ctx); },
                             .decorate = nullptr,
                             .drop = nullptr}) {}

std::shared_ptr<Client> NewClient(std::shared_ptr<ports::DeliveryMuchSettingsWriter> store, std::string_view idconta,
                                  DeliveryMuchConfig cfg, ClientOptions opts) {
  return std::make_shared<Client>(std::move(store), idconta, std::move(cfg), std::move(opts));
}

logging::Logger Client::log(const core::Context& ctx) const {
  return logging::WithComponentCtx(ctx, "deliverymuch").With({{"platform", "DM"}});
}

// ---- settings ---------------------------------------------------------------------------------

bool Client::Ready() const {
  std::shared_lock lk(mu_);
  return !cfg_.Username.empty() && !cfg_.Password.empty() && !cfg_.ClientID.empty() && !cfg_.ClientSecret.empty();
}

bool Client::Active() const {
  std::shared_lock lk(mu_);
  return cfg_.Active;
}

void Client::SetActive(bool active) {
  std::unique_lock lk(mu_);
  cfg_.Active = active;
}

DeliveryMuchConfig Client::ConfigSnapshot() const {
  DeliveryMuchConfig c;
  {
    std::shared_lock lk(mu_);
    c = cfg_;
  }
  // Grants write their tokens to slot_ and not to cfg_, so the copy's own token fields may be old
  // or blank and are replaced here.
  const kit::TokenSet t = slot_.Tokens();
  c.AccessToken = t.Access;
  c.AccessTokenExpiry = t.AccessExpiry;
  c.RefreshToken = t.Refresh;
  return c;
}

void Client::SetConfig(DeliveryMuchConfig next) {
  // The swap runs as one change of the slot. The returned value tells it whether the credentials
  // differ: true raises the generation, so a grant still in flight fails its commit.
  slot_.Change([&] {
    std::unique_lock lk(mu_);
    const bool same = SameLogin(cfg_, next);
    if (same) {
      // The live tokens win over the ones the record carries, unless none is held.
      if (slot_.Tokens().Access.empty()) slot_.Set(LiveTokens(next));
    } else {
      // All of this was learned with the old login. A kept hold could block the new one for up to
      // 30 minutes over a refusal it had no part in, and kept ids would filter the orders by the
      // wrong store.
      auth_fail_until_ = core::SysTime{};
      company_uuids_.clear();
      slot_.Set({});
    }
    // cfg_ keeps no tokens, so no second copy can be mistaken for the live ones. This has to
    // follow the branch above, which may still read them from `next`.
    next.AccessToken.clear();
    next.AccessTokenExpiry = core::SysTime{};
    next.RefreshToken.clear();
    cfg_ = std::move(next);
    return !same;
  });
}

std::chrono::nanoseconds Client::PollInterval() const {
  std::shared_lock lk(mu_);
  return cfg_.PollInterval;
}

std::string Client::base() const {
  std::shared_lock lk(mu_);
  return kit::TrimBase(cfg_.BaseURL);
}

// Read afresh for each grant, so an address changed by `SetConfig` applies from the next grant on.
std::string Client::authBase() const {
  std::shared_lock lk(mu_);
  return kit::TrimBase(cfg_.AuthURL);
}

// ---- tokens -----------------------------------------------------------------------------------

bool Client::coolingDown() const {
  // The end is exclusive: a 10-minute hold set at 12:00 still blocks at 12:09:59 and lets a
  // sign-in through at 12:10:00. The zero time lies in the past and so means no hold.
  const core::SysTime now = clock_->Now();
  std::shared_lock lk(mu_);
  return now < auth_fail_until_;
}

core::Result<void> Client::ensureToken(const core::Context& ctx) {
  {
    // Checked before the slot is asked, so an account without a login fails here even when it
    // holds a token.
    std::shared_lock lk(mu_);
    if (cfg_.Username.empty() || cfg_.Password.empty()) return Fail("{}", kIncomplete);
  }
  // A held valid token is used even while sign-ins are held back.
  return slot_.Ensure(ctx, [&](std::uint64_t gen) { return obtainToken(ctx, gen); });
}

// The settings are copied after `gen` was read, and that order matters. If the login changes
// between the two, the new login runs under an old generation and its reply is merely dropped. The
// other way round, a token of the old login could be committed as the new one's.
core::Result<void> Client::obtainToken(const core::Context& ctx, std::uint64_t gen) {
  DeliveryMuchConfig copy;
  {
    std::shared_lock lk(mu_);
    copy = cfg_;
  }
  // Checked again because the settings may have been replaced while this thread waited for its
  // turn.
  if (copy.Username.empty() || copy.Password.empty()) return Fail("{}", kIncomplete);
  // The hold is enforced here, inside the turn, so a thread that waited behind a refused grant
  // sees the hold that grant has just set.
  if (coolingDown()) return Fail("{}", kCoolingDown);

  if (const std::string refresh = slot_.Tokens().Refresh; !refresh.empty()) {
    core::OrderedJson body = core::OrderedJson::object();
    body["grant_type"] = "refresh_token";
    body["client_id"] = copy.ClientID;
    body["client_secret"] = copy.ClientSecret;
    body["refresh_token"] = refresh;
    auto r = requestToken(ctx, body, "refresh_token", gen);
    if (r) return r;
    // A 429 started a hold: no password grant now. Nor for a login replaced meanwhile.
    if (coolingDown() || slot_.Generation() != gen) return r;
    // Other failures also go on to the password grant, including a network error or an unreadable
    // reply.
    log(ctx).Warn("refresh rejeitado; refazendo password grant", {{"err", r.error()}, {"code", "DM_OAUTH_FAIL"}});
  }

  core::OrderedJson body = core::OrderedJson::object();
  body["grant_type"] = "password";
  // The OpenID Connect scope that asks for a refresh token, which later renewals can use in place
  // of the password.
  body["scope"] = "offline_access";
  body["client_id"] = copy.ClientID;
  body["client_secret"] = copy.ClientSecret;
  body["username"] = copy.Username;
  body["password"] = copy.Password;
  return requestToken(ctx, body, "password", gen);
}

// Performs one grant, from request to commit. The tokens, company ids and hold are changed only
// inside `Commit`, so a reply for replaced credentials leaves them untouched.
core::Result<void> Client::requestToken(const core::Context& ctx, const core::OrderedJson& body, std::string_view grant,
                                        std::uint64_t gen) {
  auto lg = log(ctx);
  httpx::Request req("POST", authBase() + "/oauth/token");
  req.body = core::WriteJSON(body);
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Accept", "application/json");
  req.max_response_bytes = kTokenReplyBytes;
  lg.Debug("oauth grant", {{"grant_type", grant}});
  auto resp = hc_->Do(ctx, req);
  // A network failure sets no hold, so the next call may try again at once.
  if (!resp) return core::WrapFail("oauth", resp.error());

  if (resp->status != 200) {
    const std::string preview = kit::Preview(resp->body);
    lg.Warn("oauth rejeitado", {{"grant_type", grant},
                                {"http_status", resp->status},
                                {"body_preview", preview},
                                {"code", "DM_OAUTH_FAIL"}});
    if (const auto hold = Cooldown(resp->status, resp->body, grant); hold > 0min) {
      // A refusal of a login replaced meanwhile says nothing of the new one.
      slot_.Commit(gen, nullptr, [&](const kit::TokenSet&) {
        // The hold runs from when the refusal is handled, not from when the request was sent.
        const core::SysTime until = clock_->Now() + hold;
        std::unique_lock lk(mu_);
        auth_fail_until_ = until;
      });
    }
    return Fail("oauth: status {} {}", resp->status, preview);
  }

  auto reply = kit::DecodeTokenReply(resp->body);
  if (!reply) return core::WrapFail("oauth decode", reply.error());
  // Committing such a reply would blank the held token and still report success.
  if (reply->access.empty()) return Fail("oauth: access_token vazio");

  const std::int64_t secs = kit::TokenLifetime(reply->expires_in, kShortestExpiresIn, kFallbackExpiresIn).count();
  // This is the full lifetime. The 120-second margin belongs to slot_, so a token with 3600
  // seconds to live is used for 3480.
  const core::SysTime expiry = clock_->Now() + std::chrono::seconds(secs);

  std::string claims_key;
  {
    std::shared_lock lk(mu_);
    claims_key = cfg_.ClaimsKey;
  }
  std::vector<std::string> ids;
  // An unreadable claim does not fail the sign-in. `ids` stays empty, and the commit then leaves
  // the company ids already known as they are.
  if (auto read = companyUUIDsFromJWT(reply->access, claims_key)) {
    ids = std::move(*read);
  } else {
    lg.Warn("uuid da loja indisponível no JWT; polling sem filtro company.id", {{"err", read.error()}});
  }

  // The first function edits the live tokens and the second works with the result. When the
  // generation has moved on, the reply is discarded and `kept` is false.
  const bool kept = slot_.Commit(
      gen,
      [&](kit::TokenSet& live) {
        live.Access = reply->access;
        live.AccessExpiry = expiry;
        // A reply may omit the refresh token. The one already held then stays, so the next renewal
        // can still use it.
        if (!reply->refresh.empty()) live.Refresh = reply->refresh;
      },
      [&](const kit::TokenSet& live) {
        if (!ids.empty()) {
          std::unique_lock lk(mu_);
          company_uuids_ = ids;
        }
        // Written within the commit, so a discarded token never reaches the row. The values come
        // from `live` and not from the reply, so a refresh token that was kept is not wiped from
        // storage.
        if (store_) {
          if (auto w = store_->UpsertDMToken(ctx, idconta_, live.Access, live.AccessExpiry, live.Refresh); !w) {
            // A failed write is only logged: the tokens in memory are valid and the grant still
            // succeeds.
            lg.Warn("persist token falhou", {{"err", w.error()}, {"code", "DM_TOKEN_PERSIST_FAIL"}});
          }
        }
      });
  if (!kept) {
    lg.Warn("token descartado: credenciais trocadas durante a requisição",
            {{"grant_type", grant}, {"code", "DM_TOKEN_DISCARDED"}});
    // An error even though the platform granted the token: it belongs to the replaced login, and
    // the caller must not go on as if the new one had signed in.
    return Fail(kit::ErrTokenReplyDiscarded);
  }
  lg.Debug("token obtido", {{"grant_type", grant}, {"expires_in_s", secs}, {"company_uuids", ids.size()}});
  return {};
}

core::Result<std::string> Client::Token(const core::Context& ctx) {
  if (auto r = ensureToken(ctx); !r) return std::unexpected(r.error());
  // Another thread may have dropped the token or changed the login since the check above, hence
  // the test for an empty one.
  std::string access = slot_.Tokens().Access;
  if (access.empty()) return Fail("{}", kNoToken);
  return access;
}

core::Result<std::string> Client::authHeader() const { return slot_.Header("Bearer ", kNoToken); }

void Client::invalidateToken() { slot_.Invalidate(); }

std::vector<std::string> Client::CompanyUUIDs() {
  // Read before the ids and the token, so that ids decoded from a token whose login is replaced
  // meanwhile fail the commit and are thrown away.
  const std::uint64_t gen = slot_.Generation();
  std::string claims_key;
  {
    std::shared_lock lk(mu_);
    if (!company_uuids_.empty()) return company_uuids_;
    claims_key = cfg_.ClaimsKey;
  }
  // A token loaded from the account's row: its ids are read the first time they are asked for.
  const std::string access = slot_.Tokens().Access;
  if (access.empty()) return {};
  auto ids = companyUUIDsFromJWT(access, claims_key);
  // A failed read is not remembered, so the next call decodes the token again.
  if (!ids) return {};
  const bool kept = slot_.Commit(gen, nullptr, [&](const kit::TokenSet&) {
    std::unique_lock lk(mu_);
    // A grant may have stored ids in the meantime, and those stay. The list is copied and not
    // moved because the return below still needs it.
    if (company_uuids_.empty()) company_uuids_ = *ids;
  });
  if (!kept) return {};
  return std::move(*ids);
}

// ---- calls ------------------------------------------------------------------------------------

core::Result<std::string> Client::FetchOrders(const core::Context& ctx) {
  // The token first: the filter comes from the token it gets.
  if (auto t = ensureToken(ctx); !t) return std::unexpected(t.error());
  Call call("GET", "/orders" + companyFilter(CompanyUUIDs()), kOrdersReplyBytes, On401::DropAndFail);
  // The token was obtained above. Asking again inside the frame could bring a new token after the
  // filter was already built from the earlier one.
  call.ensure = false;
  auto sent = frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  auto& r = sent->resp;
  // Reported without the reply's text, and this method makes no second attempt.
  if (r.status == 401) return Fail("orders: 401");
  if (r.status != 200) return kit::Refused("orders: ", r);
  log(ctx).Debug("GET /orders", {{"http_status", r.status}, {"body_bytes", r.body.size()}});
  return std::move(r.body);
}

// Serves both order steps and company switches. `order_action` selects the name under which the id
// is logged and decides how a 403 is classified.
core::Result<void> Client::patch(const core::Context& ctx, std::string path, std::string_view action,
                                 bool order_action, std::string_view id) {
  // The token before the log line, as the list does it.
  if (auto t = ensureToken(ctx); !t) return t;
  Call call("PATCH", std::move(path), kActionReplyBytes, On401::DropAndFail);
  call.ensure = false;
  if (order_action) {
    log(ctx).Debug("action request", {{"action", action}, {"order_id", id}});
  } else {
    log(ctx).Debug("company request", {{"action", action}, {"company_uuid", id}});
  }
  auto sent = frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  const auto& r = sent->resp;
  if (r.OK()) return {};
  // Reads like "accept: status 403 ..." with a preview of the body. Only a 403 to an order step is
  // flagged as already passed: a 403 to "online" or a 409 to "accept" is a plain refusal.
  const core::Error refusal(fmt::format("{}: status {} {}", action, r.status, kit::Preview(r.body)));
  // A refused order step is one the order has already passed there; a company switch is not.
  return kit::RefusedAction(refusal, order_action && r.status == 403);
}

namespace {
// "orders", "42" and "accept" give "/orders/42/accept". Company ids go through the same segment
// helper as order ids.
std::string ActionPath(std::string_view collection, std::string_view id, std::string_view action) {
  return fmt::format("/{}/{}/{}", collection, kit::OrderSegment(id), action);
}
}  // namespace

// The order's state is not checked before sending. Whether the step is allowed is left to the
// platform's answer, which `patch` interprets.
core::Result<void> Client::Accept(const core::Context& ctx, std::string_view order_id) {
  return patch(ctx, ActionPath("orders", order_id, "accept"), "accept", true, order_id);
}

core::Result<void> Client::MarkReady(const core::Context& ctx, std::string_view order_id) {
  return patch(ctx, ActionPath("orders", order_id, "ready"), "ready", true, order_id);
}

core::Result<void> Client::Receive(const core::Context& ctx, std::string_view order_id) {
  return patch(ctx, ActionPath("orders", order_id, "receive"), "receive", true, order_id);
}

// Switches only the company given and does not consult `CompanyUUIDs`, so an account with several
// companies needs one call for each.
core::Result<void> Client::SetOnline(const core::Context& ctx, std::string_view company_id) {
  return patch(ctx, ActionPath("companies", company_id, "online"), "online", false, company_id);
}

core::Result<void> Client::SetOffline(const core::Context& ctx, std::string_view company_id) {
  return patch(ctx, ActionPath("companies", company_id, "offline"), "offline", false, company_id);
}

}  // namespace quintaro::deliverymuch
