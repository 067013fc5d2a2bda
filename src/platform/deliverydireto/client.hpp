#pragma once
// One Delivery Direto account's connection to the platform's admin API: its settings, the OAuth
// tokens (password grant, refresh grant) written back to the account's row, the paged order
// listing and the order status updates. Shared by the account's worker, its provider and the
// settings panel; every operation may run on any thread.
//
// Two HTTP clients: the listing and the token calls never retry a 429 inside the transport (the
// platform allows three listings a minute per store, and the worker simply asks again on its next
// tick); the status updates do.
//
// Locks: `mu_` guards the settings and is held only for copies; the live tokens are the token
// slot's (its turn serialises the grants and is held across the token request). Order: the slot's
// turn, the slot's section, mu_, the slot's token lock. No lock is held during a platform request.
#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "adapters/httpclient/client.hpp"
#include "config/platform_configs.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/kit/request_frame.hpp"
#include "platform/kit/token_slot.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::deliverydireto {

using config::DeliveryDiretoConfig;
using domain::TimePoint;

// Reply caps.
using kit::kActionReplyBytes;
using kit::kTokenReplyBytes;
inline constexpr std::size_t kListReplyBytes = 16 << 20;

// An access token stops being used this long before it expires.
inline constexpr std::chrono::seconds kAccessMargin{120};
// Orders a listing page asks for.
inline constexpr int kPageLimit = 100;

inline constexpr std::string_view kTokenPath = "/admin-api/token";
inline constexpr std::string_view kOrdersPath = "/admin-api/v1/orders";

struct ClientOptions {
  const core::Clock* clock = nullptr;  // null: the real clock
  // Null: the marketplace client, retrying a 429 (`hc`) or not (`hc_rate_limited`).
  std::shared_ptr<const httpx::Client> hc;
  std::shared_ptr<const httpx::Client> hc_rate_limited;
};

class Client {
 public:
  Client(std::string_view idconta, std::shared_ptr<ports::DeliveryDiretoSettingsWriter> store,
         DeliveryDiretoConfig cfg, ClientOptions opts = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // ---- settings (no network) --------------------------------------------------------------------
  const std::string& IDConta() const { return idconta_; }
  // Merchant id, user name, password, client id and secret all set.
  bool Ready() const;
  bool Active() const;
  // In memory only.
  void SetActive(bool active);
  // As configured; the worker applies its own floor.
  std::chrono::nanoseconds PollInterval() const;
  // The settings with the live tokens in their token fields.
  DeliveryDiretoConfig ConfigSnapshot() const;
  // Replaces the settings whole. With the same five credentials the live tokens stay (or, when
  // none is held, the new record's are taken); otherwise the tokens are dropped and a token reply
  // still in flight for the old login is discarded when it comes. Answers whether they stayed.
  bool SetConfig(DeliveryDiretoConfig next);

  // ---- calls --------------------------------------------------------------------------------------
  // One page of the store's orders of the last two days, cancelled ones included: the body of the
  // answer as received (its shapes are the parser's).
  core::Result<std::string> FetchOrdersPage(const core::Context& ctx, int offset);
  // Sets the order's status on the platform ("APPROVED", "IN_TRANSIT", "DONE"). An answer 422 is
  // taken as the status being there already.
  core::Result<void> UpdateOrderStatus(const core::Context& ctx, std::string_view order_id,
                                       std::string_view platform_status);

  // ---- the pieces every call is built on (public for the tests) -----------------------------------
  // The configured base address trimmed, without trailing "/".
  std::string base() const;
  // Makes sure a usable access token is held, obtaining one when needed.
  core::Result<void> ensureToken(const core::Context& ctx);
  // "Bearer <token>", or "token ausente".
  core::Result<std::string> authHeader() const;
  // Drops the access token (the refresh token stays).
  void invalidateToken();
  // The listing's query for a page, keys sorted.
  std::string ordersQuery(int offset) const;

 private:
  // With the slot's turn held; `gen` is the credentials generation read before any copy.
  core::Result<void> obtainToken(const core::Context& ctx, std::uint64_t gen);
  core::Result<void> passwordLogin(const core::Context& ctx, std::uint64_t gen);
  core::Result<void> refreshToken(const core::Context& ctx, std::uint64_t gen);
  core::Result<void> doToken(const core::Context& ctx, std::string_view grant, std::string body, std::uint64_t gen);
  void applyPlatformHeaders(httpx::Request& req) const;
  // The request frame over `hc`: this client's token, bearer and platform headers.
  kit::FrameParts frameParts(std::shared_ptr<const httpx::Client> hc);

  const std::string idconta_;
  const std::shared_ptr<ports::DeliveryDiretoSettingsWriter> store_;
  const core::Clock* clock_;
  std::shared_ptr<const httpx::Client> hc_;
  std::shared_ptr<const httpx::Client> hc_rate_limited_;

  mutable std::shared_mutex mu_;
  DeliveryDiretoConfig cfg_;  // its token fields are not kept up to date: the slot holds the live tokens

  kit::TokenSlot slot_;
  kit::Frame frame_;       // status updates
  kit::Frame list_frame_;  // the listing
};

// `id` as given unless it is empty or blanks only, then "default". No network call.
std::shared_ptr<Client> NewClient(std::string_view idconta, std::shared_ptr<ports::DeliveryDiretoSettingsWriter> store,
                                  DeliveryDiretoConfig cfg, ClientOptions opts = {});

}  // namespace quintaro::deliverydireto
