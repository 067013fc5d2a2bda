#pragma once
// One Open Delivery store account's connection to its platform: the account's credentials and
// tokens, the request frame every call shares (token, bearer, merchant headers, signing), and the
// calls themselves: event poll or order-list discovery, order documents, actions,
// acknowledgements, store onboarding and private-data decryption. Everything a platform does
// differently comes from its `Spec`. Shared by the account's worker, provider and settings panel.
//
// The held token is the connector kit's token slot; `mu_` guards the credentials (with the stored
// store-level session the sink writes back), the list state and the onboarding mark, and is held
// only for copies, never across a request or the sink. Lock order: the slot's turn, the slot's
// section, mu_, the slot's token lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/encoding.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "domain/time_point.hpp"
#include "logging/logger.hpp"
#include "adapters/httpclient/client.hpp"
#include "platform/kit/request_frame.hpp"
#include "platform/kit/token_slot.hpp"
#include "platform/opendelivery/events.hpp"
#include "platform/opendelivery/spec.hpp"

namespace quintaro::opendelivery {

using domain::TimePoint;

// Reply size caps.
using kit::kActionReplyBytes;
using kit::kOrderReplyBytes;
using kit::kPollReplyBytes;
using kit::kTokenReplyBytes;
inline constexpr std::size_t kListReplyBytes = kit::kPollReplyBytes;
inline constexpr std::size_t kDecryptReplyBytes = kit::kPollReplyBytes;

inline constexpr std::chrono::seconds kTokenMargin{120};
inline constexpr int kListPageSize = 50;
inline constexpr int kListMaxPages = 10;
inline constexpr std::size_t kDecryptBatch = 50;

// Where a store-level session goes after each token the client obtains (the account's row). It
// runs in the call that obtained the token, outside the client's lock but inside the token slot's
// section: it may read the client, not set its credentials.
using TokenSink = std::function<void(const core::Context& ctx, const std::string& access_token,
                                     const std::string& refresh_token, TimePoint expiry)>;

// One order of a list page.
struct listOrder {
  std::string ID;
  std::string Status;
};
struct listPage {
  std::int64_t Pages = 0;
  std::vector<listOrder> Docs;
};
// {"paginate":{"pages":n,...},"docs":[...]}; ids and statuses must be texts or null.
core::Result<listPage> decodeListPage(std::string_view body);

// The status after "<generation>:<order id>:" of a list-discovery event id; nullopt for an id of
// another shape.
struct listAck {
  std::uint64_t Gen = 0;
  std::string Status;
};
std::optional<listAck> parseListAck(std::string_view event_id, std::string_view order_id);

// Every "ENC_" text of the document, depth first (object members in ascending key order), each
// once; and the same walk putting the plain texts in.
void collectEncrypted(const core::RawJSON& doc, std::vector<std::string>& list);
void replaceEncrypted(core::RawJSON& doc, const std::map<std::string, std::string>& plain);

bool orderAlreadyAdvanced(int status, std::string_view body);
bool actionNotForMerchantLogistics(int status, std::string_view body);

// Builds the HTTP client from the options the platform's row asks for (retry rule, signing stage).
using HTTPClientFactory = std::function<std::shared_ptr<httpx::Client>(const httpx::MarketplaceClientOptions&)>;

struct ClientOptions {
  const core::Clock* clock = nullptr;  // null: the real clock
  HTTPClientFactory new_http;          // null: httpx::NewMarketplaceClient
};

class Client {
 public:
  Client(opendelivery::Spec spec, Credentials creds, ClientOptions opts = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // ---- settings (no network) ------------------------------------------------------------------
  void SetTokenSink(TokenSink sink);
  // Replaces the credentials whole: no held token, not onboarded, no list state.
  void SetCreds(Credentials creds);
  Credentials CredsSnapshot() const;
  void SetActive(bool active);
  bool Active() const;
  bool AutoAtendimento() const;
  std::chrono::nanoseconds PollInterval() const;
  bool Ready() const;
  opendelivery::Spec Spec() const { return spec_; }

  // ---- calls ----------------------------------------------------------------------------------
  core::Result<std::vector<Event>> PollAllEvents(const core::Context& ctx);
  core::Result<std::vector<Event>> PollEventsByType(const core::Context& ctx, std::string_view event_type);
  core::Result<std::string> FetchOrderJSON(const core::Context& ctx, std::string_view order_id);
  core::Result<void> ConfirmOrder(const core::Context& ctx, std::string_view order_id);
  core::Result<void> Preparing(const core::Context& ctx, std::string_view order_id);
  core::Result<void> DispatchOrder(const core::Context& ctx, std::string_view order_id);
  core::Result<void> ReadyForPickup(const core::Context& ctx, std::string_view order_id);
  core::Result<void> ConcludeOrder(const core::Context& ctx, std::string_view order_id);
  core::Result<void> postOrderAction(const core::Context& ctx, std::string_view order_id, std::string_view action);
  core::Result<void> Acknowledge(const core::Context& ctx, std::string_view event_id, std::string_view order_id,
                                 std::string_view event_type);
  core::Result<void> EnsureOnboarded(const core::Context& ctx);
  // Never fails: any problem gives the document back as fetched.
  std::string DecryptPrivateData(const core::Context& ctx, std::string_view doc);

  // ---- the pieces the calls share (public for the tests) --------------------------------------
  std::string base() const;
  core::Result<void> ensureToken(const core::Context& ctx);
  core::Result<std::string> authHeader() const;
  void invalidateToken();
  std::string pollingMerchantID(std::string_view merchant_id) const;
  // The "x-polling-merchants" value, or nullopt when the header is not sent.
  std::optional<std::string> merchantHeaderValue() const;
  void applyExtraHeaders(httpx::Request& req) const;

  core::Result<std::vector<Event>> pollListDiscovery(const core::Context& ctx);
  core::Result<listPage> fetchListPage(const core::Context& ctx, int page, std::string_view start_date,
                                       std::string_view end_date);
  void commitListAck(std::string_view event_id, std::string_view order_id);
  core::Result<std::map<std::string, std::string>> batchDecrypt(const core::Context& ctx,
                                                                const std::vector<std::string>& values);

 private:
  struct TokenReply {
    std::string access;
    std::string refresh;
    TimePoint expiry{};
  };

  TimePoint now() const { return clock_->Now(); }
  std::string clientSecret() const;
  // With the slot's turn held; `gen` is the credentials generation read before the copy is taken.
  core::Result<void> obtainToken(const core::Context& ctx, std::uint64_t gen);
  core::Result<void> ensureShopToken(const core::Context& ctx, const Credentials& copy, std::uint64_t gen);
  core::Result<void> requestShopToken(const core::Context& ctx, const core::FormValues& form, std::uint64_t gen);
  core::Result<TokenReply> postOAuthForm(const core::Context& ctx, const core::FormValues& form);
  core::Error discarded(const core::Context& ctx, std::string_view grant) const;
  // A refused token goes with the stored session's copy of it, while it is still the one sent.
  void dropToken(std::string_view sent);

  logging::Logger log(const core::Context& ctx) const;

  const opendelivery::Spec spec_;
  const core::Clock* clock_;
  std::shared_ptr<httpx::Client> hc_;

  mutable std::shared_mutex mu_;
  Credentials creds_;
  std::map<std::string, std::string> list_state_;
  std::uint64_t list_gen_ = 0;
  TokenSink token_sink_;
  bool onboarded_ = false;

  // The held token; its generation goes up when base address, merchant id, client id, client
  // secret or authorisation code change.
  kit::TokenSlot slot_;
  kit::Frame frame_;
};

std::unique_ptr<Client> NewClient(Spec spec, Credentials creds, ClientOptions opts = {});

}  // namespace quintaro::opendelivery
