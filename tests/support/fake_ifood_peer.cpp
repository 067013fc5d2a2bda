/*
 * Serves the iFood-style routes by handing each request, through the fault rules of its route, to
 * a handler that checks it and turns it into calls on the token, event, document and action
 * stores. Those stores lock themselves; mu_ guards only what this class holds directly: the
 * options, the user code, the event counter, the complaints and the poll hook. Handlers run on the
 * server's threads while a test calls the setters, so shared values are read under mu_, and test
 * code is called after it is released.
 */
#include "support/fake_ifood_peer.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/encoding.hpp"
#include "core/headers.hpp"

namespace quintaro::testsupport {

namespace {

constexpr std::string_view kTokenPath = "/authentication/v1.0/oauth/token";
constexpr std::string_view kUserCodePath = "/authentication/v1.0/oauth/userCode";
constexpr std::string_view kPollTarget = "/order/v1.0/events%3Apolling?groups=ORDER_STATUS";
constexpr std::string_view kAckPath = "/order/v1.0/events/acknowledgment";
constexpr std::string_view kOrdersPrefix = "/order/v1.0/orders/";

// Building the body with the JSON library escapes the message, which matters for texts that hold
// quotes, such as the ack complaint about {"id": text}.
Answer JsonError(int status, std::string_view message) {
  return Answer::Json(status, nlohmann::json{{"error", {{"message", message}}}}.dump());
}

// A missing key and an empty value both come back as "", so callers cannot tell them apart.
std::string FormGet(const std::vector<std::pair<std::string, std::string>>& form, std::string_view key) {
  return FormValue(form, key).value_or("");
}

// PLACED and CONFIRMED need their own lines because cutting them would give "PLA" and "CON". Other
// names are cut to three letters, so "DISPATCHED" becomes "DIS"; a shorter name is returned whole.
std::string EventCode(std::string_view full) {
  if (full == "PLACED") return "PLC";
  if (full == "CONFIRMED") return "CFM";
  if (full == "CANCELLED") return "CAN";
  return std::string(full.substr(0, 3));
}

}  // namespace

FakeIFoodPeer::FakeIFoodPeer() : FakeIFoodPeer(Options{}) {}

// Install runs once every member exists, because its handlers capture this and use all of them.
FakeIFoodPeer::FakeIFoodPeer(Options opts) : opts_(std::move(opts)) { Install(); }

FakeIFoodPeer::~FakeIFoodPeer() { http_.Stop(); }

void FakeIFoodPeer::Install() {
  http_.On("POST", kTokenPath, [this](const RecordedRequest& r) {
    // Counted outside WithFaults, so a request that a scripted fault answers still shows up in
    // TokenRequests.
    tokens_.CountRequest();
    return WithFaults(faults_, "token", [&] { return Token(r); });
  });
  http_.On("POST", kUserCodePath, [this](const RecordedRequest& r) {
    return WithFaults(faults_, "usercode", [&] { return UserCodeAnswer(r); });
  });
  http_.On("GET", kPollTarget, [this](const RecordedRequest& r) {
    return WithFaults(faults_, "poll", [&] { return Poll(r); });
  });
  http_.On("POST", kAckPath, [this](const RecordedRequest& r) {
    return WithFaults(faults_, "ack", [&] { return Ack(r); });
  });
  http_.OnPrefix("GET", kOrdersPrefix, [this](const RecordedRequest& r) {
    return WithFaults(faults_, "fetch", [&] { return Fetch(r); });
  });
  http_.OnPrefix("POST", kOrdersPrefix, [this](const RecordedRequest& r) {
    return WithFaults(faults_, "action", [&] { return Action(r); });
  });
}

// Takes mu_, which is not recursive, so a caller must not already hold it.
Answer FakeIFoodPeer::Complain(std::string what) {
  std::lock_guard lk(mu_);
  complaints_.push_back(what);
  return JsonError(400, what);
}

// Checks run from form shape to client to grant, and each failure returns early, so a refused
// request neither issues a token nor counts as a grant.
Answer FakeIFoodPeer::Token(const RecordedRequest& r) {
  if (!core::EqualFoldASCII(r.headers.Value("content-type"), "application/x-www-form-urlencoded")) {
    return Complain("token: content type is not a form");
  }
  const auto form = FormPairs(r.body);
  // Compares keys only, in byte order: clientId, clientSecret, grantType passes, while grantType
  // before clientId is refused. Repeated keys next to each other pass.
  if (!std::is_sorted(form.begin(), form.end(), [](const auto& a, const auto& b) { return a.first < b.first; })) {
    return Complain("token: form keys not sorted");
  }
  const std::string grant = FormGet(form, "grantType");
  // One copy taken under the lock keeps the whole reply consistent even if a setter runs
  // meanwhile.
  Options opts;
  {
    std::lock_guard lk(mu_);
    opts = opts_;
  }
  if (FormGet(form, "clientId") != opts.client_id || FormGet(form, "clientSecret") != opts.client_secret) {
    return JsonError(401, "invalid client");
  }
  if (grant == "authorization_code") {
    const std::string code = FormGet(form, "authorizationCode");
    if (code.empty()) return JsonError(400, "missing authorizationCode");
    // A code that is not scripted for refusal is accepted, and may be exchanged more than once.
    if (auto refused = tokens_.CodeRefusal(code)) return JsonError(*refused, "code refused");
    tokens_.NoteExchangedCode(code);
  } else if (grant == "refresh_token") {
    const std::string rt = FormGet(form, "refreshToken");
    // Asked before RedeemRefresh, so a scripted refusal does not use up a rotating token.
    if (auto refused = tokens_.RefreshRefusal(rt)) return JsonError(*refused, "refresh refused");
    if (!tokens_.RedeemRefresh(rt)) return JsonError(401, "unknown refresh token");
  } else {
    return JsonError(400, "unsupported grant type");
  }
  tokens_.CountGrant(grant);
  auto [access, refresh] = tokens_.Issue(opts.issue_refresh);
  nlohmann::ordered_json reply{{"accessToken", access}, {"type", "bearer"}, {"expiresIn", opts.expires_in}};
  if (!refresh.empty()) reply["refreshToken"] = refresh;
  return Answer::Json(200, reply.dump());
}

// Holds mu_ for the whole answer, so a wrong client must be answered with JsonError; Complain
// would lock mu_ a second time.
Answer FakeIFoodPeer::UserCodeAnswer(const RecordedRequest& r) {
  const auto form = FormPairs(r.body);
  std::lock_guard lk(mu_);
  if (FormGet(form, "clientId") != opts_.client_id) return JsonError(400, "unknown clientId");
  nlohmann::ordered_json reply{{"userCode", user_code_.user_code},
                               {"authorizationCodeVerifier", user_code_.verifier},
                               {"verificationUrl", user_code_.url},
                               {"verificationUrlComplete", user_code_.url_complete},
                               {"expiresIn", user_code_.expires_in}};
  return Answer::Json(200, reply.dump());
}

// Returns nullopt when the request may go on, otherwise the 401 to send. For "Bearer at-3" the
// first seven characters match the scheme in any case and "at-3" is looked up. The size test
// refuses a scheme with no token after it.
std::optional<Answer> FakeIFoodPeer::CheckBearer(const RecordedRequest& r) {
  const std::string auth = r.headers.Value("authorization");
  const std::string_view scheme = "bearer ";
  if (auth.size() > scheme.size() && core::EqualFoldASCII(std::string_view(auth).substr(0, scheme.size()), scheme) &&
      tokens_.AccessValid(auth.substr(scheme.size()))) {
    return std::nullopt;
  }
  return JsonError(401, "unauthorized");
}

Answer FakeIFoodPeer::Poll(const RecordedRequest& r) {
  // Refused requests stop here, so they are not counted as polls or deliveries.
  if (auto denied = CheckBearer(r)) return *denied;
  auto batch = events_.Poll();
  if (batch.empty()) return Answer::Status(204);
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& e : batch) {
    arr.push_back({{"id", e.id},
                   {"code", EventCode(e.code)},
                   {"fullCode", e.code},
                   {"orderId", e.order_id},
                   {"createdAt", e.created_at}});
  }
  // The hook is copied under the lock and called without it, so it may itself call PushEvent or
  // OnPollAnswer, which take mu_.
  std::function<void(const std::vector<FakeEvent>&)> hook;
  {
    std::lock_guard lk(mu_);
    hook = poll_hook_;
  }
  Answer a = Answer::Json(200, arr.dump());
  // The body is already built, so events the hook pushes wait for a later poll. The answer leaves
  // only after the hook returns.
  if (hook) hook(batch);
  return a;
}

