/*
 * Obtains client-credentials tokens from the gateway and shares them within the process, one
 * source per gateway and client id. sharedOAuth finds or builds the source and loads its cache
 * file before handing it out. Token answers from memory while the token lasts; otherwise callers
 * take turns, and the one whose turn it is makes the request unless a cooldown is running. A
 * success is stored and saved, a failure starts a cooldown, and Invalidate drops a token so that
 * the next Token call asks for another. The mutex guards the state and is not held during the
 * request.
 */
#include "platform/anotaai/oauth.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/encoding.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"
#include "platform/kit/request_frame.hpp"
#include "platform/kit/token_reply.hpp"

namespace quintaro::anotaai {

namespace {

using namespace std::chrono_literals;
using core::Fail;

// What an invalidated token's expiry reads as in the file: the zero time of the format.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";
// A cache file larger than this is not one this program wrote.
constexpr std::uintmax_t kCacheFileBytes = 64 << 10;

// One second past the stated lifetime, so the token is never dropped before the gateway would.
constexpr auto kExpiryGrace = 1s;
// Used when the reply states no lifetime above 0; with the grace such a token is kept for 3601
// seconds.
constexpr std::chrono::seconds kDefaultLifetime{3600};

logging::Logger Log(const core::Context& ctx) { return logging::WithComponentCtx(ctx, "anotaai"); }

std::string TimeText(core::SysTime t) {
  if (t == core::SysTime{}) return std::string(kZeroTime);
  return core::FormatRFC3339NanoLocal(t);
}

// Gives nothing when the key holds no text or the text is not RFC 3339; loadCache then ignores the
// whole file.
std::optional<core::SysTime> ReadTime(const core::Json& doc, std::string_view key) {
  auto text = core::GetString(doc, key);
  if (!text || !*text) return std::nullopt;
  auto t = core::ParseRFC3339(**text);
  if (!t) return std::nullopt;
  return t->time;
}

// Gives nothing for a missing file, a directory, a file above 65536 bytes or a read that comes up
// short, so a caller never sees part of a file as if it were whole.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kCacheFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data(static_cast<std::size_t>(size), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (in.gcount() != static_cast<std::streamsize>(data.size())) return std::nullopt;
  return data;
}

// The scheme is compared in lower case only, and a URL without a host is refused.
bool SendableURL(std::string_view url) {
  return (url.starts_with("http://") || url.starts_with("https://")) && !httpx::URLHost(url).empty();
}

// `mu` guards the map only; each source has its own mutex for its state.
struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<OAuthSource>, std::less<>> sources;
};

Registry& Sources() {
  static Registry* r = new Registry();  // never destroyed: sources live as long as the process
  return *r;
}

}  // namespace

// The base is trimmed by the same function the constructor uses, so spellings of a gateway that
// trim to the same text share one source.
std::string oauthKey(std::string_view gateway, std::string_view client_id) {
  return kit::TrimBase(gateway) + "|" + std::string(client_id);
}

// Reads Retry-After as whole seconds. An HTTP date, "12x", zero, a negative or an overflowing
// number falls back to kCooldownRefused, which is also the floor: a shorter wait asked by the
// gateway is raised to it.
std::chrono::seconds oauthCooldown(const std::optional<std::string>& retry_after) {
  if (!retry_after) return kCooldownRefused;
  const std::string t = core::TrimSpace(*retry_after);
  long long secs = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), secs);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || secs <= 0) return kCooldownRefused;
  return std::max(std::chrono::seconds(secs), std::chrono::seconds(kCooldownRefused));
}

// token_url_ is built from gateway_ and turn_ from clock_. Members are initialised in the order
// the class declares them, so gateway_ and clock_ must stay declared ahead of those two. An empty
// cache_dir leaves cache_path_ empty, which turns off both loading and saving.
OAuthSource::OAuthSource(OAuthParams p)
    : hc_(std::move(p.hc)),
      gateway_(kit::TrimBase(p.gateway)),
      token_url_(gateway_ + std::string(kTokenPath)),
      client_id_(std::move(p.client_id)),
      client_secret_(std::move(p.client_secret)),
      user_agent_(std::move(p.user_agent)),
      cache_path_(p.cache_dir.empty() ? std::string()
                                      : (std::filesystem::path(p.cache_dir) / kOAuthCacheFile).string()),
      clock_(p.clock ? *p.clock : core::RealClock()),
      turn_(0s, clock_) {}

