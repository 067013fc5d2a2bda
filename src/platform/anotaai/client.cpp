/*
 * Carries one account's calls to the gateway. A call first checks readiness, then goes through
 * `exchange`, where the request frame asks back through its callbacks for the base address, a
 * token and the headers; a 401 may lead to one repetition. The order actions share `postAction`,
 * whose typed refusal `classifyTransition` later reads to decide whether the order had already
 * moved on. Settings can change while calls run, so the callbacks take fresh copies under `mu_`
 * and no lock is held during an exchange.
 */
#include "platform/anotaai/client.hpp"

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"
#include "platform/anotaai/parser.hpp"
#include "platform/kit/action_error.hpp"
#include "platform/kit/jwt_claims.hpp"
#include "quintaro/build_settings.hpp"

namespace quintaro::anotaai {

namespace {

using core::Fail;
using kit::Call;

// Calls give this same text whichever readiness rule failed; the precise cause comes from
// `NotReadyReason`.
constexpr std::string_view kNotReady = "token JWT ausente";
constexpr std::string_view kNoSource = "credenciais OAuth da aplicação ausentes";

logging::Logger Log(const core::Context& ctx) { return logging::WithComponentCtx(ctx, "anotaai"); }

// Trimming serves the blank test alone: an id with other characters keeps its surrounding spaces.
std::string AccountID(std::string_view idconta) {
  if (core::TrimSpace(idconta).empty()) return "default";
  return std::string(idconta);
}

std::string Toolchain() {
#if defined(__clang__)
  return fmt::format("clang/{}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("gcc/{}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "c++/0";
#endif
}

bool HasControl(std::string_view s) {
  // Read as unsigned: with a signed `char`, the bytes of accented UTF-8 text would be negative and
  // count as below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Without a `?`, `find` gives `npos` and the whole path is kept; "/ping/list?excludeIfood=0"
// becomes "/ping/list".
std::string PathOnly(std::string_view path) { return std::string(path.substr(0, path.find('?'))); }

// Picks the refusals worth a second look at the order: 409 or 422 pass, while 401, 429 or 500 do
// not and cost no further request.
bool IsActionRefusalStatus(int status) {
  return status >= 400 && status <= 499 && status != 401 && status != 408 && status != 410 && status != 429;
}

}  // namespace

const std::string& UserAgent() {
  // Built on first use; the language makes that initialisation safe across threads, and the
  // reference stays valid afterwards.
  static const std::string ua = fmt::format("quintaro/{} (production; {})", build::kVersion, Toolchain());
  return ua;
}

std::string pageIDFromToken(std::string_view token) {
  auto claims = kit::JWTClaims(core::TrimSpace(token));
  if (!claims) return {};
  auto idpage = core::GetString(*claims, "idpage");
  // The lookup can fail or succeed without a value. Both mean no page id, and the double
  // dereference below needs both ruled out.
  if (!idpage || !*idpage) return {};
  // Trimmed before the control check, so "7\n" is accepted as "7" while "7\t8" is refused.
  std::string id = core::TrimSpace(**idpage);
  // Sent as a header: a line break in it would add lines of its own.
  if (HasControl(id)) return {};
  return id;
}

bool truthy(const core::Json* v) {
  if (v == nullptr) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0;
  if (v->is_string()) {
    // " YES " becomes "yes" and counts as true; "no" and an empty text do not.
    const std::string t = core::ToLower(core::TrimSpace(v->get<std::string>()));
    return t == "true" || t == "1" || t == "yes";
  }
  return false;
}

// ---- construction and settings ----------------------------------------------------------------

Client::Client(std::string_view idconta, AnotaAiConfig cfg, ClientOptions opts)
    : idconta_(AccountID(idconta)),
      hc_(opts.hc ? std::move(opts.hc)
                  : httpx::NewMarketplaceClient({.keep_alive = true, .retry_on_429 = false, .wrap_network = nullptr})),
      clock_(opts.clock ? opts.clock : &core::RealClock()),
      slot_(std::chrono::seconds(0), *clock_),
      frame_(kit::FrameParts{
          .hc = hc_,
          .slot = &slot_,
          .bearer = "Bearer ",
          .missing_token = std::string(kNoSource),
          .base = [this] { return base(); },
          // The source decides whether its token is still good; the slot only hands it to the frame.
          .ensure = [this](const core::Context& ctx) -> core::Result<void> {
            // The copied pointer keeps the source alive through `Token`, even if `SetConfig`
            // replaces it meanwhile.
            auto src = source();
            if (!src) return Fail("{}", kNoSource);
            auto token = src->Token(ctx);
            if (!token) return std::unexpected(token.error());
            // The latest possible expiry keeps the slot from judging the token's age, and the slot
            // is filled again from the source each time the frame calls this.
            slot_.Set(kit::TokenSet{.Access = std::move(*token), .AccessExpiry = core::SysTime::max(), .Refresh = {},
                                    .RefreshExpiry = {}});
            return {};
          },
          .decorate =
              [this](httpx::Request& req) {
                req.headers.Set("User-Agent", UserAgent());
                req.headers.Set("x-page-id", PageID());
                req.headers.Set("Content-Type", "application/json");
              },
          .drop = nullptr}) {
  // `applyConfig` expects `mu_` to be held for writing, so the constructor takes it too.
  std::unique_lock lk(mu_);
  applyConfig(std::move(cfg));
}

std::shared_ptr<Client> NewClient(std::string_view idconta, AnotaAiConfig cfg, ClientOptions opts) {
  return std::make_shared<Client>(idconta, std::move(cfg), std::move(opts));
}

// Replaces the settings together with what is derived from them, so that the page id and token
// source match the stored token and credentials. It must not call the locking getters, since `mu_`
// is already held.
void Client::applyConfig(AnotaAiConfig cfg) {
  cfg_ = std::move(cfg);
  page_id_ = pageIDFromToken(cfg_.Token);
  last_not_ready_.clear();
  // Without both credentials the source stays null, and a request then fails with `kNoSource`
  // instead of using the previous application's token.
  oauth_.reset();
  if (!cfg_.ClientID.empty() && !cfg_.ClientSecret.empty()) {
    oauth_ = sharedOAuth(OAuthParams{.hc = hc_,
                                     .gateway = cfg_.GatewayURL,
                                     .client_id = cfg_.ClientID,
                                     .client_secret = cfg_.ClientSecret,
                                     .user_agent = UserAgent(),
                                     .cache_dir = cfg_.TokenCacheDir,
                                     .clock = clock_});
  }
}

void Client::SetConfig(AnotaAiConfig cfg) {
  std::unique_lock lk(mu_);
  applyConfig(std::move(cfg));
}

AnotaAiConfig Client::ConfigSnapshot() const {
  std::shared_lock lk(mu_);
  return cfg_;
}

bool Client::Active() const {
  std::shared_lock lk(mu_);
  return cfg_.Active;
}

// Flips the flag alone; unlike `SetConfig`, it keeps the token source and the not-ready memo.
void Client::SetActive(bool active) {
  std::unique_lock lk(mu_);
  cfg_.Active = active;
}

bool Client::APIv2() const {
  std::shared_lock lk(mu_);
  return cfg_.APIv2;
}

bool Client::HasPageID() const {
  std::shared_lock lk(mu_);
  return !page_id_.empty();
}

std::string Client::PageID() const {
  std::shared_lock lk(mu_);
  return page_id_;
}

std::chrono::nanoseconds Client::PollInterval() const {
  std::shared_lock lk(mu_);
  return cfg_.PollInterval;
}

// Depends on `NotReadyReason` giving a non-empty text for each failing rule; a rule with a code
// alone would count as ready.
bool Client::Ready() const { return NotReadyReason().reason.empty(); }

NotReady Client::NotReadyReason() const {
  std::shared_lock lk(mu_);
  // The order matters: an empty token also leaves the page id empty, so testing the page id first
  // would hide the real cause.
  if (cfg_.Token.empty()) return {"token da loja ausente", "AA_TOKEN_MISSING"};
  if (cfg_.ClientID.empty() || cfg_.ClientSecret.empty()) {
    return {"credenciais OAuth da aplicação ausentes no build", "AA_APP_CREDENTIALS_MISSING"};
  }
  if (page_id_.empty()) {
    return {"token da loja sem a claim idpage (cole o Token da unidade do Portal de Integração)", "AA_PAGE_ID_MISSING"};
  }
  return {};
}

bool Client::noteNotReady(std::string_view reason) {
  // Comparing and storing happen under one exclusive lock, so of two threads bringing the same new
  // reason just one gets true.
  std::unique_lock lk(mu_);
  if (reason == last_not_ready_) return false;
  last_not_ready_ = std::string(reason);
  return true;
}

std::string Client::base() const {
  std::shared_lock lk(mu_);
  return kit::TrimBase(cfg_.GatewayURL) + std::string(kAPIPrefix);
}

std::shared_ptr<OAuthSource> Client::source() const {
  std::shared_lock lk(mu_);
  return oauth_;
}

// ---- exchanges --------------------------------------------------------------------------------

core::Result<httpx::Response> Client::exchange(const core::Context& ctx, const Call& call) {
  // Remembers which token went out, so that `Invalidate` is told about the refused one and not
  // about a newer one another thread may have fetched.
  std::string sent_token;
  auto first = frame_.send(ctx, call, &sent_token);
  if (!first) return std::unexpected(first.error());
  if (first->resp.status != 401) return std::move(first->resp);
  // The token is the application's: only the source knows whether a new one is worth asking for.
  auto src = source();
  if (!src || !src->Invalidate(sent_token)) return std::move(first->resp);
  Log(ctx).Info("401 na API: repetindo uma vez com token oauth novo", {{"path", PathOnly(call.path)}});
  // The second reply is final whatever its status, hence no token is collected for it.
  auto second = frame_.send(ctx, call, nullptr);
  if (!second) return std::unexpected(second.error());
  return std::move(second->resp);
}

// Has three outcomes: a body for 200, an empty optional for 204, and an error for any other status
// or a failed exchange.
core::Result<std::optional<std::string>> Client::FetchList(const core::Context& ctx) {
  if (!Ready()) return Fail("{}", kNotReady);
  const std::string query = core::FormEncode({{"excludeIfood", "0"}});
  auto r = exchange(ctx, Call("GET", "/ping/list?" + query, kReadReplyBytes));
  if (!r) return std::unexpected(r.error());
  auto log = Log(ctx);
  if (r->status == 204) {
    log.Debug("ping/list 204 (sem pedidos)");
    return std::optional<std::string>();
  }
  if (r->status != 200) return kit::Refused("list: ", *r);
  log.Debug("ping/list OK", {{"body_bytes", r->body.size()}});
  return std::optional<std::string>(std::move(r->body));
}

core::Result<std::string> Client::FetchOrderJSON(const core::Context& ctx, std::string_view order_id) {
  if (!Ready()) return Fail("{}", kNotReady);
  // `OrderSegment` escapes the id so it stays one path segment: "a/b" is sent as "a%2Fb" and ".."
  // as "%2E%2E".
  auto r = exchange(ctx, Call("GET", "/ping/get/" + kit::OrderSegment(order_id), kReadReplyBytes));
  if (!r) return std::unexpected(r.error());
  auto log = Log(ctx);
  if (r->status != 200) {
    log.Debug("get pedido falhou", {{"order_id", order_id}, {"http_status", r->status}, {"body_bytes", r->body.size()}});
    return kit::Refused("get order: ", *r);
  }
  log.Debug("get pedido OK", {{"order_id", order_id}, {"body_bytes", r->body.size()}});
  // The body may hold customer data, so its preview is logged only when the account's settings ask
  // for it.
  if (!r->body.empty() && ConfigSnapshot().LogOrderJSON) {
    log.Debug("preview JSON pedido (truncado)", {{"order_id", order_id}, {"json_preview", kit::OrderPreview(r->body)}});
  }
  return std::move(r->body);
}

// A failed exchange is returned as it came, while a refusing reply becomes an `ActionError` with
// its status. `classifyTransition` relies on that difference.
core::Result<void> Client::postAction(const core::Context& ctx, std::string_view order_id, std::string_view action) {
  if (!Ready()) return Fail("{}", kNotReady);
  auto log = Log(ctx);
  log.Debug("requisição de ação no pedido", {{"action", action}, {"order_id", order_id}});
  auto r = exchange(ctx, Call("POST", fmt::format("/order/{}/{}", action, kit::OrderSegment(order_id)), kActionReplyBytes));
  if (!r) return std::unexpected(r.error());
  if (!r->OK()) {
    return Fail(kit::ActionError{.Action = std::string(action), .Status = r->status, .Body = kit::Preview(r->body)}.Err());
  }
  // A reply that is no JSON at all (empty, a page) still means done; one that says success=false
  // is worth a look, but the platform took the action.
  if (auto doc = core::ParseJSON(r->body); doc && (doc->is_object() || doc->is_null())) {
    // Stays null when the key is absent or the whole reply is `null`; `truthy` reads that as no,
    // so these replies are warned about too.
    const core::Json* success = nullptr;
    if (doc->is_object()) {
      if (auto it = doc->find("success"); it != doc->end()) success = &*it;
    }
    if (!truthy(success)) {
      log.Warn("order action retornou success=false",
               {{"action", action}, {"order_id", order_id}, {"code", "AA_ACTION_ACK_INVALID"}});
      // The warning above carries just the code; the reply's text goes to the debug log.
      log.Debug("corpo da ação no pedido com success=false",
                {{"action", action}, {"order_id", order_id}, {"body_preview", kit::Preview(r->body)}});
    }
  }
  log.Debug("ação no pedido OK", {{"action", action}, {"order_id", order_id}, {"http_status", r->status}});
  return {};
}

core::Result<void> Client::Accept(const core::Context& ctx, std::string_view order_id) {
  return postAction(ctx, order_id, "accept");
}

core::Result<void> Client::MarkReady(const core::Context& ctx, std::string_view order_id) {
  return postAction(ctx, order_id, "ready");
}

core::Result<void> Client::Finalize(const core::Context& ctx, std::string_view order_id) {
  return postAction(ctx, order_id, "finalize");
}

core::Result<void> Client::classifyTransition(const core::Context& ctx, std::string_view order_id, int step,
                                              const core::Result<void>& outcome) {
  if (outcome) return outcome;
  const auto refusal = kit::AsActionError(outcome.error());
  // An error that is no action reply, such as a failed token request, says nothing about the order
  // and is passed on unchanged.
  if (!refusal || !IsActionRefusalStatus(refusal->Status)) return outcome;
  auto doc = FetchOrderJSON(ctx, order_id);
  // If the order cannot be read, the caller gets the refusal, not the read error.
  if (!doc) return outcome;
  // The document's check code decides: an accept refused with 409 counts as advanced at check 1, a
  // ready refused with 409 at check 1 does not.
  if (!checkPastStep(checkFromOrderJSON(*doc), step)) return outcome;
  return kit::RefusedAction(outcome.error(), true);
}

}  // namespace quintaro::anotaai
