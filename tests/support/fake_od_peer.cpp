/*
 * Answers a client's HTTP calls in place of a real order platform, and records what was asked.
 * Route sends token requests straight to Token; every other request under the resource path must
 * first pass CheckAccess, using a token that Token or IssueTokens gave out. WithFaults wraps each
 * handler, so a scripted fault can stand in for its answer. The options, order list, plain texts
 * and recordings are shared between the test's calls and the handlers under mu_, while tokens_,
 * events_, docs_ and actions_ are called without it.
 */
#include "support/fake_od_peer.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/encoding.hpp"
#include "core/utf8.hpp"

namespace quintaro::testsupport {

namespace {

// The path part of an absolute address, without a trailing "/".
std::string PathOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  const auto slash = url.find('/', scheme + 3);
  if (slash == std::string_view::npos) return "";
  std::string path(url.substr(slash));
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// The peer's own reading of the signature rule, written apart from the client's.
std::string ExpectedSignature(std::string_view origin, const RecordedRequest& r, std::string_view secret) {
  // Builds origin, decoded path, sorted query pairs and body into one text. Path "/orders", query
  // "b=2&a=1" and body {"x":1} give origin + /orders&a=1&b=2&{"x":1}.
  std::string text(origin);
  text += core::PathUnescape(r.Path()).value_or("<bad path>");
  const std::string q = r.Query();
  if (!q.empty()) {
    std::vector<std::pair<std::string, std::string>> pairs = FormPairs(q);
    // Only keys are compared, and the sort is stable, so repeated keys keep the order in which
    // they were sent.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [k, v] : pairs) text += "&" + k + "=" + v;
  }
  const std::string body = core::TrimSpace(r.body);
  // A blank body and "{}" sign the same as no body at all.
  if (!body.empty() && body != "{}") text += "&" + body;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The raw digest bytes are encoded, not their hex form; len receives the digest's length, which
  // is 32 for SHA-256.
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &len);
  return core::Base64Encode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

}  // namespace

FakeODPeer::FakeODPeer(const opendelivery::Spec& spec) : FakeODPeer(spec, Options{}) {}

FakeODPeer::FakeODPeer(const opendelivery::Spec& spec, Options opts)
    : spec_(spec), base_path_(PathOf(spec.DefaultBaseURL)), opts_(std::move(opts)) {
  // A store-level grant answering a new refresh token uses the old one up.
  tokens_.SetRotateRefresh(opts_.issue_refresh);
  // The handler captures this, so the object must stay where it is; the deleted copy operations
  // see to that.
  Install();
}

std::string FakeODPeer::BaseURL() const { return URL() + base_path_; }

std::string FakeODPeer::ResourceOf(const RecordedRequest& r) const {
  std::string path = r.Path();
  // The "/" in the test keeps a path that merely begins with the same letters from being cut. The
  // erase leaves the leading slash, so base "/v4/x" turns "/v4/x/orders" into "/orders". Other
  // paths pass unchanged, which is why clients may leave the base path out.
  if (!base_path_.empty() && path.starts_with(base_path_ + "/")) path.erase(0, base_path_.size());
  return path;
}

// Serving ends before any member is destroyed, since the handler still reaches them through this.
FakeODPeer::~FakeODPeer() { http_.Stop(); }

void FakeODPeer::Install() {
  http_.Fallback([this](const RecordedRequest& r) { return Route(r); });
}

Answer FakeODPeer::Route(const RecordedRequest& r) {
  const std::string path = ResourceOf(r);
  // Handled ahead of CheckAccess because a client asking for a token has none yet. The request is
  // counted before faults apply, so faulted attempts count too.
  if (r.method == "POST" && path == spec_.OAuthPath) {
    tokens_.CountRequest();
    return WithFaults(faults_, "token", [&] { return Token(r); });
  }
  if (!path.starts_with(spec_.ResourcePath)) return Answer::Status(404);
  const std::string res = path.substr(spec_.ResourcePath.size());
  // Access comes before the fault rules: a request refused here never reaches the rule for its
  // route.
  if (auto denied = CheckAccess(r)) return *denied;
  if (r.method == "GET" && res == "/events:polling") return WithFaults(faults_, "poll", [&] { return Poll(r); });
  if (r.method == "POST" && res == "/events/acknowledgment") return WithFaults(faults_, "ack", [&] { return Ack(r); });
  if (r.method == "PUT" && res == "/merchantOnboarding") {
    return WithFaults(faults_, "onboarding", [&] { return Onboarding(r); });
  }
  if (r.method == "POST" && res == "/batchDecrypt") return WithFaults(faults_, "decrypt", [&] { return Decrypt(r); });
  if (r.method == "GET" && res == "/orders") return WithFaults(faults_, "list", [&] { return List(r); });
  if (res.starts_with("/orders/")) {
    // "/orders/" is 8 characters long, so "/orders/o1/confirm" leaves "o1/confirm".
    const std::string rest = res.substr(8);
    if (r.method == "GET") {
      auto id = core::PathUnescape(rest);
      return WithFaults(faults_, "fetch", [&] { return Fetch(r, id.value_or(rest)); });
    }
    if (r.method == "POST") {
      // The last slash separates id from action, and the split is made before decoding, so an
      // escaped slash stays in the id: "a%2Fb/confirm" gives id "a/b" and action "confirm".
      const auto slash = rest.rfind('/');
      if (slash == std::string::npos) return Answer::Status(404);
      auto id = core::PathUnescape(rest.substr(0, slash));
      const std::string action = rest.substr(slash + 1);
      return WithFaults(faults_, "action", [&] { return Action(r, id.value_or(rest), action); });
    }
  }
  return Answer::Status(404);
}

Answer FakeODPeer::Complain(int status, std::string what) {
  // Takes mu_, which is not recursive, so callers must have released it. The reason goes only into
  // the complaints; the client sees a general error.
  std::lock_guard lk(mu_);
  complaints_.push_back(std::move(what));
  return Answer::Json(status, R"({"error":"refused"})");
}

// An empty result lets the request through. A bad bearer is answered without a complaint, a bad
// signature with one.
std::optional<Answer> FakeODPeer::CheckAccess(const RecordedRequest& r) {
  const std::string auth = r.Header("Authorization").value_or("");
  if (!auth.starts_with("Bearer ") || !tokens_.AccessValid(auth.substr(7))) {
    return Answer::Json(401, R"({"error":"invalid token"})");
  }
  if (spec_.SignRequests) {
    std::string secret;
    {
      // Copied in a short scope because SetSecret may change it meanwhile and Complain below locks
      // mu_ again.
      std::lock_guard lk(mu_);
      secret = opts_.client_secret;
    }
    // The origin is URL() and not BaseURL(), as the request's path still carries any base path and
    // would otherwise have it twice.
    if (r.Header("X-App-Signature").value_or("") != ExpectedSignature(URL(), r, secret)) {
      return Complain(401, "signature " + r.method + " " + r.target);
    }
  }
  return std::nullopt;
}

std::pair<std::string, std::string> FakeODPeer::IssueTokens() { return tokens_.Issue(true); }

Answer FakeODPeer::Token(const RecordedRequest& r) {
  const auto form = FormPairs(r.body);
  const std::string grant = FormValue(form, "grant_type").value_or("");
  Options opts;
  {
    // One copy serves the whole request, so a setter called midway cannot mix old and new options
    // in one answer.
    std::lock_guard lk(mu_);
    opts = opts_;
  }
  // Each outcome is recorded once with the form as sent: through refuse, directly for a scripted
  // refusal, or at the end when granted.
  auto note = [&](bool granted) {
    std::lock_guard lk(mu_);
    grants_.push_back(Grant{grant, form, granted});
  };
  auto refuse = [&](std::string why) {
    note(false);
    return Complain(400, "token: " + why);
  };
  if (r.Header("Authorization")) return refuse("authorization header on a token request");
  if (FormValue(form, "client_id").value_or("") != opts.client_id) return refuse("client_id");
  nlohmann::json reply;
  if (grant == "client_credentials") {
    if (FormValue(form, "client_secret").value_or("") != opts.client_secret) return refuse("client_secret");
    // Presence is compared, not content: a row that sends an empty scope must include the field,
    // and any other row must leave it out.
    if (spec_.OAuthSendEmptyScope != FormValue(form, "scope").has_value()) return refuse("scope");
    // A refresh token would be dropped by the client anyway: none is issued.
    const auto [access, refresh] = tokens_.Issue(false);
    reply = {{"access_token", access}, {"expires_in", opts.expires_in}, {"token_type", "Bearer"}};
  } else if (grant == "refresh_token" || grant == "shop_level_authorization_code") {
    if (FormValue(form, "client_secret")) return refuse("client_secret on a store-level grant");
    if (grant == "refresh_token") {
      const std::string rt = FormValue(form, "refresh_token").value_or("");
      // A refusal set up in tokens_ keeps its own status and leaves no complaint. It is checked
      // before RedeemRefresh, so the token is not redeemed by a refused request.
      if (auto status = tokens_.RefreshRefusal(rt)) {
        note(false);
        return Answer::Json(*status, R"({"error":"invalid_grant"})");
      }
      if (!tokens_.RedeemRefresh(rt)) return refuse("refresh_token");
    } else {
      const std::string code = FormValue(form, "authorization_code").value_or("");
      if (auto status = tokens_.CodeRefusal(code)) {
        note(false);
        return Answer::Json(*status, R"({"error":"invalid_grant"})");
      }
      if (!tokens_.CodeAccepted(code)) return refuse("authorization_code");
      tokens_.NoteExchangedCode(code);
    }
    // Always issued, so a peer that stops answering it still knows the session.
    const auto [access, refresh] = tokens_.Issue(true);
    reply = {{"access_token", access}, {"expires_in", opts.expires_in}};
    if (opts.issue_refresh) reply["refresh_token"] = refresh;
  } else {
    return refuse("grant_type");
  }
  // Refusals have all returned by now, so this counts successful grants alone.
  tokens_.CountGrant(grant);
  note(true);
  return Answer::Json(200, reply.dump());
}

Answer FakeODPeer::Poll(const RecordedRequest& r) {
  std::optional<std::string> filter;
  for (const auto& [k, v] : FormPairs(r.Query())) {
    // Both spellings set the same filter, and the last one in the query wins.
    if (k == "eventType" || k == "eventType[]") filter = v;
  }
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& e : events_.Poll()) {
    if (filter && e.code != *filter) continue;
    arr.push_back({{"eventId", e.id}, {"orderId", e.order_id}, {"eventType", e.code}, {"createdAt", e.created_at}});
  }
  // Also reached when events are queued but the filter passes none of them.
  if (arr.empty()) return Answer::Status(204);
  return Answer::Json(200, arr.dump());
}

