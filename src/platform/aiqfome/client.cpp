/*
 * Keeps one account signed in and sends its order reads and order actions. Reads pass through get
 * and actions through postAction; both hand a Call to frame_, which calls back for the base URL,
 * the token and the headers. A missing or ageing token leads from ensureToken through slot_ to
 * renew and requestToken, which stores the new tokens with slot_.Commit. The generation number
 * passed along that path lets SetConfig void a renewal still under way. frame_ holds callbacks
 * bound to this and a pointer to slot_, so a client must stay at the address where it was built.
 */
#include "platform/aiqfome/client.hpp"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"

namespace quintaro::aiqfome {

namespace {

using core::Fail;
using kit::Call;
using kit::On401;

constexpr std::string_view kIncomplete = "credenciais incompletas";
constexpr std::string_view kNoToken = "sem token de acesso";
constexpr std::string_view kLoginPath = "/auth/token";
constexpr std::string_view kRefreshPath = "/auth/token/refresh";
constexpr std::string_view kOrdersPath = "/orders";
constexpr std::string_view kCancelledPath = "/orders/cancelled";
constexpr std::string_view kActionPrefix = "/orders/mark-as-";

// Used when a reply gives no lifetime or one below 1 s. Less kTokenMargin, 60 s leaves 45 s of use
// and 1,800 s leaves 1,785 s.
constexpr std::int64_t kFallbackExpiresIn = 60;
constexpr std::int64_t kFallbackRefreshExpiresIn = 1800;

logging::Logger Log() { return logging::WithComponent("aiqfome"); }

// A value of blanks counts as set, and Active plays no part.
bool complete(const AiqFomeConfig& c) {
  return !c.Username.empty() && !c.Password.empty() && !c.ClientID.empty() && !c.ClientSecret.empty();
}

std::string userAgent(const AiqFomeConfig& c) {
  std::string ua = core::TrimSpace(c.UserAgent);
  return ua.empty() ? "quintaro" : ua;
}

void setUAHeaders(httpx::Request& req, const AiqFomeConfig& c) {
  const std::string ua = userAgent(c);
  req.headers.Set("User-Agent", ua);
  req.headers.Set("Aiq-User-Agent", ua);
  req.headers.Set("Accept", "application/json");
}

// Empty text and zero stand for a member that was absent; requestToken turns an empty access token
// into a failure and a zero lifetime into the fallback.
struct TokenReply {
  std::string access;
  std::string refresh;
  std::int64_t expires_in = 0;
  std::int64_t refresh_expires_in = 0;
};

// Through the strict readers only: their texts name members, never a token.
core::Result<TokenReply> decodeTokenReply(std::string_view body) {
  auto doc = core::ParseJSON(body);
  if (!doc) return std::unexpected(doc.error());
  // A null document, like one without a data object, is no decoding error here: the empty reply
  // fails later as "access_token vazio".
  if (doc->is_null()) return TokenReply{};
  auto data = core::GetObject(*doc, "data");
  if (!data) return std::unexpected(data.error());
  TokenReply out;
  if (*data == nullptr) return out;
  const core::Json& d = **data;
  auto access = core::GetString(d, "access_token");
  if (!access) return std::unexpected(access.error());
  auto refresh = core::GetString(d, "refresh_token");
  if (!refresh) return std::unexpected(refresh.error());
  auto exp = core::GetInt(d, "expires_in");
  if (!exp) return std::unexpected(exp.error());
  auto rexp = core::GetInt(d, "refresh_expires_in");
  if (!rexp) return std::unexpected(rexp.error());
  out.access = access->value_or("");
  out.refresh = refresh->value_or("");
  out.expires_in = exp->value_or(0);
  out.refresh_expires_in = rexp->value_or(0);
  return out;
}

// `at` + `secs`, or nothing when that lies beyond what an instant can hold.
std::optional<core::SysTime> expiryAfter(core::SysTime at, std::int64_t secs) {
  // Saturating, since the lifetime comes from the server: 9223372036854775807 s stops at max() and
  // yields nothing instead of wrapping into the past.
  const core::SysTime t = core::AddSaturating(at, std::chrono::duration<std::int64_t>(secs));
  if (t == core::SysTime::max()) return std::nullopt;
  return t;
}

// 2 gives "?page=2"; 1, 0 and negative pages give no query.
std::string pageQuery(int page) { return page >= 2 ? fmt::format("?page={}", page) : std::string(); }

}  // namespace

std::string actionBody(std::string_view order_id) {
  const std::string t = core::TrimSpace(order_id);
  std::string_view digits = t;
  // from_chars reads a leading minus but no plus, so "+7" has to lose its sign to read as 7.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t v = 0;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // A sign after "+" ("+-1") is no number.
  const bool number = !digits.empty() && !(t.starts_with('+') && digits.starts_with('-')) && ec == std::errc() &&
                      p == digits.data() + digits.size();
  // Trailing text ("1-2" stops at the minus) or overflow of 64 bits clears number. Otherwise v is
  // printed, so "007" goes out as 7.
  if (number) return fmt::format("{{\"order_id\":{}}}", v);
  // Quotes order_id, not the trimmed t, so blanks around a textual id are kept.
  return fmt::format("{{\"order_id\":{}}}", core::QuoteJSON(order_id));
}

// ---- construction and settings ----------------------------------------------------------------

Client::Client(ClientParts parts)
    : idconta_(core::TrimSpace(parts.idconta).empty() ? std::string("default") : std::move(parts.idconta)),
      hc_(parts.hc ? std::move(parts.hc) : httpx::NewMarketplaceClient({.keep_alive = false, .retry_on_429 = true, .wrap_network = nullptr})),
      clock_(parts.clock ? parts.clock : &core::RealClock()),
      cfg_(std::move(parts.cfg)),
      slot_(kTokenMargin, *clock_),
      frame_(kit::FrameParts{.hc = hc_,
                             .slot = &slot_,
                             .bearer = "Bearer ",
                             .missing_token = std::string(kNoToken),
                             .base = [this] { return base(); },
                             .ensure = [this](const core::Context& ctx) { return ensureToken(ctx); },
                             .decorate = [this](httpx::Request& req) { setUAHeaders(req, ConfigSnapshot()); },
                             .drop = nullptr}) {}

std::shared_ptr<Client> NewClient(std::string_view idconta, AiqFomeConfig cfg) {
  return std::make_shared<Client>(ClientParts{.idconta = std::string(idconta), .cfg = std::move(cfg), .hc = nullptr, .clock = nullptr});
}

bool Client::Ready() const {
  std::shared_lock lk(mu_);
  return complete(cfg_);
}

bool Client::Active() const {
  std::shared_lock lk(mu_);
  return cfg_.Active;
}

void Client::SetActive(bool active) {
  std::unique_lock lk(mu_);
  cfg_.Active = active;
}

// A copy, so that a request can use one consistent set of settings without holding mu_ while it
// waits for the network.
AiqFomeConfig Client::ConfigSnapshot() const {
  std::shared_lock lk(mu_);
  return cfg_;
}

void Client::SetConfig(AiqFomeConfig next) {
  // The session belongs to the store's user: another user name or password raises the
  // generation, so a renewal still in flight for the old one stores nothing when it comes.
  slot_.Change([&] {
    std::unique_lock lk(mu_);
    // Must be compared before next is moved into cfg_. A change of URL, application credentials or
    // poll interval alone leaves the tokens in place.
    const bool changed = next.Username != cfg_.Username || next.Password != cfg_.Password;
    if (changed) slot_.Set({});
    cfg_ = std::move(next);
    return changed;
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

// ---- tokens -----------------------------------------------------------------------------------

core::Result<void> Client::ensureToken(const core::Context& ctx) {
  if (!Ready()) return Fail("{}", kIncomplete);
  return slot_.Ensure(ctx, [&](std::uint64_t gen) { return renew(ctx, gen); });
}

core::Result<void> Client::renew(const core::Context& ctx, std::uint64_t gen) {
  const AiqFomeConfig copy = ConfigSnapshot();
  // Checked again on the copy: the settings may have changed since ensureToken looked.
  if (!complete(copy)) return Fail("{}", kIncomplete);
  const kit::TokenSet held = slot_.Tokens();
  // A refresh token is tried while more than 15 s of its life remain; with 1,800 s that is until
  // 1,785 s after it came.
  if (!held.Refresh.empty() && clock_->Now() < held.RefreshExpiry - kTokenMargin) {
    auto r = requestToken(ctx, copy, held.Refresh, gen);
    // A login now would be for credentials that are already gone as well.
    if (r || slot_.Generation() != gen) return r;
    // Network errors and undecodable replies reach this line as well as refusals; the login below
    // is then the one further attempt.
    Log().Warn("refresh rejeitado; refazendo login", {{"id_conta", idconta_}, {"err", r.error()}, {"code", "AF_OAUTH_FAIL"}});
  }
  return requestToken(ctx, copy, std::nullopt, gen);
}

// Sends through hc_ and not frame_, because frame_ asks ensureToken for a token and that is the
// path leading here. Tokens are stored only after the checks on the reply have passed, so a failed
// grant leaves the held ones as they were.
core::Result<void> Client::requestToken(const core::Context& ctx, const AiqFomeConfig& copy,
                                        const std::optional<std::string>& refresh, std::uint64_t gen) {
  const std::string grant = refresh ? "refresh" : "login";
  httpx::Request req("POST", kit::TrimBase(copy.BaseURL) + std::string(refresh ? kRefreshPath : kLoginPath));
  if (refresh) {
    req.headers.Set("RefreshToken", *refresh);
  } else {
    req.headers.Set("Content-Type", "application/json");
    req.body = fmt::format("{{\"username\":{},\"password\":{}}}", core::QuoteJSON(copy.Username),
                           core::QuoteJSON(copy.Password));
  }
  req.SetBasicAuth(copy.ClientID, copy.ClientSecret);
  setUAHeaders(req, copy);
  req.max_response_bytes = kTokenReplyBytes;

  auto resp = hc_->Do(ctx, req);
  if (!resp) return core::WrapFail(fmt::format("token {}", grant), resp.error());
  auto log = Log();
  if (resp->status != 200) {
    log.Warn("token rejeitado",
             {{"grant", grant}, {"id_conta", idconta_}, {"http_status", resp->status}, {"code", "AF_OAUTH_FAIL"}});
    return kit::Refused(fmt::format("token {}: ", grant), *resp);
  }
  auto reply = decodeTokenReply(resp->body);
  if (!reply) return core::WrapFail(fmt::format("token {} decode", grant), reply.error());
  if (reply->access.empty()) return Fail("token {}: access_token vazio", grant);

  const std::int64_t secs = reply->expires_in < 1 ? kFallbackExpiresIn : reply->expires_in;
  const std::int64_t refresh_secs = reply->refresh_expires_in < 1 ? kFallbackRefreshExpiresIn : reply->refresh_expires_in;
  // Read after the reply has come, so both lifetimes count from its receipt, not from the sending.
  const core::SysTime now = clock_->Now();
  const auto access_exp = expiryAfter(now, secs);
  const auto refresh_exp = expiryAfter(now, refresh_secs);
  if (!access_exp || (!reply->refresh.empty() && !refresh_exp)) return Fail("token {}: validade fora do intervalo", grant);

  // Stores nothing and returns false when the generation has moved on from gen, as after a changed
  // password in SetConfig.
  const bool kept = slot_.Commit(gen, [&](kit::TokenSet& live) {
    live.Access = reply->access;
    live.AccessExpiry = *access_exp;
    // A reply without a refresh token keeps the held one and its expiry.
    if (!reply->refresh.empty()) {
      live.Refresh = reply->refresh;
      live.RefreshExpiry = *refresh_exp;
    }
  });
  if (!kept) return Fail("token {}: credencial trocada durante a renovação", grant);
  log.Debug("token obtido", {{"grant", grant}, {"id_conta", idconta_}, {"expires_in_s", secs}});
  return {};
}

// ---- calls ------------------------------------------------------------------------------------

core::Result<std::string> Client::get(const core::Context& ctx, std::string path, std::string_view label) {
  // A 401 drops the access token and fails this call without repeating it; the next call renews.
  const Call call("GET", std::move(path), kReadReplyBytes, On401::DropAndFail);
  auto sent = frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  auto& r = sent->resp;
  if (r.status == 200) return std::move(r.body);
  if (r.status == 204) return std::string();
  return kit::Refused(fmt::format("{}: ", label), r);
}

core::Result<std::string> Client::fetchList(const core::Context& ctx, std::string_view path, int page,
                                            std::string_view label) {
  return get(ctx, std::string(path) + pageQuery(page), label);
}

core::Result<std::string> Client::FetchUnread(const core::Context& ctx, int page) {
  return fetchList(ctx, kOrdersPath, page, "list unread");
}

core::Result<std::string> Client::FetchCancelled(const core::Context& ctx, int page) {
  return fetchList(ctx, kCancelledPath, page, "list cancelled");
}

core::Result<std::string> Client::FetchOrderJSON(const core::Context& ctx, std::string_view order_id) {
  // The id is escaped into one path segment: "../x?y" becomes "..%2Fx%3Fy".
  auto body = get(ctx, std::string(kOrdersPath) + "/" + kit::OrderSegment(order_id), "get order");
  if (!body) return body;
  if (!body->empty() && ConfigSnapshot().LogOrderJSON) {
    Log().Debug("preview JSON pedido (truncado)", {{"order_id", order_id}, {"json_preview", kit::OrderPreview(*body)}});
  }
  return body;
}

core::Result<void> Client::postAction(const core::Context& ctx, std::string_view order_id, std::string_view action) {
  // Called ahead of frame_.Do so that a token failure returns before the request is logged.
  if (auto t = ensureToken(ctx); !t) return t;
  Call call("POST", std::string(kActionPrefix) + std::string(action), kActionReplyBytes, On401::DropAndFail);
  call.body = actionBody(order_id);
  call.headers.Set("Content-Type", "application/json");
  auto log = Log();
  log.Debug("requisição de ação no pedido", {{"action", action}, {"order_id", order_id}});
  auto sent = frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  const auto& r = sent->resp;
  // All of 200 to 299 counts as done here, while get accepts 200 and 204.
  if (r.status < 200 || r.status > 299) {
    // A typed error, so a caller can get the status back through AsActionError instead of reading
    // the text.
    return Fail(ActionError{.Action = std::string(action), .Status = r.status, .Body = kit::Preview(r.body)}.Err());
  }
  log.Debug("ação no pedido OK", {{"action", action}, {"order_id", order_id}, {"http_status", r.status}});
  return {};
}

// The word serves twice: as the end of the path, /orders/mark-as-read, and as the Action of an
// error.
core::Result<void> Client::MarkRead(const core::Context& ctx, std::string_view order_id) {
  return postAction(ctx, order_id, "read");
}

core::Result<void> Client::MarkReady(const core::Context& ctx, std::string_view order_id) {
  return postAction(ctx, order_id, "ready");
}

core::Result<void> Client::MarkDelivered(const core::Context& ctx, std::string_view order_id) {
  return postAction(ctx, order_id, "delivered");
}

}  // namespace quintaro::aiqfome
