/*
 * Answers token and partner API requests from state a test sets up beforehand or changes while it
 * runs. One fallback handler splits traffic by path: the token route checks the form and adds a
 * new token to the honoured set, and the API route looks its bearer up in that set before it
 * checks page id and body and picks a route. Fault rules wrap the token, list, document and action
 * answers, so a request refused by the earlier API checks does not reach them. One mutex guards
 * the tokens, list body and complaints.
 */
#include "support/fake_aa_peer.hpp"

#include <fmt/format.h>

#include "core/encoding.hpp"

namespace quintaro::testsupport {

namespace {

// JSON Web Token segments use the URL alphabet without padding.
std::string Segment(std::string_view json) { return core::Base64Encode(json, core::Base64Kind::kRawURL); }

}  // namespace

FakeAAPeer::FakeAAPeer() : FakeAAPeer(Options{}) {}

FakeAAPeer::FakeAAPeer(Options opts) : opts_(std::move(opts)) {
  gateway_.Fallback([this](const RecordedRequest& r) {
    if (r.Path() == kTokenTarget) {
      if (r.method != "POST") return Answer::Status(405);
      return WithFaults(faults_, "token", [&] { return Token(r); });
    }
    return API(r);
  });
}

FakeAAPeer::~FakeAAPeer() { gateway_.Stop(); }

std::string FakeAAPeer::StoreTokenWithClaims(const nlohmann::json& claims) {
  // The signature segment is a constant, not computed from the claims, so the token suits only
  // readers that do not verify it.
  return Segment(R"({"alg":"HS256","typ":"JWT"})") + "." + Segment(claims.dump()) + ".c2ln";
}

std::string FakeAAPeer::StoreToken(std::string_view page_id) {
  return StoreTokenWithClaims({{"idpage", std::string(page_id)}, {"name", "Loja"}});
}

// ---- tokens -----------------------------------------------------------------------------------------

std::string FakeAAPeer::Honour(std::string token) {
  std::lock_guard lk(mu_);
  honoured_.insert(token);
  return token;
}

void FakeAAPeer::RevokeTokens() {
  std::lock_guard lk(mu_);
  honoured_.clear();
}

// Affects later token replies only; the API does not expire tokens by time, so they last until
// RevokeTokens.
void FakeAAPeer::SetExpiresIn(std::optional<std::int64_t> seconds) {
  std::lock_guard lk(mu_);
  opts_.expires_in = seconds;
}

int FakeAAPeer::TokenRequests() const {
  return static_cast<int>(gateway_.Requests("POST", kTokenTarget).size());
}

int FakeAAPeer::Issued() const {
  std::lock_guard lk(mu_);
  return issued_;
}

std::string FakeAAPeer::LastToken() const {
  std::lock_guard lk(mu_);
  return last_token_;
}

Answer FakeAAPeer::Token(const RecordedRequest& r) {
  const auto form = FormPairs(r.body);
  std::lock_guard lk(mu_);
  if (!r.Header("Content-Type").value_or("").starts_with("application/x-www-form-urlencoded")) {
    complaints_.push_back("token content type");
    return Answer::Json(400, R"({"message":"invalid_request"})");
  }
  if (FormValue(form, "grant_type") != "client_credentials") {
    complaints_.push_back("token grant");
    return Answer::Json(400, R"({"message":"unsupported_grant_type"})");
  }
  // Wrong credentials get 401 without a complaint, unlike a wrong content type or grant.
  if (FormValue(form, "client_id") != opts_.client_id || FormValue(form, "client_secret") != opts_.client_secret) {
    return Answer::Json(401, R"({"message":"invalid_client"})");
  }
  // RevokeTokens leaves the counter alone, so after aa-1 is revoked the next token is aa-2, not a
  // reused name.
  ++issued_;
  last_token_ = fmt::format("aa-{}", issued_);
  honoured_.insert(last_token_);
  nlohmann::json reply = {{"accessToken", last_token_}, {"tokenType", "Bearer"}};
  if (opts_.expires_in) reply["expiresIn"] = *opts_.expires_in;
  return Answer::Json(200, reply.dump());
}

// ---- API ------------------------------------------------------------------------------------------

Answer FakeAAPeer::Complain(int status, std::string what) {
  // Takes the mutex itself, so callers must not hold it: std::mutex is not recursive.
  std::lock_guard lk(mu_);
  complaints_.push_back(std::move(what));
  return Answer::Json(status, R"({"message":"refused"})");
}

Answer FakeAAPeer::API(const RecordedRequest& r) {
  std::string path = r.Path();
  if (!path.starts_with(kAPIPrefix)) return Answer::Status(404);
  path.erase(0, kAPIPrefix.size());
  const std::string auth = r.Header("Authorization").value_or("");
  {
    std::lock_guard lk(mu_);
    // Skips the seven characters of "Bearer "; the set's transparent comparator accepts the view
    // without building a string.
    if (!auth.starts_with("Bearer ") || !honoured_.contains(std::string_view(auth).substr(7))) {
      return Answer::Json(401, R"({"message":"Unauthorized"})");
    }
  }
  if (r.Header("x-page-id").value_or("") != opts_.page_id) return Complain(403, "page id on " + r.target);
  // Applies to actions too, so the body handed to actions_ further down is empty.
  if (!r.body.empty()) return Complain(400, "body on " + r.target);

  if (r.method == "GET" && path == "/ping/list") {
    if (r.Query() != "excludeIfood=0") return Complain(400, "list query " + r.Query());
    return WithFaults(faults_, "list", [&] {
      std::lock_guard lk(mu_);
      return Answer::Json(200, list_);
    });
  }
  constexpr std::string_view kGet = "/ping/get/";
  if (r.method == "GET" && path.starts_with(kGet)) {
    // An undecodable id is replaced by fixed text and looked up like any other id.
    const std::string id = core::PathUnescape(path.substr(kGet.size())).value_or("<bad escape>");
    return WithFaults(faults_, "get", [&] {
      auto doc = documents_.Fetch(id);
      return doc ? Answer::Json(200, *doc) : Answer::Json(404, R"({"message":"not found"})");
    });
  }
  constexpr std::string_view kOrder = "/order/";
  if (r.method == "POST" && path.starts_with(kOrder)) {
    const std::string rest = path.substr(kOrder.size());
    const auto slash = rest.find('/');
    // Exactly one slash is allowed: "accept/o1" passes, "accept" and "accept/o1/x" get 404. The
    // split comes before unescaping, so a %2F inside the id does not count.
    if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) return Answer::Status(404);
    const std::string action = rest.substr(0, slash);
    if (action != "accept" && action != "ready" && action != "finalize") return Answer::Status(404);
    const std::string id = core::PathUnescape(rest.substr(slash + 1)).value_or("<bad escape>");
    return WithFaults(faults_, "action", [&] { return actions_.Take({id, action, r.body}); });
  }
  return Answer::Status(404);
}

void FakeAAPeer::SetList(std::string body) {
  std::lock_guard lk(mu_);
  list_ = std::move(body);
}

void FakeAAPeer::PutOrder(std::string_view id, int check) {
  documents_.Put(id, nlohmann::json{{"info", {{"_id", std::string(id)}, {"check", check}}}}.dump());
}

std::vector<RecordedRequest> FakeAAPeer::APIRequests() const {
  std::vector<RecordedRequest> out;
  for (auto& r : gateway_.Requests()) {
    // Compares the path alone, so requests outside kAPIPrefix are included as well.
    if (r.Path() != kTokenTarget) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> FakeAAPeer::Complaints() const {
  std::lock_guard lk(mu_);
  return complaints_;
}

}  // namespace quintaro::testsupport
