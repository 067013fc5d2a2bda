#pragma once
// One iFood account's connection to the iFood merchant API: its settings, the OAuth tokens (store
// link by user code, authorisation-code exchange, refresh) and every API call the program makes.
// Shared by the account's ingest worker, the order loops, the local API and the runtime's
// reconcile; every operation may run on any thread at any time.
//
// Locks: `mu_` guards the settings and is held only for copies; the live tokens are the token
// slot's (its turn serialises token acquisition and is held across the token request). Order: the
// slot's turn, the slot's section, mu_, the slot's token lock.
#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/platform_configs.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/encoding.hpp"
#include "core/error.hpp"
#include "domain/user_code_response.hpp"
#include "adapters/httpclient/client.hpp"
#include "platform/ifood/events.hpp"
#include "platform/kit/request_frame.hpp"
#include "platform/kit/token_slot.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::ifood {

using config::IFoodConfig;
using domain::TimePoint;
using domain::UserCodeResponse;

// Reply size caps.
using kit::kActionReplyBytes;
using kit::kOrderReplyBytes;
using kit::kPollReplyBytes;
using kit::kTokenReplyBytes;

// An access token stops being used this long before it expires.
inline constexpr std::chrono::seconds kAccessMargin{120};

// What the account runtime gives a new client.
struct ClientParts {
  IFoodConfig cfg;                                    // tokens inside start the live ones
  std::shared_ptr<const httpx::Client> hc;            // 45 s per call over the retrying transport
  std::shared_ptr<ports::IFoodSettingsWriter> store;  // null without a database: no write-backs
  std::string idconta;                                // the account id the write-backs go to
  const core::Clock* clock = nullptr;                 // null: the real clock
};

class Client {
 public:
  explicit Client(ClientParts parts);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // ---- settings -------------------------------------------------------------------------------
  const std::string& IDConta() const { return idconta_; }
  // Client id, secret and merchant id all set.
  bool Ready() const;
  bool Active() const;
  // In memory only.
  void SetActive(bool active);
  // The settings with the live tokens in their token fields.
  IFoodConfig ConfigSnapshot() const;
  // Replaces the settings. With the same client id and secret the live tokens stay (true);
  // otherwise they are dropped, whatever the new record carries (false), and a token reply in
  // flight for the old application is discarded when it comes.
  bool SetCredentials(IFoodConfig next);
  std::chrono::nanoseconds PollInterval() const;

  // ---- tokens and the store link ----------------------------------------------------------------
  // Exchanges the stored authorisation code unless a usable access token exists.
  core::Result<void> AuthenticateWithCode(const core::Context& ctx);
  // Keeps the code the operator obtained (memory and store) and exchanges it at once, also while
  // a token is usable: the operator is told the store is linked, so the new code is what counts.
  // A refused exchange keeps the live tokens.
  core::Result<void> CompleteLink(const core::Context& ctx, std::string_view code);
  // Starts a store link; a blank client id means the configured one. Needs no token.
  core::Result<UserCodeResponse> RequestUserCode(const core::Context& ctx, std::string_view client_id);

  // ---- API calls --------------------------------------------------------------------------------
  core::Result<std::vector<Event>> PollEvents(const core::Context& ctx);
  // The document bytes exactly as received (not judged here).
  core::Result<std::string> FetchOrderJSON(const core::Context& ctx, std::string_view order_id);
  // Nothing is sent for an empty list or with SkipAck set.
  core::Result<void> AcknowledgeEvents(const core::Context& ctx, const std::vector<std::string>& event_ids);
  core::Result<void> ConfirmOrder(const core::Context& ctx, std::string_view order_id);
  core::Result<void> DispatchOrder(const core::Context& ctx, std::string_view order_id);
  core::Result<void> ReadyToPickup(const core::Context& ctx, std::string_view order_id);
  core::Result<void> RequestCancellation(const core::Context& ctx, std::string_view order_id, std::string_view reason,
                                         std::string_view cancellation_code);
  core::Result<void> AcceptCancellation(const core::Context& ctx, std::string_view order_id);
  core::Result<void> DenyCancellation(const core::Context& ctx, std::string_view order_id);
  // iFood needs no call to conclude an order.
  core::Result<void> ConcludeOrder(const core::Context& ctx, std::string_view order_id);

  // ---- the pieces every call is built on (public for the tests) -------------------------------
  // The configured base URL trimmed, without trailing "/".
  std::string base() const;
  std::string merchantID() const;
  // Makes sure a usable access token exists, obtaining one when needed.
  core::Result<void> ensureToken(const core::Context& ctx);
  // "bearer <token>".
  core::Result<std::string> authHeader() const;
  // Drops the access token (the refresh token stays).
  void invalidateToken();

 private:
  // With the slot's turn held; `gen` is the credentials generation read before `copy` was taken.
  core::Result<void> obtainToken(const core::Context& ctx, std::uint64_t gen);
  core::Result<void> tokenViaRefresh(const core::Context& ctx, const IFoodConfig& copy, std::uint64_t gen);
  core::Result<void> tokenViaAuthCode(const core::Context& ctx, const IFoodConfig& copy, std::uint64_t gen);
  core::Result<void> exchangeToken(const core::Context& ctx, const core::FormValues& form, std::uint64_t gen);

  core::Result<void> postAction(const core::Context& ctx, std::string path, std::optional<std::string> body);

  std::shared_ptr<const httpx::Client> hc_;
  std::shared_ptr<ports::IFoodSettingsWriter> store_;
  const std::string idconta_;
  const core::Clock* clock_;

  mutable std::shared_mutex mu_;
  IFoodConfig cfg_;  // its token fields are not kept up to date: the slot holds the live tokens

  kit::TokenSlot slot_;
  kit::Frame frame_;
};

// Whether a refused action means the order is already past that step on iFood.
bool orderAlreadyAdvanced(int status, std::string_view body);

}  // namespace quintaro::ifood