Answer FakeIFoodPeer::Ack(const RecordedRequest& r) {
  if (auto denied = CheckBearer(r)) return *denied;
  // With exceptions off, malformed JSON gives a discarded value, which is not an array and so ends
  // in the same complaint.
  auto doc = nlohmann::json::parse(r.body, nullptr, false);
  if (!doc.is_array()) return Complain("ack: body is not an array");
  // Ids are gathered before any is acknowledged, so one bad entry rejects the whole request:
  // [{"id":"ev-1"},{"id":7}] leaves ev-1 pending.
  std::vector<std::string> ids;
  for (const auto& item : doc) {
    if (!item.is_object() || item.size() != 1 || !item.contains("id") || !item["id"].is_string()) {
      return Complain("ack: entry is not {\"id\": text}");
    }
    ids.push_back(item["id"].get<std::string>());
  }
  events_.Ack(ids);
  return Answer::Status(202);
}

Answer FakeIFoodPeer::Fetch(const RecordedRequest& r) {
  if (auto denied = CheckBearer(r)) return *denied;
  // Kept in a local because the view below points into it.
  const std::string path = r.Path();
  auto id = core::PathUnescape(std::string_view(path).substr(kOrdersPrefix.size()));
  if (!id) return Complain("fetch: bad escape in order id");
  auto doc = docs_.Fetch(*id);
  if (!doc) return JsonError(404, "order not found");
  return Answer::Json(200, std::move(*doc));
}

