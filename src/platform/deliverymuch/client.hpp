#pragma once
// One Delivery Much account's connection to the platform: its settings, the OAuth tokens (password
// grant with the store's login and the application's credentials, refresh grant), the hold on
// sign-ins after the authorisation server refuses them, the token write-back to the account's
// row, the store's company ids read from the access token, and the calls: the order list, the
// three order actions and the company switches. Shared by the account's worker, provider and
// settings panel; every operation may run on any thread.
//
// Locks: `mu_` guards the settings, the company ids and the cool-down, and is held only for
// copies. The live tokens are the token slot's: its turn lets one grant run at a time (held across
// the token request), and its generation, raised when the login or the application changes,
// drops a reply obtained with the credentials replaced meanwhile. Order: the slot's turn, the
// slot's section, mu_, the slot's token lock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/httpclient/client.hpp"
#include "config/platform_configs.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "logging/logger.hpp"
#include "platform/kit/request_frame.hpp"
#include "platform/kit/token_slot.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::deliverymuch {

using config::DeliveryMuchConfig;

// Reply caps.
inline constexpr std::size_t kTokenReplyBytes = kit::kTokenReplyBytes;
inline constexpr std::size_t kOrdersReplyBytes = 16 << 20;
inline constexpr std::size_t kActionReplyBytes = 64 << 10;

// An access token stops being used this long before it expires.
inline constexpr std::chrono::seconds kAccessMargin{120};

// How long sign-ins are held back after a refusal.
inline constexpr std::chrono::minutes kCooldownTooManyAttempts{30};
inline constexpr std::chrono::minutes kCooldown{10};

struct ClientOptions {
  // Null: the marketplace client without kept-alive connections and without retrying a 429.
  std::shared_ptr<const httpx::Client> hc;
  const core::Clock* clock = nullptr;  // null: the real clock
};

class Client {
 public:
  // `store` may be null (a trial sign-in): nothing is written back. A blank account id is "default".
  Client(std::shared_ptr<ports::DeliveryMuchSettingsWriter> store, std::string_view idconta, DeliveryMuchConfig cfg,
         ClientOptions opts = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // ---- settings -------------------------------------------------------------------------------
  const std::string& IDConta() const { return idconta_; }
  // User name, password, client id and secret all set.
  bool Ready() const;
  bool Active() const;
  void SetActive(bool active);
  // The settings with the live tokens in their token fields.
  DeliveryMuchConfig ConfigSnapshot() const;
  // Replaces the settings. With the same login and application the live tokens, company ids and
  // cool-down stay; otherwise all three go, and a grant in flight for the old login is dropped
  // when its reply comes.
  void SetConfig(DeliveryMuchConfig next);
  std::chrono::nanoseconds PollInterval() const;

  // ---- tokens and companies -------------------------------------------------------------------
  core::Result<std::string> Token(const core::Context& ctx);
  // The store's company ids: the ones the last token reply carried, else those of the held token.
  // Empty when unknown.
  std::vector<std::string> CompanyUUIDs();

  // ---- calls ----------------------------------------------------------------------------------
  // The raw body of the order list (200 only).
  core::Result<std::string> FetchOrders(const core::Context& ctx);
  core::Result<void> Accept(const core::Context& ctx, std::string_view order_id);
  core::Result<void> MarkReady(const core::Context& ctx, std::string_view order_id);
  core::Result<void> Receive(const core::Context& ctx, std::string_view order_id);
  core::Result<void> SetOnline(const core::Context& ctx, std::string_view company_id);
  core::Result<void> SetOffline(const core::Context& ctx, std::string_view company_id);

  // ---- the pieces every call is built on (public for the tests) -------------------------------
  std::string base() const;
  std::string authBase() const;
  // A fresh access token, signing in when needed (refresh grant first, then the password grant).
  core::Result<void> ensureToken(const core::Context& ctx);
  // "Bearer <token>".
  core::Result<std::string> authHeader() const;
  // Drops the access token; the refresh token stays, so the next call refreshes first.
  void invalidateToken();

 private:
  // With the slot's turn held; `gen` is the credentials generation read before the copy was taken.
  core::Result<void> obtainToken(const core::Context& ctx, std::uint64_t gen);
  core::Result<void> requestToken(const core::Context& ctx, const core::OrderedJson& body, std::string_view grant,
                                  std::uint64_t gen);
  bool coolingDown() const;
  core::Result<void> patch(const core::Context& ctx, std::string path, std::string_view action, bool order_action,
                           std::string_view id);
  logging::Logger log(const core::Context& ctx) const;

  std::shared_ptr<const httpx::Client> hc_;
  std::shared_ptr<ports::DeliveryMuchSettingsWriter> store_;
  const std::string idconta_;
  const core::Clock* clock_;

  mutable std::shared_mutex mu_;
  DeliveryMuchConfig cfg_;  // its token fields are not kept up to date: the slot holds the live tokens
  std::vector<std::string> company_uuids_;
  core::SysTime auth_fail_until_{};  // zero: no cool-down

  kit::TokenSlot slot_;
  kit::Frame frame_;
};

std::shared_ptr<Client> NewClient(std::shared_ptr<ports::DeliveryMuchSettingsWriter> store, std::string_view idconta,
                                  DeliveryMuchConfig cfg, ClientOptions opts = {});

// The company ids in the token's claims, under `claims_key`, trimmed, blanks dropped, in order.
// Errors: the claims reader's, "jwt claims: <cause>" for a claim of another shape, and "jwt: claim
// de companies vazia" when no id is left. The signature is never checked.
core::Result<std::vector<std::string>> companyUUIDsFromJWT(std::string_view token, std::string_view claims_key);

// "?company.id=" and the ids, each escaped as a query value, joined by ","; empty without ids.
std::string companyFilter(const std::vector<std::string>& ids);

}  // namespace quintaro::deliverymuch
