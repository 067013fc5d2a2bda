/*
 * Plays an API with separate servers for tokens and for orders and company actions. Token checks a
 * grant and IssueLocked creates a JWT whose claims carry the configured companies; API then
 * accepts a token only while it is in the access_ set. Tests can also put tokens of their own into
 * that set through Mint and MintRaw. Both servers share the state under mu_, which is not
 * recursive: Token holds it throughout, so it must not call Honour, Mint or Complain, which lock
 * it themselves.
 */
#include "support/fake_dm_peer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/encoding.hpp"

namespace quintaro::testsupport {

namespace {

// JWT parts use the URL alphabet without padding; the standard Base64 form could put "+", "/" or
// "=" into a token.
std::string Segment(std::string_view json) { return core::Base64Encode(json, core::Base64Kind::kRawURL); }

// Signed by nobody: the client never checks a signature.
std::string Jwt(const nlohmann::json& claims) {
  // The third part is fixed text, there to give the token the three parts a JWT parser expects.
  return Segment(R"({"alg":"RS256","typ":"JWT"})") + "." + Segment(claims.dump()) + ".c2ln";
}

// The running number n keeps tokens distinct. Without it, two tokens for the same subject and
// companies would be the same string and the same entry in access_.
nlohmann::json Claims(std::string_view subject, int n, const std::vector<std::string>& companies) {
  return {{"sub", subject}, {"jti", n}, {std::string(FakeDMPeer::kClaimsKey), {{"companies", companies}}}};
}

std::string Text(const nlohmann::json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

FakeDMPeer::FakeDMPeer() : FakeDMPeer(Options{}) {}

FakeDMPeer::FakeDMPeer(Options opts) : opts_(std::move(opts)) {
  // The fallback sees any method and path, so it filters them itself. Other requests get 404
  // without reaching the faults scripted for "token".
  auth_.Fallback([this](const RecordedRequest& r) {
    if (r.method != "POST" || r.Path() != "/oauth/token") return Answer::Status(404);
    return WithFaults(faults_, "token", [&] { return Token(r); });
  });
  api_.Fallback([this](const RecordedRequest& r) { return API(r); });
}

FakeDMPeer::~FakeDMPeer() {
  // Both servers stop before the members are destroyed, because their handlers use this object.
  api_.Stop();
  auth_.Stop();
}

// ---- tokens -----------------------------------------------------------------------------------------

std::string FakeDMPeer::Honour(std::string token) {
  // From here on API accepts the token, until RevokeAccessTokens empties the set. LastAccessToken
  // does not change, as it follows granted tokens only.
  std::lock_guard lk(mu_);
  access_.insert(token);
  return token;
}

std::string FakeDMPeer::MintRaw(const nlohmann::json& claims) { return Honour(Jwt(claims)); }

std::string FakeDMPeer::Mint(const std::vector<std::string>& companies) {
  int n = 0;
  {
    // Only the number is taken under the lock, which must be released before MintRaw because
    // Honour locks mu_ again.
    std::lock_guard lk(mu_);
    n = ++issued_;
  }
  return MintRaw(Claims("minted", n, companies));
}

// The caller must hold mu_. The counter is shared with Mint, so after two minted tokens the first
// grant carries number 3 and the refresh token "rt-3".
std::string FakeDMPeer::IssueLocked(const std::vector<std::string>& companies) {
  ++issued_;
  last_access_ = Jwt(Claims(opts_.username, issued_, companies));
  access_.insert(last_access_);
  // When this is off, last_refresh_ keeps the token of an earlier grant, which is why Token checks
  // the option again before putting it into the reply.
  if (opts_.issue_refresh) {
    last_refresh_ = fmt::format("rt-{}", issued_);
    refresh_.insert(last_refresh_);
  }
  return last_access_;
}

void FakeDMPeer::SetUsername(std::string username) {
  std::lock_guard lk(mu_);
  opts_.username = std::move(username);
}

void FakeDMPeer::SetPassword(std::string password) {
  std::lock_guard lk(mu_);
  opts_.password = std::move(password);
}

void FakeDMPeer::SetCompanies(std::vector<std::string> companies) {
  std::lock_guard lk(mu_);
  opts_.companies = std::move(companies);
}

void FakeDMPeer::SetExpiresIn(std::int64_t seconds) {
  std::lock_guard lk(mu_);
  opts_.expires_in = seconds;
}

void FakeDMPeer::SetIssueRefresh(bool on) {
  std::lock_guard lk(mu_);
  opts_.issue_refresh = on;
}

void FakeDMPeer::RefuseRefresh(std::string refresh, int status) {
  std::lock_guard lk(mu_);
  // Entries are only appended and Token takes the first match, so a second status for the same
  // token has no effect.
  refused_refresh_.emplace_back(std::move(refresh), status);
}

void FakeDMPeer::RevokeAccessTokens() {
  std::lock_guard lk(mu_);
  // Refresh tokens stay valid, so a client can recover from the resulting 401 with a refresh
  // grant.
  access_.clear();
}

std::vector<FakeDMPeer::Grant> FakeDMPeer::Grants() const {
  std::lock_guard lk(mu_);
  return grants_;
}

int FakeDMPeer::GrantCount(std::string_view grant_type) const {
  std::lock_guard lk(mu_);
  // Refused attempts are in the log too, so the granted flag has to be tested as well as the type.
  return static_cast<int>(std::count_if(grants_.begin(), grants_.end(), [&](const Grant& g) {
    return g.granted && g.grant_type == grant_type;
  }));
}

int FakeDMPeer::TokenRequests() const {
  std::lock_guard lk(mu_);
  return token_requests_;
}

std::string FakeDMPeer::LastAccessToken() const {
  std::lock_guard lk(mu_);
  return last_access_;
}

std::string FakeDMPeer::LastRefreshToken() const {
  std::lock_guard lk(mu_);
  return last_refresh_;
}

Answer FakeDMPeer::Token(const RecordedRequest& r) {
  const auto body = nlohmann::json::parse(r.body, nullptr, false);
  // Held to the end, so the check, the new tokens and the log entry form one step, and
  // last_access_ in the reply is surely the token issued here.
  std::lock_guard lk(mu_);
  ++token_requests_;
  if (!body.is_object() || !r.Header("Content-Type").value_or("").starts_with("application/json")) {
    complaints_.push_back("token body");
    return Answer::Json(400, R"({"error":"invalid_request"})");
  }
  Grant g{Text(body, "grant_type"), body, false};
  // Logs the attempt with granted still false. It takes no lock because mu_ is already held.
  auto refuse = [&](int status, std::string_view error) {
    grants_.push_back(g);
    return Answer::Json(status, fmt::format(R"({{"error":"{}"}})", error));
  };
  if (Text(body, "client_id") != opts_.client_id || Text(body, "client_secret") != opts_.client_secret) {
    return refuse(401, "invalid_client");
  }
  if (g.grant_type == "password") {
    if (Text(body, "scope") != "offline_access") return refuse(400, "invalid_scope");
    if (Text(body, "username") != opts_.username || Text(body, "password") != opts_.password) {
      return refuse(403, "invalid_grant");
    }
  } else if (g.grant_type == "refresh_token") {
    const std::string rt = Text(body, "refresh_token");
    // Looked up before the known tokens, so even a token that was really issued can be refused,
    // with the status the test chose.
    for (const auto& [refused, status] : refused_refresh_) {
      if (refused == rt) return refuse(status, "invalid_grant");
    }
    // A redeemed token is not removed from refresh_, so the same one can be used again.
    if (!refresh_.contains(rt)) return refuse(401, "invalid_grant");
  } else {
    return refuse(400, "unsupported_grant_type");
  }
  IssueLocked(opts_.companies);
  nlohmann::json reply = {{"access_token", last_access_}, {"token_type", "Bearer"}, {"expires_in", opts_.expires_in}};
  if (opts_.issue_refresh) reply["refresh_token"] = last_refresh_;
  g.granted = true;
  grants_.push_back(std::move(g));
  return Answer::Json(200, reply.dump());
}

// ---- API ------------------------------------------------------------------------------------------

Answer FakeDMPeer::Complain(int status, std::string what) {
  std::lock_guard lk(mu_);
  complaints_.push_back(std::move(what));
  return Answer::Json(status, R"({"error":"refused"})");
}

Answer FakeDMPeer::API(const RecordedRequest& r) {
  const std::string auth = r.Header("Authorization").value_or("");
  {
    // The token is checked before the path, so an unknown path without a valid token gives 401,
    // not 404. The block frees mu_ for Complain and the orders handler below.
    std::lock_guard lk(mu_);
    if (!auth.starts_with("Bearer ") || !access_.contains(std::string_view(auth).substr(7))) {
      return Answer::Json(401, R"({"message":"Unauthorized"})");
    }
  }
  const std::string path = r.Path();
  if (r.method == "GET" && path == "/orders") {
    return WithFaults(faults_, "orders", [&] {
      std::lock_guard lk(mu_);
      // The query is only recorded for the test to inspect; the reply is the same body whatever it
      // asks for.
      order_queries_.push_back(r.Query());
      return Answer::Json(200, orders_);
    });
  }
  if (r.method != "PATCH") return Answer::Status(404);
  // Orders and companies share one path form and differ only in prefix, fault name and the
  // FakeActions that records the call.
  for (const auto& [prefix, route, actions] :
       {std::tuple{"/orders/", "action", &order_actions_}, std::tuple{"/companies/", "company", &company_actions_}}) {
    if (!path.starts_with(prefix)) continue;
    const std::string rest = path.substr(std::string_view(prefix).size());
    // Splits at the last slash: "/orders/7/confirm" gives id "7" and action "confirm", and an id
    // with a raw slash stays whole. "/orders/7" has no action and gets 404.
    const auto slash = rest.rfind('/');
    if (slash == std::string::npos) return Answer::Status(404);
    if (!r.body.empty()) return Complain(400, "body on " + r.target);
    // An undecodable id is still recorded, under this marker, so a test comparing ids sees the
    // mistake.
    const std::string id = core::PathUnescape(rest.substr(0, slash)).value_or("<bad escape>");
    const std::string action = rest.substr(slash + 1);
    // A plain pointer for the lambda, since capturing a structured binding is not accepted by
    // every compiler.
    auto* a = actions;
    return WithFaults(faults_, route, [&] { return a->Take({id, action, r.body}); });
  }
  return Answer::Status(404);
}

void FakeDMPeer::SetOrders(std::string body) {
  std::lock_guard lk(mu_);
  orders_ = std::move(body);
}

std::vector<std::string> FakeDMPeer::OrderQueries() const {
  std::lock_guard lk(mu_);
  return order_queries_;
}

std::vector<std::string> FakeDMPeer::Complaints() const {
  std::lock_guard lk(mu_);
  return complaints_;
}

}  // namespace quintaro::testsupport
