#pragma once
// One Open Delivery store account's connection to its platform: the account's credentials and
// tokens, the request frame every call shares (token, bearer, merchant headers, signing), and the
// calls themselves: event poll or order-list discovery, order documents, actions,
// acknowledgements, store onboarding and private-data decryption. Everything a platform does
// differently comes from its `Spec`. Shared by the account's worker, provider and settings panel.
//
// Locks, in this order: `acquire_mu_` (one token acquisition at a time, held across the token
// request), `writeback_mu_` (a token reply's check, update and hand-over to the sink, which
// `SetCreds` also takes), `mu_` (every field below it, held only for copies, never across a
// request or the sink).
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
#include "platform/opendelivery/events.hpp"
#include "platform/opendelivery/spec.hpp"

namespace quintaro::opendelivery {

using domain::TimePoint;

// Reply size caps.
inline constexpr std::size_t kTokenReplyBytes = 1 << 20;
inline constexpr std::size_t kPollReplyBytes = 2 << 20;
inline constexpr std::size_t kOrderReplyBytes = 4 << 20;
inline constexpr std::size_t kActionReplyBytes = 512 << 10;
inline constexpr std::size_t kListReplyBytes = 2 << 20;
inline constexpr std::size_t kDecryptReplyBytes = 2 << 20;

inline constexpr std::chrono::seconds kTokenMargin{120};
inline constexpr int kListPageSize = 50;
inline constexpr int kListMaxPages = 10;
inline constexpr std::size_t kDecryptBatch = 50;

// Where a store-level session goes after each token the client obtains (the account's row).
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

struct ClientOptions {
  const core::Clock* clock = nullptr;  // null: the real clock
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
  bool freshToken(TimePoint t) const;  // caller holds mu_
  std::string clientSecret() const;
  core::Result<void> lockAcquisition(const core::Context& ctx, std::unique_lock<std::timed_mutex>& lk);
  core::Result<void> ensureShopToken(const core::Context& ctx, const Credentials& copy, std::uint64_t gen);
  core::Result<void> requestShopToken(const core::Context& ctx, const core::FormValues& form, std::uint64_t gen);
  core::Result<TokenReply> postOAuthForm(const core::Context& ctx, const core::FormValues& form);

  // ensureToken, authHeader, the URL, "Authorization", then the call's headers and the extras.
  core::Result<httpx::Request> frame(const core::Context& ctx, std::string method, std::string_view resource,
                                     std::size_t cap);
  logging::Logger log(const core::Context& ctx) const;

  const opendelivery::Spec spec_;
  const core::Clock* clock_;
  std::shared_ptr<httpx::Client> hc_;

  std::timed_mutex acquire_mu_;
  std::mutex writeback_mu_;
  mutable std::shared_mutex mu_;
  Credentials creds_;
  std::string token_;
  TimePoint exp_{};
  std::map<std::string, std::string> list_state_;
  std::uint64_t list_gen_ = 0;
  TokenSink token_sink_;
  bool onboarded_ = false;
  // Raised when the credentials a token belongs to change; a token reply asked for under an
  // older value is discarded.
  std::uint64_t cred_gen_ = 0;
};

std::unique_ptr<Client> NewClient(Spec spec, Credentials creds, ClientOptions opts = {});

}  // namespace quintaro::opendelivery