Answer FakeODPeer::Ack(const RecordedRequest& r) {
  // With exceptions off, malformed JSON yields a discarded value, which fails the array test and
  // becomes a 400.
  auto doc = nlohmann::json::parse(r.body, nullptr, false);
  if (!doc.is_array()) return Complain(400, "ack body");
  std::vector<std::string> ids;
  for (const auto& e : doc) {
    // Entries without a string id are skipped and the rest still acknowledged:
    // [{"id":"e1"},{"id":5}] acknowledges "e1" and answers 202.
    if (e.is_object() && e.contains("id") && e["id"].is_string()) ids.push_back(e["id"].get<std::string>());
  }
  events_.Ack(ids);
  std::lock_guard lk(mu_);
  ack_bodies_.push_back(r.body);
  return Answer::Status(202);
}

Answer FakeODPeer::Fetch(const RecordedRequest&, std::string_view id) {
  auto doc = docs_.Fetch(id);
  if (!doc) return Answer::Json(404, R"({"error":"order not found"})");
  return Answer::Json(200, *doc);
}

Answer FakeODPeer::Action(const RecordedRequest& r, std::string_view id, std::string_view action) {
  return actions_.Take(ActionCall{std::string(id), std::string(action), r.body, r.Header("Content-Type").value_or("")});
}