OAuthSource::State OAuthSource::Snapshot() const {
  std::lock_guard lk(mu_);
  return state_;
}

// Reads state_ without locking, so the caller must hold mu_. The wait is rounded to the nearest
// second: 12.4 s left is reported as 12.
core::Result<std::string> OAuthSource::cooldownError(core::SysTime now) const {
  const auto left = std::chrono::round<std::chrono::seconds>(state_.cooldown_until - now);
  return Fail("oauth: aguardando {} após falha na rota de token", core::FormatDuration(left));
}

core::Result<std::string> OAuthSource::Token(const core::Context& ctx) {
  {
    // The quick path: a valid token is returned without waiting for a turn, even while another
    // caller is in a request.
    std::lock_guard lk(mu_);
    if (!state_.token.empty() && clock_.Now() < state_.expiry) return state_.token;
  }
  auto turn = turn_.TakeTurn(ctx);
  if (!turn) return std::unexpected(turn.error());
  {
    // Another caller may have obtained one, or failed, while this one waited.
    std::lock_guard lk(mu_);
    // The time is read again, because waiting for the turn may have outlasted a token or a
    // cooldown.
    const core::SysTime now = clock_.Now();
    if (!state_.token.empty() && now < state_.expiry) return state_.token;
    if (now < state_.cooldown_until) return cooldownError(now);
  }
  // mu_ is free here while `turn` lives until the return, so requests go out one at a time yet
  // Snapshot and Invalidate are not held up by the network.
  return fetchLocked(ctx);
}

// Call with the turn held and mu_ free: it locks mu_ itself for each change of state, and a caller
// already holding it would deadlock. An unsendable address fails without starting a cooldown, as
// nothing was sent.
core::Result<std::string> OAuthSource::fetchLocked(const core::Context& ctx) {
  if (!SendableURL(token_url_)) return Fail("oauth: endereço da rota de token inválido: {}", httpx::RedactURL(token_url_));
  httpx::Request req("POST", token_url_);
  req.SetFormValues(core::FormValues{
      {"grant_type", "client_credentials"}, {"client_id", client_id_}, {"client_secret", client_secret_}});
  req.headers.Set("Accept", "application/json");
  req.headers.Set("User-Agent", user_agent_);
  req.max_response_bytes = kOAuthReplyBytes;

  auto log = Log(ctx);
  auto resp = hc_->Do(ctx, req);
  if (!resp) {
    // The caller's own context ending (shutdown, a deadline of its own) says nothing of the gateway.
    if (!ctx.Done()) {
      std::lock_guard lk(mu_);
      state_.cooldown_until = core::AddSaturating(clock_.Now(), kCooldownNoReply);
    }
    log.Warn("token oauth: requisição falhou", {{"err", resp.error()}, {"code", "AA_OAUTH_FAIL"}});
    return core::WrapFail("oauth", resp.error());
  }

  // Taken after the reply, so the lifetime and the cooldown count from its arrival, not from the
  // sending.
  const core::SysTime now = clock_.Now();
  // Only 200 is a success; any other status, 201 included, takes the rejection path at the end.
  if (resp->status == 200) {
    auto reply = kit::DecodeTokenReply(
        resp->body,
        {.access = "accessToken", .refresh = "refreshToken", .expires_in = "expiresIn", .refresh_expires_in = {}});
    // A 200 without a usable token starts the cooldown as well, or each waiting caller would
    // repeat the request in turn.
    if (!reply || reply->access.empty()) {
      {
        std::lock_guard lk(mu_);
        state_.cooldown_until = core::AddSaturating(now, kCooldownRefused);
      }
      log.Warn("token oauth: resposta sem accessToken", {{"code", "AA_OAUTH_REJECTED"}});
      return Fail("oauth: resposta sem accessToken");
    }
    // A stated 1800 gives now + 1801 s. The additions saturate, so a huge lifetime cannot overflow
    // into a time already past.
    const core::SysTime expiry =
        reply->expires_in > 0
            ? core::AddSaturating(core::AddSaturating(now, std::chrono::seconds(reply->expires_in)), kExpiryGrace)
            : now + kDefaultLifetime + kExpiryGrace;
    {
      std::lock_guard lk(mu_);
      // Copied, not moved, because the same text is returned to the caller below.
      state_.token = reply->access;
      state_.issued_at = now;
      state_.expiry = expiry;
      saveCacheLocked();
    }
    log.Info("token oauth obtido", {{"expires_in_s", reply->expires_in}, {"code", "AA_OAUTH_OBTAINED"}});
    return std::move(reply->access);
  }

  const core::SysTime until = core::AddSaturating(now, oauthCooldown(resp->Header("Retry-After")));
  {
    std::lock_guard lk(mu_);
    state_.cooldown_until = until;
  }
  const std::string preview = kit::Preview(resp->body);
  log.Warn("token oauth rejeitado", {{"http_status", resp->status},
                                     {"cooldown_s", std::chrono::duration<double>(until - now).count()},
                                     {"code", "AA_OAUTH_REJECTED"}});
  log.Debug("corpo da rejeição do token oauth", {{"http_status", resp->status}, {"body_preview", preview}});
  return Fail("oauth: status {} {}", resp->status, preview);
}

