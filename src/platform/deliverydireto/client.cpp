/*
 * Keeps one account signed in to the platform and sends its order listing and status calls. Both
 * calls go through a request frame that gets its bearer token by way of ensureToken. When the held
 * token cannot be used, the token slot runs obtainToken, which tries the refresh grant and then
 * the password grant; both end in doToken. A reply is committed to the slot and written to the
 * store if the credentials generation it began with is still current, and SetConfig raises that
 * generation when the login changes. Settings are read under mu_ as copies, so no request runs
 * with that lock held.
 */
#include "platform/deliverydireto/client.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "domain/account_key.hpp"
#include "logging/logger.hpp"
#include "platform/kit/token_fields.hpp"
#include "platform/kit/token_reply.hpp"

namespace quintaro::deliverydireto {

namespace {

using core::Fail;
using kit::Call;
using kit::On401;
using kit::Preview;

constexpr std::string_view kIncomplete = "credenciais incompletas (merchant, login, senha)";
constexpr std::string_view kNoToken = "token ausente";
constexpr std::string_view kRateLimited = "orders: 429 rate limit (3/min por loja) — aguardando próximo tick";

// Lifetimes in seconds. One below its shortest value is replaced by the fallback, not raised to
// the minimum, so an absent or negative figure ends up at one hour for access and 30 days
// (2592000) for refresh.
constexpr std::int64_t kShortestAccessLifetime = 60;
constexpr std::int64_t kFallbackAccessLifetime = 3600;
constexpr std::int64_t kShortestRefreshLifetime = 3600;
constexpr std::int64_t kFallbackRefreshLifetime = 30 * 24 * 3600;
// The platform's lifetimes are believed up to this: an absurd one would otherwise give an expiry
// past what the clock or the row's DATETIME can hold.
constexpr std::int64_t kLongestLifetime = 10LL * 365 * 24 * 3600;

logging::Logger Log(const core::Context& ctx) { return logging::WithComponentCtx(ctx, "deliverydireto"); }

// Decides whether held tokens survive a settings change. The base address, the active flag and the
// poll interval are left out, so changing those alone keeps the session.
bool SameCredentials(const DeliveryDiretoConfig& a, const DeliveryDiretoConfig& b) {
  return a.MerchantID == b.MerchantID && a.Username == b.Username && a.Password == b.Password &&
         a.ClientID == b.ClientID && a.ClientSecret == b.ClientSecret;
}

// With the access limits, 30 gives 3600, 60 stays 60, and INT64_MAX is cut to 315360000, which is
// ten years of 365 days.
std::int64_t Lifetime(std::int64_t given, std::int64_t shortest, std::int64_t fallback) {
  if (given < shortest) return fallback;
  return std::min(given, kLongestLifetime);
}

std::shared_ptr<const httpx::Client> MarketplaceClient(bool retry_on_429) {
  httpx::MarketplaceClientOptions o;
  o.retry_on_429 = retry_on_429;
  return httpx::NewMarketplaceClient(o);
}

// The local calendar date `days` before the day of `now`, as YYYY-MM-DD.
std::string LocalDateBefore(core::SysTime now, int days) {
  // The subtraction runs on a day count, so it carries across months and years: 2025-01-01 less 2
  // days gives 2024-12-30. The local date is taken first, because near midnight the UTC day can
  // differ from it.
  const core::CivilTime c = core::ToLocal(now);
  const std::chrono::year_month_day today{std::chrono::year(c.year), std::chrono::month(static_cast<unsigned>(c.month)),
                                          std::chrono::day(static_cast<unsigned>(c.day))};
  const std::chrono::year_month_day d{std::chrono::sys_days(today) - std::chrono::days(days)};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

}  // namespace

// Initialisation follows the member order in the header, and this list depends on it: slot_ reads
// clock_ and the tokens in cfg_ (the parameter has been moved from by then), and the frames need
// the HTTP clients and the address of slot_.
Client::Client(std::string_view idconta, std::shared_ptr<ports::DeliveryDiretoSettingsWriter> store,
               DeliveryDiretoConfig cfg, ClientOptions opts)
    : idconta_(domain::AccountIDOrDefault(idconta)),
      store_(std::move(store)),
      clock_(opts.clock ? opts.clock : &core::RealClock()),
      hc_(opts.hc ? std::move(opts.hc) : MarketplaceClient(true)),
      hc_rate_limited_(opts.hc_rate_limited ? std::move(opts.hc_rate_limited) : MarketplaceClient(false)),
      cfg_(std::move(cfg)),
      slot_(kAccessMargin, *clock_, kit::TokensOf(cfg_)),
      frame_(frameParts(hc_)),
      list_frame_(frameParts(hc_rate_limited_)) {}

// Both frames share this client's slot, so a token obtained or dropped by one call is seen by the
// other. The closures capture `this` and read the settings when they are called, so a new base
// address or merchant applies without rebuilding the frames. The captured pointers hold because
// the frames are members and Client cannot be copied.
kit::FrameParts Client::frameParts(std::shared_ptr<const httpx::Client> hc) {
  kit::FrameParts p;
  p.hc = std::move(hc);
  p.slot = &slot_;
  p.bearer = "Bearer ";
  p.missing_token = std::string(kNoToken);
  p.base = [this] { return base(); };
  p.ensure = [this](const core::Context& ctx) { return ensureToken(ctx); };
  p.decorate = [this](httpx::Request& req) { applyPlatformHeaders(req); };
  p.drop = nullptr;  // the slot holds the only copy of the session
  return p;
}

std::shared_ptr<Client> NewClient(std::string_view idconta, std::shared_ptr<ports::DeliveryDiretoSettingsWriter> store,
                                  DeliveryDiretoConfig cfg, ClientOptions opts) {
  return std::make_shared<Client>(idconta, std::move(store), std::move(cfg), std::move(opts));
}

// ---- settings ---------------------------------------------------------------------------------

bool Client::Ready() const {
  // Stricter than the check in ensureToken, which lets a call with an empty client id through
  // while a usable token is held.
  std::shared_lock lk(mu_);
  return !cfg_.MerchantID.empty() && !cfg_.Username.empty() && !cfg_.Password.empty() && !cfg_.ClientID.empty() &&
         !cfg_.ClientSecret.empty();
}

bool Client::Active() const {
  std::shared_lock lk(mu_);
  return cfg_.Active;
}

void Client::SetActive(bool active) {
  std::unique_lock lk(mu_);
  cfg_.Active = active;
}

std::chrono::nanoseconds Client::PollInterval() const {
  std::shared_lock lk(mu_);
  return cfg_.PollInterval;
}

DeliveryDiretoConfig Client::ConfigSnapshot() const {
  DeliveryDiretoConfig c;
  {
    // The settings copy ends before the slot is read, so mu_ is held just for the copy. PutTokens
    // then overwrites the token fields of cfg_, which go stale after the first grant.
    std::shared_lock lk(mu_);
    c = cfg_;
  }
  kit::PutTokens(c, slot_.Tokens());
  return c;
}

bool Client::SetConfig(DeliveryDiretoConfig next) {
  bool keep = false;
  // The tokens belong to the login: another one raises the generation, so a grant still in flight
  // for the old login neither lands in memory nor reaches the row the settings save has cleared.
  slot_.Change([&] {
    std::unique_lock lk(mu_);
    // The comparison has to come before cfg_ is replaced, while the old login is still there to
    // compare with.
    keep = SameCredentials(next, cfg_);
    if (!keep) {
      slot_.Set({});
    } else if (slot_.Tokens().Access.empty()) {
      // Reached with the same login and no access token held. A record saved earlier can carry
      // older tokens than the live ones, so it is used just in this case; it must be read before
      // `next` is moved from.
      slot_.Set(kit::TokensOf(next));
    }
    cfg_ = std::move(next);
    // True tells the slot that the login changed, which is what makes a grant still in flight fail
    // its Commit.
    return !keep;
  });
  return keep;
}

std::string Client::base() const {
  std::shared_lock lk(mu_);
  return kit::TrimBase(cfg_.BaseURL);
}

void Client::applyPlatformHeaders(httpx::Request& req) const {
  // Both values are copied under one lock, so a request cannot carry the merchant of one
  // configuration with the client id of another. An empty value leaves its header out.
  std::string merchant, client_id;
  {
    std::shared_lock lk(mu_);
    merchant = cfg_.MerchantID;
    client_id = cfg_.ClientID;
  }
  if (!merchant.empty()) req.headers.Set("x-deliverydireto-id", merchant);
  if (!client_id.empty()) req.headers.Set("x-deliverydireto-client-id", client_id);
}

// ---- tokens -----------------------------------------------------------------------------------

core::Result<void> Client::ensureToken(const core::Context& ctx) {
  {
    // Checked also while a usable token is held: a login whose password was removed stops at once.
    std::shared_lock lk(mu_);
    // The lock ends with this block, before Ensure: the slot's turn comes ahead of mu_ in the lock
    // order and is held across the token request.
    if (!cfg_.Ready()) return Fail("{}", kIncomplete);
  }
  return slot_.Ensure(ctx, [&](std::uint64_t gen) { return obtainToken(ctx, gen); });
}

core::Result<std::string> Client::authHeader() const { return slot_.Header("Bearer ", kNoToken); }

void Client::invalidateToken() { slot_.Invalidate(); }

core::Result<void> Client::obtainToken(const core::Context& ctx, std::uint64_t gen) {
  // A refused or failed refresh is not final: the same call goes on to the password grant, so the
  // caller sees an error just when that fails too or the reply was discarded.
  if (slot_.UsableRefresh()) {
    auto r = refreshToken(ctx, gen);
    if (r) return r;
    // A reply dropped for a settings change would be dropped again for the password grant.
    if (core::Is(r.error(), kit::ErrTokenReplyDiscarded)) return r;
    Log(ctx).Debug("refresh token falhou — caindo para password grant");
  }
  return passwordLogin(ctx, gen);
}

core::Result<void> Client::passwordLogin(const core::Context& ctx, std::uint64_t gen) {
  // The generation was read before this copy. If the settings change after it, the reply belongs
  // to an older login and Commit turns it away.
  const DeliveryDiretoConfig c = ConfigSnapshot();
  core::OrderedJson body = core::OrderedJson::object();  // keys written in alphabetical order
  body["client_id"] = c.ClientID;
  body["client_secret"] = c.ClientSecret;
  body["grant_type"] = "password";
  body["password"] = c.Password;
  body["username"] = c.Username;
  return doToken(ctx, "password", core::WriteJSON(body), gen);
}

core::Result<void> Client::refreshToken(const core::Context& ctx, std::uint64_t gen) {
  // The snapshot supplies the live refresh token from the slot; the one in cfg_ may have been
  // replaced by an earlier grant.
  const DeliveryDiretoConfig c = ConfigSnapshot();
  core::OrderedJson body = core::OrderedJson::object();
  body["client_id"] = c.ClientID;
  body["client_secret"] = c.ClientSecret;
  body["grant_type"] = "refresh_token";
  body["refresh_token"] = c.RefreshToken;
  return doToken(ctx, "refresh_token", core::WriteJSON(body), gen);
}

// Sends one grant and stores its result. It talks to the HTTP client directly and not through a
// frame, because a frame would first ask for the token that this request is meant to obtain.
core::Result<void> Client::doToken(const core::Context& ctx, std::string_view grant, std::string body,
                                   std::uint64_t gen) {
  auto log = Log(ctx);
  log.Debug("requisição de token oauth", {{"grant_type", grant}});
  httpx::Request req("POST", base() + std::string(kTokenPath));
  req.body = std::move(body);
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Accept", "application/json");
  req.max_response_bytes = kTokenReplyBytes;
  applyPlatformHeaders(req);

  auto resp = hc_rate_limited_->Do(ctx, req);
  if (!resp) return core::WrapFail("oauth", resp.error());
  if (resp->status != 200) {
    log.Warn("oauth rejeitado", {{"http_status", resp->status}, {"code", "DD_OAUTH_FAIL"}});
    log.Debug("corpo da resposta oauth rejeitada", {{"http_status", resp->status}, {"body_preview", Preview(resp->body)}});
    return Fail("oauth: status {} body {}", resp->status, Preview(resp->body));
  }
  // A body that does not decode and one with an empty token fail apart, and both leave the slot
  // and the row as they were.
  kit::TokenReplyKeys keys;
  keys.refresh_expires_in = "refresh_expires_in";
  auto reply = kit::DecodeTokenReply(resp->body, keys);
  if (!reply) return core::WrapFail("oauth decode", reply.error());
  if (reply->access.empty()) return Fail("oauth: access_token vazio");

  const std::int64_t access_s = Lifetime(reply->expires_in, kShortestAccessLifetime, kFallbackAccessLifetime);
  const std::int64_t refresh_s =
      Lifetime(reply->refresh_expires_in, kShortestRefreshLifetime, kFallbackRefreshLifetime);
  // One clock reading serves both expiries. Saturating addition keeps a late clock plus a long
  // lifetime from overflowing.
  const TimePoint now = clock_->Now();
  const TimePoint access_exp = core::AddSaturating(now, std::chrono::seconds(access_s));
  const TimePoint refresh_exp = core::AddSaturating(now, std::chrono::seconds(refresh_s));
  // The first callback merges the reply into the live tokens and the second persists the merged
  // set. Neither takes effect when the generation has moved on, so memory and the row stay in step
  // with the current login.
  const bool kept = slot_.Commit(
      gen,
      [&](kit::TokenSet& live) {
        live.Access = reply->access;
        live.AccessExpiry = access_exp;
        // A reply without a refresh token leaves the held one in place, yet its expiry still moves
        // to the one computed from this reply.
        if (!reply->refresh.empty()) live.Refresh = reply->refresh;
        live.RefreshExpiry = refresh_exp;
      },
      [&](const kit::TokenSet& live) {
        if (!store_) return;
        // The refresh token held, also when this reply carried none: the row must let the next
        // start renew without the password.
        if (auto w = store_->UpsertDDTokens(ctx, idconta_, live.Access, live.Refresh, access_exp, refresh_exp); !w) {
          log.Warn("falha ao persistir tokens",
                   {{"id_conta", idconta_}, {"err", w.error()}, {"code", "DD_TOKEN_PERSIST_FAIL"}});
        }
      });
  if (!kept) {
    log.Warn("token descartado: credenciais trocadas durante a requisição",
             {{"grant_type", grant}, {"code", "DD_TOKEN_DISCARDED"}});
    return Fail(kit::ErrTokenReplyDiscarded);
  }
  log.Debug("token obtido", {{"access_expires_in_s", access_s}, {"refresh_expires_in_s", refresh_s}});
  return {};
}

// ---- calls ------------------------------------------------------------------------------------

std::string Client::ordersQuery(int offset) const {
  core::FormValues q{{"dateStart", LocalDateBefore(clock_->Now(), 2)},
                     {"includeCanceledOrders", "true"},
                     {"limit", std::to_string(kPageLimit)},
                     {"showExtras", "true"},
                     {"showItems", "true"}};
  // The first page sends no offset. Later ones do, and the encoded query puts it in key order,
  // between limit and showExtras.
  if (offset > 0) q.emplace("offset", std::to_string(offset));
  return core::FormEncode(q);
}

core::Result<std::string> Client::FetchOrdersPage(const core::Context& ctx, int offset) {
  // With DropAndFail a 401 drops the access token and is handed back without a second attempt; the
  // next call then obtains a new token.
  const Call call("GET", std::string(kOrdersPath) + "?" + ordersQuery(offset), kListReplyBytes, On401::DropAndFail);
  auto sent = list_frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  auto& r = sent->resp;
  switch (r.status) {
    case 200:
      Log(ctx).Debug("HTTP GET orders", {{"http_status", r.status}, {"offset", offset}, {"body_bytes", r.body.size()}});
      return std::move(r.body);
    case 401:
      return Fail("orders: 401");
    case 429:
      return Fail("{}", kRateLimited);
    default:
      return Fail("orders: status {} {}", r.status, Preview(r.body));
  }
}

core::Result<void> Client::UpdateOrderStatus(const core::Context& ctx, std::string_view order_id,
                                             std::string_view platform_status) {
  // The order id is escaped as one path segment, so "12/3 4" becomes 12%2F3%204 and its slash does
  // not add a path level.
  Call call("PUT", std::string(kOrdersPath) + "/" + kit::OrderSegment(order_id) + "/status", kActionReplyBytes,
            On401::DropAndFail);
  call.body = core::WriteJSON(core::OrderedJson{{"status", std::string(platform_status)}});
  call.headers.Set("Content-Type", "application/json");
  auto log = Log(ctx);
  log.Debug("atualização de status do pedido", {{"order_id", order_id}, {"platform_status", platform_status}});
  auto sent = frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  const auto& r = sent->resp;
  if (r.status == 200 || r.status == 204) return {};
  // Success here lets a caller repeat an update whose first answer was lost. Other refusals, 409
  // among them, stay errors.
  if (r.status == 422) {
    log.Debug("atualização de status 422 (conflito) — tratando como idempotente",
              {{"order_id", order_id}, {"platform_status", platform_status}});
    return {};
  }
  // A 401 also ends here, after the frame has dropped the access token.
  return Fail("status {}: http {} {}", platform_status, r.status, Preview(r.body));
}

}  // namespace quintaro::deliverydireto
