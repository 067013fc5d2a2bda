#pragma once
// One aiqfome account's connection to the aiqfome partner API: its settings, the session tokens
// (login with the store's user name and password, renewal by refresh token, both under the
// application's Basic credentials) and every call the program makes: the unread and cancelled
// order lists, order documents and the three order actions. Shared by the account's worker, its
// provider and the settings panel; every operation may run on any thread.
//
// Tokens live in memory only: a client built anew signs in again.
//
// Locks: `mu_` guards the settings and is held only for copies; the tokens are the token slot's
// (its turn lets one renewal run at a time and is held across the token requests). Order: the
// slot's turn, the slot's section, mu_, the slot's token lock.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "adapters/httpclient/client.hpp"
#include "config/platform_configs.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/kit/action_error.hpp"
#include "platform/kit/request_frame.hpp"
#include "platform/kit/token_slot.hpp"

namespace quintaro::aiqfome {

using config::AiqFomeConfig;

// Reply caps.
inline constexpr std::size_t kTokenReplyBytes = 1 << 20;
inline constexpr std::size_t kReadReplyBytes = 8 << 20;
inline constexpr std::size_t kActionReplyBytes = 64 << 10;

// An access token stops being used this long before it expires; so does a refresh token.
inline constexpr std::chrono::seconds kTokenMargin{15};

// A refused order action ("read", "ready", "delivered"); its text is "<action>: status <n> <body>".
using kit::ActionError;
using kit::AsActionError;

struct ClientParts {
  std::string idconta;  // blank: "default"
  AiqFomeConfig cfg;
  std::shared_ptr<const httpx::Client> hc;  // null: the marketplace client without keep-alive
  const core::Clock* clock = nullptr;       // null: the real clock
};

class Client {
 public:
  explicit Client(ClientParts parts);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // ---- settings -------------------------------------------------------------------------------
  const std::string& IDConta() const { return idconta_; }
  // User name, password, client id and secret all set.
  bool Ready() const;
  bool Active() const;
  void SetActive(bool active);
  AiqFomeConfig ConfigSnapshot() const;
  // Replaces the settings; another user name or password drops the tokens (the next call signs
  // in again) and a renewal running meanwhile stores nothing.
  void SetConfig(AiqFomeConfig next);
  std::chrono::nanoseconds PollInterval() const;

  // ---- API calls --------------------------------------------------------------------------------
  // A page of the list ("" for a 204). Page 1 and below carry no query.
  core::Result<std::string> FetchUnread(const core::Context& ctx, int page);
  core::Result<std::string> FetchCancelled(const core::Context& ctx, int page);
  // The document bytes exactly as received (not judged here).
  core::Result<std::string> FetchOrderJSON(const core::Context& ctx, std::string_view order_id);
  core::Result<void> MarkRead(const core::Context& ctx, std::string_view order_id);
  core::Result<void> MarkReady(const core::Context& ctx, std::string_view order_id);
  core::Result<void> MarkDelivered(const core::Context& ctx, std::string_view order_id);

  // ---- the pieces every call is built on (public for the tests) -------------------------------
  std::string base() const;
  // Makes sure a fresh access token is held, renewing or signing in when needed.
  core::Result<void> ensureToken(const core::Context& ctx);

 private:
  core::Result<void> renew(const core::Context& ctx, std::uint64_t gen);
  // The refresh grant with `refresh`, else the login grant.
  core::Result<void> requestToken(const core::Context& ctx, const AiqFomeConfig& copy,
                                  const std::optional<std::string>& refresh, std::uint64_t gen);
  core::Result<std::string> get(const core::Context& ctx, std::string path, std::string_view label);
  core::Result<void> postAction(const core::Context& ctx, std::string_view order_id, std::string_view action);
  core::Result<std::string> fetchList(const core::Context& ctx, std::string_view path, int page, std::string_view label);

  const std::string idconta_;
  std::shared_ptr<const httpx::Client> hc_;
  const core::Clock* clock_;

  mutable std::shared_mutex mu_;
  AiqFomeConfig cfg_;

  kit::TokenSlot slot_;
  kit::Frame frame_;
};

std::shared_ptr<Client> NewClient(std::string_view idconta, AiqFomeConfig cfg);

// The body of an order action: {"order_id":N} when the trimmed id reads as a signed 64-bit
// integer, else the id as given as a JSON string.
std::string actionBody(std::string_view order_id);

}  // namespace quintaro::aiqfome