Answer FakeIFoodPeer::Action(const RecordedRequest& r) {
  if (auto denied = CheckBearer(r)) return *denied;
  const std::string path = r.Path();
  std::string_view rest = std::string_view(path).substr(kOrdersPrefix.size());
  // Splits at the last slash, so "o1/confirm" gives order "o1" and action "confirm". This happens
  // before unescaping, so an escaped slash inside the id cannot move the split.
  const auto slash = rest.rfind('/');
  if (slash == std::string_view::npos) return JsonError(404, "no action");
  auto id = core::PathUnescape(rest.substr(0, slash));
  if (!id) return Complain("action: bad escape in order id");
  // The order id is not looked up in the documents, so actions on unknown orders are recorded and
  // answered too.
  return actions_.Take(ActionCall{*id, std::string(rest.substr(slash + 1)), r.body});
}

// Changes only the number sent in later token replies; the peer does not time tokens out itself.
void FakeIFoodPeer::SetExpiresIn(std::int64_t seconds) {
  std::lock_guard lk(mu_);
  opts_.expires_in = seconds;
}

void FakeIFoodPeer::SetIssueRefresh(bool on) {
  std::lock_guard lk(mu_);
  opts_.issue_refresh = on;
}

// Gives a refresh token even when issue_refresh is off, and leaves the request and grant counts
// alone.
std::pair<std::string, std::string> FakeIFoodPeer::IssueTokens() { return tokens_.Issue(true); }

void FakeIFoodPeer::RevokeAccessTokens() { tokens_.RevokeAccess(); }

void FakeIFoodPeer::RefuseCode(std::string_view code, int status) { tokens_.RefuseCode(code, status); }

void FakeIFoodPeer::RefuseRefresh(std::string_view refresh_token, int status) {
  tokens_.RefuseRefresh(refresh_token, status);
}

int FakeIFoodPeer::Grants(std::string_view grant_type) const { return tokens_.Grants(grant_type); }

int FakeIFoodPeer::TokenRequests() const { return tokens_.Requests(); }

std::string FakeIFoodPeer::LastAccessToken() const { return tokens_.LastAccess(); }

std::string FakeIFoodPeer::LastRefreshToken() const { return tokens_.LastRefresh(); }

std::vector<std::string> FakeIFoodPeer::ExchangedCodes() const { return tokens_.ExchangedCodes(); }

void FakeIFoodPeer::SetUserCode(UserCode reply) {
  std::lock_guard lk(mu_);
  user_code_ = std::move(reply);
}

std::string FakeIFoodPeer::AddOrder(std::string_view order_id, std::string document) {
  // Stored before the event is queued, so a client that polls at once finds the document.
  docs_.Put(order_id, std::move(document));
  return PushEvent(order_id, "PLACED");
}

// Numbers start at ev-1 and are taken under mu_, so concurrent callers get different ids. The
// order needs no stored document, and each event made here carries the same fixed creation time.
std::string FakeIFoodPeer::PushEvent(std::string_view order_id, std::string_view full_code) {
  std::string id;
  {
    std::lock_guard lk(mu_);
    id = fmt::format("ev-{}", ++next_event_);
  }
  events_.Push(FakeEvent{id, std::string(order_id), std::string(full_code), "2025-01-01T12:00:00.000Z"});
  return id;
}

void FakeIFoodPeer::ScriptAction(std::string_view action, std::vector<Answer> answers) {
  actions_.Script(action, std::move(answers));
}

std::vector<FakeIFoodPeer::ActionCall> FakeIFoodPeer::Actions() const { return actions_.Calls(); }

void FakeIFoodPeer::OnPollAnswer(std::function<void(const std::vector<FakeEvent>&)> hook) {
  std::lock_guard lk(mu_);
  poll_hook_ = std::move(hook);
}

std::vector<std::string> FakeIFoodPeer::Complaints() const {
  std::lock_guard lk(mu_);
  return complaints_;
}

}  // namespace quintaro::testsupport