// `sent` is the token the caller used. True means the source no longer holds it: another has
// replaced it, or it is dropped here. False means the token is younger than kRenewAfter and is
// kept, which stops repeated refusals from causing a new request each time.
bool OAuthSource::Invalidate(std::string_view sent) {
  std::lock_guard lk(mu_);
  if (!state_.token.empty() && state_.token != sent) return true;
  if (clock_.Now() - state_.issued_at < kRenewAfter) return false;
  state_.token.clear();
  state_.expiry = core::SysTime{};
  // Saves the empty token, so a restart does not bring the dropped one back from the file.
  saveCacheLocked();
  return true;
}

// Any doubt about the file leaves the source empty, and the first Token call then makes a request.
// All values are checked before state_ is touched, so it is never half filled. The cooldown is not
// in the file and does not outlast the process.
void OAuthSource::loadCache() {
  if (cache_path_.empty()) return;
  auto data = ReadSmallFile(cache_path_);
  if (!data) return;
  auto doc = core::ParseJSON(*data);
  if (!doc || !doc->is_object()) return;
  auto token = core::GetString(*doc, "token");
  auto gateway = core::GetString(*doc, "gateway");
  auto client_id = core::GetString(*doc, "client_id");
  if (!token || !gateway || !client_id || !*token || (*token)->empty()) return;
  // A file another source wrote (another gateway or application shares the folder) holds a token
  // issued to someone else.
  if (*gateway != gateway_ || *client_id != client_id_) return;
  const auto expiry = ReadTime(*doc, "expiry");
  const auto issued_at = ReadTime(*doc, "issued_at");
  // The same rule as in Token: valid strictly before the expiry.
  if (!expiry || !issued_at || !(clock_.Now() < *expiry)) return;
  std::lock_guard lk(mu_);
  state_.token = std::move(**token);
  state_.expiry = *expiry;
  state_.issued_at = *issued_at;
}

// The caller holds mu_, so the file gets token and times from one state and two saves cannot
// cross. gateway and client_id are written for loadCache to compare.
void OAuthSource::saveCacheLocked() const {
  if (cache_path_.empty()) return;
  core::OrderedJson doc = core::OrderedJson::object();
  doc["token"] = state_.token;
  doc["expiry"] = TimeText(state_.expiry);
  doc["issued_at"] = TimeText(state_.issued_at);
  doc["gateway"] = gateway_;
  doc["client_id"] = client_id_;
  // A file that cannot be written costs one token request at the next start; nothing else.
  (void)core::WriteFileAtomically(cache_path_, core::WriteJSON(doc), {.mode = core::kPrivateFileMode, .sync = true});
}

// The lock covers the lookup, the cache load and the insertion, so two callers with the same key
// cannot build two sources. For a key already known the new parameters are not used; those of the
// first call stay in force.
std::shared_ptr<OAuthSource> sharedOAuth(OAuthParams p) {
  // Computed before `p` is moved into the new source.
  const std::string key = oauthKey(p.gateway, p.client_id);
  Registry& r = Sources();
  std::lock_guard lk(r.mu);
  if (auto it = r.sources.find(key); it != r.sources.end()) return it->second;
  auto src = std::make_shared<OAuthSource>(std::move(p));
  src->loadCache();
  r.sources.emplace(key, src);
  return src;
}

// Drops only the registry's references: a caller still holding a source keeps it working, while
// the next sharedOAuth call builds a new one and reads the cache file again.
void resetOAuthSources() {
  Registry& r = Sources();
  std::lock_guard lk(r.mu);
  r.sources.clear();
}

}  // namespace quintaro::anotaai
