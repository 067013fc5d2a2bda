#pragma once
// One Anota AI account's connection to the platform's partner gateway: its settings, the store's
// page id read from the store token, the application token from the process-wide source for the
// account's gateway and client id, and the calls: the pending-order list, an order document and
// the three order actions, with the rule that turns a refused action into "already advanced".
// Shared by the account's worker, provider and settings panel; every operation may run on any
// thread.
//
// Locks: `mu_` guards the settings, the page id, the token source and the not-ready memo, and is
// held only for copies; the token source guards itself. The token slot only carries the token a
// request is about to send into the kit's frame.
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
#include "core/json.hpp"
#include "platform/anotaai/oauth.hpp"
#include "platform/kit/request_frame.hpp"
#include "platform/kit/token_slot.hpp"

namespace quintaro::anotaai {

using config::AnotaAiConfig;

inline constexpr std::string_view kAPIPrefix = "/api-old/partnerauth/v2";

// Reply caps.
inline constexpr std::size_t kReadReplyBytes = 4 << 20;
inline constexpr std::size_t kActionReplyBytes = 64 << 10;

// The steps the already-advanced rule is asked about.
inline constexpr int kStepAccepted = 1;
inline constexpr int kStepReady = 2;

struct ClientOptions {
  // Null: the marketplace client without retrying a 429.
  std::shared_ptr<const httpx::Client> hc;
  const core::Clock* clock = nullptr;  // null: the real clock (also the token source's, when this client creates it)
};

struct NotReady {
  std::string reason;  // empty when ready
  std::string code;
};

class Client {
 public:
  // A blank account id is "default".
  Client(std::string_view idconta, AnotaAiConfig cfg, ClientOptions opts = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // ---- settings -------------------------------------------------------------------------------
  const std::string& IDConta() const { return idconta_; }
  void SetConfig(AnotaAiConfig cfg);
  AnotaAiConfig ConfigSnapshot() const;
  bool Active() const;
  void SetActive(bool active);
  bool APIv2() const;
  bool HasPageID() const;
  std::string PageID() const;
  // As stored; the worker applies its own floor.
  std::chrono::nanoseconds PollInterval() const;
  // Store token, both application credentials and a page id.
  bool Ready() const;
  // The first failing readiness rule; both empty when ready.
  NotReady NotReadyReason() const;
  // True when `reason` differs from the last one reported (and remembers it); cleared by SetConfig.
  bool noteNotReady(std::string_view reason);

  // ---- calls ----------------------------------------------------------------------------------
  // The raw pending-order list; none for a 204.
  core::Result<std::optional<std::string>> FetchList(const core::Context& ctx);
  core::Result<std::string> FetchOrderJSON(const core::Context& ctx, std::string_view order_id);
  core::Result<void> Accept(const core::Context& ctx, std::string_view order_id);
  core::Result<void> MarkReady(const core::Context& ctx, std::string_view order_id);
  core::Result<void> Finalize(const core::Context& ctx, std::string_view order_id);

  // `outcome` of the action that was to bring the order to `step` (kStepAccepted, kStepReady):
  // a refusal in 4xx (but 401, 408, 410, 429) of an order whose check code shows it past that step
  // comes back as ports::ErrOrderAlreadyAdvanced wrapping the refusal; anything else unchanged.
  core::Result<void> classifyTransition(const core::Context& ctx, std::string_view order_id, int step,
                                        const core::Result<void>& outcome);

  // ---- the pieces every call is built on (public for the tests) -------------------------------
  std::string base() const;

 private:
  void applyConfig(AnotaAiConfig cfg);  // with mu_ held for writing
  std::shared_ptr<OAuthSource> source() const;
  // One exchange, then one more when a 401 leads the source to a new token.
  core::Result<httpx::Response> exchange(const core::Context& ctx, const kit::Call& call);
  core::Result<void> postAction(const core::Context& ctx, std::string_view order_id, std::string_view action);

  const std::string idconta_;
  const std::shared_ptr<const httpx::Client> hc_;
  const core::Clock* clock_;

  mutable std::shared_mutex mu_;
  AnotaAiConfig cfg_;
  std::string page_id_;
  std::shared_ptr<OAuthSource> oauth_;
  std::string last_not_ready_;

  kit::TokenSlot slot_;
  kit::Frame frame_;
};

std::shared_ptr<Client> NewClient(std::string_view idconta, AnotaAiConfig cfg, ClientOptions opts = {});

// The trimmed `idpage` claim of the store token; empty when the token is not a JSON Web Token
// whose claims are an object with a text `idpage`, or when that text holds a control character
// (it goes out as a header). The signature is never checked.
std::string pageIDFromToken(std::string_view token);

// "quintaro/<version> (production; <toolchain>/<version>)", the same for every client and for the
// token source.
const std::string& UserAgent();

// Whether an action reply's `success` says yes: a boolean as it is, a number unless zero, a text
// "true", "1" or "yes" (trimmed, any case); absent, null and anything else no.
bool truthy(const core::Json* v);

}  // namespace quintaro::anotaai
