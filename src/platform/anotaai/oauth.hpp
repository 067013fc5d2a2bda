#pragma once
// The Anota AI application token: one source per gateway and application client id for the whole
// process, shared by every account configured with that pair. It keeps the token in memory and in
// a small JSON file beside Setup.ini (so a restart reuses a token still valid), asks the gateway
// one caller at a time, and after a failed request asks nobody for a while (the cool-down).
//
// Locks: the turn (one token request at a time, held across it; a caller waiting for it gives up
// when its own context ends), then `mu_` (the token, its times and the cool-down; the cache file
// is written under it so the file follows the memory). The registry's lock is taken only to find
// or create a source and never while a source's own lock is held.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/httpclient/client.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time.hpp"
#include "platform/kit/token_slot.hpp"

namespace quintaro::anotaai {

inline constexpr std::string_view kOAuthCacheFile = "anotaai-oauth.json";
inline constexpr std::string_view kTokenPath = "/integ/integ-oauth-api/oauth-client/token";
inline constexpr std::size_t kOAuthReplyBytes = 64 << 10;

// A refused token is renewed only when it was issued at least this long ago: a fresh one refused
// again says the fault lies elsewhere.
inline constexpr std::chrono::minutes kRenewAfter{5};
inline constexpr std::chrono::seconds kCooldownNoReply{15};
inline constexpr std::chrono::seconds kCooldownRefused{60};

struct OAuthParams {
  std::shared_ptr<const httpx::Client> hc;
  std::string gateway;  // as configured
  std::string client_id;
  std::string client_secret;
  std::string user_agent;
  std::string cache_dir;  // empty: no file is read or written
  const core::Clock* clock = nullptr;  // null: the real clock
};

class OAuthSource {
 public:
  explicit OAuthSource(OAuthParams p);
  OAuthSource(const OAuthSource&) = delete;
  OAuthSource& operator=(const OAuthSource&) = delete;

  // A usable application token: the held one while valid, else one asked of the gateway (unless
  // cooling down after a failure, which fails at once).
  core::Result<std::string> Token(const core::Context& ctx);
  // After a 401 to a request that carried `sent`: whether one more attempt is worthwhile. A newer
  // token held: yes. The last token issued under five minutes ago: no. Otherwise the token goes
  // (memory and file) and the answer is yes.
  bool Invalidate(std::string_view sent);

  struct State {
    std::string token;
    core::SysTime expiry{};
    core::SysTime issued_at{};
    core::SysTime cooldown_until{};
  };
  State Snapshot() const;
  const std::string& TokenURL() const { return token_url_; }
  const std::string& CachePath() const { return cache_path_; }

  // Reads the cache file into an empty source; called once, when the registry creates it.
  void loadCache();

 private:
  core::Result<std::string> fetchLocked(const core::Context& ctx);
  // With mu_ held.
  void saveCacheLocked() const;
  core::Result<std::string> cooldownError(core::SysTime now) const;

  const std::shared_ptr<const httpx::Client> hc_;
  const std::string gateway_;  // trailing "/" removed: what the cache file records
  const std::string token_url_;
  const std::string client_id_;
  const std::string client_secret_;
  const std::string user_agent_;
  const std::string cache_path_;
  const core::Clock& clock_;

  // Only its turn is used: the token itself lives in `state_`, next to the times the slot does
  // not know of.
  kit::TokenSlot turn_;

  mutable std::mutex mu_;
  State state_;
};

// The registry key: the gateway with trailing "/" removed, "|", the client id.
std::string oauthKey(std::string_view gateway, std::string_view client_id);

// The source for (gateway, client id), created (and filled from its cache file) on first use with
// the rest of `p`; later calls for the same key get it unchanged.
std::shared_ptr<OAuthSource> sharedOAuth(OAuthParams p);

// Forgets every source (tests; a running program never does).
void resetOAuthSources();

// How long a refused token request holds the gateway off: "Retry-After" in whole seconds, at least
// 60 s; 60 s when absent or not a number (a date included).
std::chrono::seconds oauthCooldown(const std::optional<std::string>& retry_after);

}  // namespace quintaro::anotaai