Answer FakeODPeer::Onboarding(const RecordedRequest& r) {
  std::lock_guard lk(mu_);
  onboarding_bodies_.push_back(r.body);
  return Answer::Status(200);
}

Answer FakeODPeer::List(const RecordedRequest& r) {
  int page = 1;
  for (const auto& [k, v] : FormPairs(r.Query())) {
    if (k == "page") page = std::atoi(v.c_str());
  }
  std::lock_guard lk(mu_);
  const int total = static_cast<int>(list_.size());
  // Rounds up: 120 orders give (120 + 49) / 50 = 3 pages, and none give 0. A set count of 0 or
  // more is reported instead, without changing which orders a page holds.
  const int pages = list_pages_ >= 0 ? list_pages_ : (total + 49) / 50;
  nlohmann::json docs = nlohmann::json::array();
  // Page 3 of 120 orders covers indexes 100 to 119. Page 0, which atoi also returns for text that
  // is no number, starts at -50 and so lists nothing.
  for (int i = (page - 1) * 50; i >= 0 && i < std::min(total, page * 50); ++i) {
    nlohmann::json d = {{"id", list_[i].first}};
    if (!list_[i].second.empty()) d["status"] = list_[i].second;
    docs.push_back(std::move(d));
  }
  return Answer::Json(200, nlohmann::json{{"paginate", {{"page", page}, {"pages", pages}, {"count", total}}},
                                          {"docs", docs}}
                               .dump());
}

