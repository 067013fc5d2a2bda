#pragma once
// The request frame every marketplace client sends its API calls through: a token made sure of,
// the bearer header, the call's own headers and body, the reply read up to the call's cap, and
// what a 401 does, chosen per call. Also the small rules every client shares: the base address,
// the order id as a path segment, and how a refused reply is quoted.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/httpclient/body_excerpt.hpp"
#include "adapters/httpclient/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/headers.hpp"
#include "logging/logger.hpp"
#include "platform/kit/token_slot.hpp"

namespace quintaro::kit {

// Reply caps.
inline constexpr std::size_t kTokenReplyBytes = 1 << 20;
inline constexpr std::size_t kPollReplyBytes = 2 << 20;
inline constexpr std::size_t kOrderReplyBytes = 4 << 20;
inline constexpr std::size_t kActionReplyBytes = 512 << 10;
// How much of a fetched order document the debug preview shows.
inline constexpr std::size_t kOrderPreviewBytes = 8192;

// What an answer 401 does to a call.
enum class On401 {
  Keep,         // reported by the caller like any other refusal; the token stays
  DropAndFail,  // the token is dropped (while still the one sent) and the refusal reported
  Renew,        // dropped while still the one sent, a new one obtained, the call repeated once
};

struct Call {
  std::string method;
  std::string path;  // after the base address
  std::string body;
  core::Headers headers;
  std::size_t limit = 0;
  On401 on401 = On401::Keep;
  // With Renew, the prefix of "<what>: 401 and refresh failed: <cause>".
  std::string what;
  // False for a call of a series whose caller made sure of the token once before it (a listing
  // page by page): only the header is built, and a missing token fails.
  bool ensure = true;

  Call(std::string m, std::string p, std::size_t cap, On401 policy = On401::Keep, std::string w = "")
      : method(std::move(m)), path(std::move(p)), limit(cap), on401(policy), what(std::move(w)) {}
};

struct Sent {
  httpx::Response resp;
  std::string url;
};

struct FrameParts {
  std::shared_ptr<const httpx::Client> hc;
  TokenSlot* slot = nullptr;
  std::string bearer;         // the scheme and blank before the token ("bearer ", "Bearer ")
  std::string missing_token;  // the error when no token is held after ensure
  std::function<std::string()> base;
  std::function<core::Result<void>(const core::Context&)> ensure;
  // The family's extra headers, set last (may be empty).
  std::function<void(httpx::Request&)> decorate;
  // What a refused token takes with it, given the token that was sent; empty: the slot's
  // InvalidateIf. A family that keeps a copy of the session elsewhere (to write it back) drops
  // that copy too, or the next ensure would take the refused token up again.
  std::function<void(std::string_view sent)> drop;
};

class Frame {
 public:
  explicit Frame(FrameParts parts) : p_(std::move(parts)) {}

  // The call with its 401 policy. Token and transport errors come back unchanged. `seen`, when
  // given, gets every reply, a 401 that led to re-authentication included.
  core::Result<Sent> Do(const core::Context& ctx, const Call& call,
                        const std::function<void(const Sent&)>& seen = nullptr) const;
  // One request with a token; `used` gets the access token that was sent.
  core::Result<Sent> send(const core::Context& ctx, const Call& call, std::string* used) const;

 private:
  FrameParts p_;
};

// The configured base address trimmed of blanks and of every trailing "/" (also "/ /").
std::string TrimBase(std::string_view url);

// The order id as one path segment. A bare "." or ".." would be taken as a dot segment and folded
// away on the way out (sending a confirmation to another resource), so its dots go escaped.
std::string OrderSegment(std::string_view order_id);

// The 512-byte quote of a reply body.
inline std::string Preview(std::string_view body) { return httpx::BodyExcerpt(body); }
// The debug preview of a fetched order document.
inline std::string OrderPreview(std::string_view body) { return httpx::BodyExcerpt(body, kOrderPreviewBytes); }

// "<prefix>status <code> <preview>".
std::unexpected<core::Error> Refused(std::string_view prefix, const httpx::Response& r);

// How a family logs a fetched order document.
struct OrderFetchLines {
  std::string_view fail_code;     // the code of "GET do pedido falhou"
  std::string_view preview;       // the debug line carrying the document's preview
  bool ok_with_status = false;    // "GET do pedido OK" carries http_status
};
// The answer of an order fetch: 200 gives the document as received ("GET do pedido OK", and the
// preview when `log_json`); any other status, 401 included, is logged ("GET do pedido falhou") and
// refused as "get order: status %d %s".
core::Result<std::string> FetchedOrder(const logging::Logger& log, httpx::Response& r, std::string_view order_id,
                                       bool log_json, const OrderFetchLines& lines);

// A refused order action: `refusal` as it reads, also ports::ErrOrderAlreadyAdvanced for core::Is
// when the family's rule says the order is already past that step.
std::unexpected<core::Error> RefusedAction(const core::Error& refusal, bool already_advanced);

}  // namespace quintaro::kit