Answer FakeODPeer::Decrypt(const RecordedRequest& r) {
  auto doc = nlohmann::json::parse(r.body, nullptr, false);
  if (!doc.is_object() || !doc.contains("cipherInfos") || !doc["cipherInfos"].is_array()) {
    return Complain(400, "batchDecrypt body");
  }
  std::lock_guard lk(mu_);
  std::vector<std::string> batch;
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : doc["cipherInfos"]) {
    const std::string cipher = c.value("cipherText", "");
    // Known and unknown values are both recorded, and the reply keeps the request's order, repeats
    // included.
    batch.push_back(cipher);
    if (auto it = plain_.find(cipher); it != plain_.end()) {
      out.push_back({{"cipherText", cipher}, {"plainText", it->second}, {"errorCode", 0}});
    } else {
      out.push_back({{"cipherText", cipher}, {"plainText", ""}, {"errorCode", 1}});
    }
  }
  batches_.push_back(std::move(batch));
  return Answer::Json(200, nlohmann::json{{"plainInfos", out}}.dump());
}

void FakeODPeer::SetSecret(std::string secret) {
  // Later requests use the new secret, both in the client-credentials check and in the expected
  // signature.
  std::lock_guard lk(mu_);
  opts_.client_secret = std::move(secret);
}

void FakeODPeer::SetExpiresIn(std::int64_t seconds) {
  std::lock_guard lk(mu_);
  // Changes the lifetime that later token replies report; tokens_ is not told of it.
  opts_.expires_in = seconds;
}

void FakeODPeer::AcceptCode(std::string code) { tokens_.AcceptCode(code); }

void FakeODPeer::RevokeAccessTokens() { tokens_.RevokeAccess(); }

std::vector<FakeODPeer::Grant> FakeODPeer::Grants() const {
  // Returns a copy made under the lock, so a test can read it while requests go on.
  std::lock_guard lk(mu_);
  return grants_;
}

int FakeODPeer::GrantCount(std::string_view grant_type) const { return tokens_.Grants(grant_type); }

std::string FakeODPeer::LastAccessToken() const { return tokens_.LastAccess(); }

std::string FakeODPeer::LastRefreshToken() const { return tokens_.LastRefresh(); }

std::string FakeODPeer::AddOrder(std::string_view order_id, std::string document) {
  // Stored before the event is queued, so a client that polls at once finds the document.
  docs_.Put(order_id, std::move(document));
  return PushEvent(order_id, "CREATED");
}

std::string FakeODPeer::PushEvent(std::string_view order_id, std::string_view type) {
  std::string id;
  {
    std::lock_guard lk(mu_);
    // Numbers rise from "ev-1" and are taken under the lock, so simultaneous callers get different
    // ids.
    id = fmt::format("ev-{}", ++next_event_);
  }
  events_.Push(FakeEvent{id, std::string(order_id), std::string(type), "2026-01-02T10:00:00Z"});
  return id;
}

void FakeODPeer::ScriptAction(std::string_view action, std::vector<Answer> answers) {
  actions_.Script(action, std::move(answers));
}

std::vector<FakeODPeer::ActionCall> FakeODPeer::Actions() const { return actions_.Calls(); }

std::vector<std::string> FakeODPeer::AckBodies() const {
  std::lock_guard lk(mu_);
  return ack_bodies_;
}

std::vector<std::string> FakeODPeer::OnboardingBodies() const {
  std::lock_guard lk(mu_);
  return onboarding_bodies_;
}

void FakeODPeer::SetListOrders(std::vector<std::pair<std::string, std::string>> id_status, int pages) {
  // List and page count change under one lock, so no reply mixes old with new.
  std::lock_guard lk(mu_);
  list_ = std::move(id_status);
  list_pages_ = pages;
}

void FakeODPeer::SetPlain(std::string cipher, std::string plain) {
  std::lock_guard lk(mu_);
  // Setting a cipher text again replaces its plain text.
  plain_[std::move(cipher)] = std::move(plain);
}

std::vector<std::vector<std::string>> FakeODPeer::DecryptBatches() const {
  std::lock_guard lk(mu_);
  return batches_;
}

std::vector<std::string> FakeODPeer::Complaints() const {
  std::lock_guard lk(mu_);
  return complaints_;
}

}  // namespace quintaro::testsupport
