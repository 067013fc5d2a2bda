/*
 * Plays the server side of an order admin API for tests, with a token route, a listing paged by
 * limit and offset, and a status update route. Token checks the form of the request, then the
 * client, then the grant, and issues tokens that BearerValid later accepts on the other two
 * routes. Malformed requests end in Complain, while refused credentials are logged as grants that
 * were not granted. Options, orders, grants and complaints share mu_, which is not recursive, so
 * Complain must be called without holding it.
 */
#include "support/fake_dd_peer.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/encoding.hpp"
#include "core/utf8.hpp"

namespace quintaro::testsupport {

namespace {

constexpr std::string_view kTokenPath = "/admin-api/token";
constexpr std::string_view kOrdersPath = "/admin-api/v1/orders";
constexpr std::string_view kOrdersPrefix = "/admin-api/v1/orders/";

Answer JsonError(int status, std::string_view message) {
  return Answer::Json(status, nlohmann::json{{"error", message}}.dump());
}

// Gives an empty string for an absent member as well as for one that is not a string, so callers
// can compare the result directly.
std::string Text(const nlohmann::ordered_json& doc, std::string_view key) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

FakeDDPeer::FakeDDPeer() : FakeDDPeer(Options{}) {}

FakeDDPeer::FakeDDPeer(Options opts) : opts_(std::move(opts)) { Install(); }

FakeDDPeer::~FakeDDPeer() { http_.Stop(); }

void FakeDDPeer::Install() {
  http_.On("POST", kTokenPath, [this](const RecordedRequest& r) {
    tokens_.CountRequest();
    return WithFaults(faults_, "token", [&] { return Token(r); });
  });
  http_.OnPrefix("GET", kOrdersPath, [this](const RecordedRequest& r) {
    // The prefix route also catches longer paths. They get 404 before WithFaults runs, so they
    // cannot use up a fault scripted for "orders".
    if (r.Path() != kOrdersPath) return Answer::Status(404);
    return WithFaults(faults_, "orders", [&] { return Orders(r); });
  });
  http_.OnPrefix("PUT", kOrdersPrefix, [this](const RecordedRequest& r) {
    return WithFaults(faults_, "status", [&] { return Status(r); });
  });
}

Answer FakeDDPeer::Complain(std::string what) {
  std::lock_guard lk(mu_);
  complaints_.push_back(what);
  return JsonError(400, what);
}

bool FakeDDPeer::BearerValid(const RecordedRequest& r) const {
  const std::string auth = r.headers.Value("authorization");
  return auth.starts_with("Bearer ") && tokens_.AccessValid(std::string_view(auth).substr(7));
}

Answer FakeDDPeer::Token(const RecordedRequest& r) {
  if (r.Header("Authorization")) return Complain("token: authorization header on a token request");
  if (!core::EqualFoldASCII(r.headers.Value("content-type"), "application/json")) {
    return Complain("token: content type is not JSON");
  }
  // Must be ordered_json: the default json type sorts its keys, and the check on the order of the
  // members below would then always pass.
  auto doc = nlohmann::ordered_json::parse(r.body, nullptr, false);
  if (!doc.is_object()) return Complain("token: body is not a JSON object");
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) {
    if (!v.is_string()) return Complain("token: member " + k + " is not a text");
    keys.push_back(k);
  }
  // A body that starts with "grant_type" and then has "client_id" fails here. Sorted keys also let
  // the grant branches compare the whole list with one fixed list, which catches missing and extra
  // members alike.
  if (!std::is_sorted(keys.begin(), keys.end())) return Complain("token: keys not in alphabetical order");

  const std::string grant = Text(doc, "grant_type");
  // Works on one copy of the options, so the lock is free again for Complain and refuse, and a
  // setter running meanwhile cannot mix old and new values in one reply.
  Options opts;
  {
    std::lock_guard lk(mu_);
    opts = opts_;
  }
  Grant g{grant, r.body, false};
  // Logs the attempt with granted still false. Requests that end in Complain are not logged as
  // grants, so each one shows up either in Grants or in Complaints.
  auto refuse = [&](int status, std::string_view why) {
    std::lock_guard lk(mu_);
    grants_.push_back(g);
    return JsonError(status, why);
  };
  if (Text(doc, "client_id") != opts.client_id || Text(doc, "client_secret") != opts.client_secret) {
    return refuse(401, "invalid client");
  }
  if (grant == "password") {
    if (keys != std::vector<std::string>{"client_id", "client_secret", "grant_type", "password", "username"}) {
      return Complain("token: password grant members");
    }
    if (Text(doc, "username") != opts.username || Text(doc, "password") != opts.password) {
      return refuse(401, "invalid credentials");
    }
  } else if (grant == "refresh_token") {
    if (keys != std::vector<std::string>{"client_id", "client_secret", "grant_type", "refresh_token"}) {
      return Complain("token: refresh grant members");
    }
    const std::string rt = Text(doc, "refresh_token");
    // A refusal set for this token wins with its own status, before the token is redeemed.
    if (auto refused = tokens_.RefreshRefusal(rt)) return refuse(*refused, "refresh refused");
    if (!tokens_.RedeemRefresh(rt)) return refuse(401, "unknown refresh token");
  } else {
    return refuse(400, "unsupported grant type");
  }
  // Both grant types meet here after their checks, so only successful requests are counted.
  tokens_.CountGrant(grant);
  auto [access, refresh] = tokens_.Issue(opts.issue_refresh);
  nlohmann::ordered_json reply{{"access_token", access},
                               {"token_type", "Bearer"},
                               {"expires_in", opts.expires_in},
                               {"refresh_expires_in", opts.refresh_expires_in}};
  if (!refresh.empty()) reply["refresh_token"] = refresh;
  // Set before the entry is moved into the log; g must not be used afterwards.
  g.granted = true;
  {
    std::lock_guard lk(mu_);
    grants_.push_back(std::move(g));
  }
  return Answer::Json(200, reply.dump());
}

Answer FakeDDPeer::Orders(const RecordedRequest& r) {
  if (!BearerValid(r)) return JsonError(401, "unauthorized");
  auto query = core::ParseQuery(r.Query());
  if (!query) return Complain("orders: bad query");
  // An absent parameter reads as empty text, which atoi turns into 0. A missing offset therefore
  // starts at the first order, while a missing limit is refused below.
  auto get = [&](std::string_view key) -> std::string {
    auto it = query->find(std::string(key));
    return it == query->end() ? "" : it->second;
  };
  const int limit = std::atoi(get("limit").c_str());
  const int offset = std::atoi(get("offset").c_str());
  if (limit <= 0 || offset < 0) return Complain("orders: limit or offset");

  // Taken only now because the Complain calls above lock mu_ too. It stays held to the end, as the
  // envelope option is read under it as well.
  std::lock_guard lk(mu_);
  const int total = static_cast<int>(orders_.size());
  std::string docs = "[";
  // With 5 orders, limit 2 and offset 4 the end is min(5, 6) = 5, so one document is sent. An
  // offset past the end gives an empty array.
  for (int i = offset; i < std::min(total, offset + limit); ++i) {
    if (i > offset) docs += ",";
    docs += orders_[static_cast<std::size_t>(i)];
  }
  docs += "]";
  if (!opts_.envelope) return Answer::Json(200, docs);
  return Answer::Json(200, fmt::format(R"({{"data":{{"orders":{},"pagination":{{"currentOffset":{},"limit":{},"totalItems":{}}}}}}})",
                                       docs, offset, limit, total));
}

Answer FakeDDPeer::Status(const RecordedRequest& r) {
  if (!BearerValid(r)) return JsonError(401, "unauthorized");
  const std::string path = r.Path();
  std::string_view rest = std::string_view(path).substr(kOrdersPrefix.size());
  // For "12/status" the id is "12". A path with nothing before the slash-less "status" does not
  // match and gets 404.
  if (!rest.ends_with("/status")) return Answer::Status(404);
  rest.remove_suffix(7);
  // Tested before unescaping, so an id containing a slash is accepted when it is sent as %2F.
  if (rest.find('/') != std::string_view::npos) return Complain("status: order id holds a raw '/'");
  auto id = core::PathUnescape(rest);
  if (!id) return Complain("status: bad escape in order id");
  auto doc = nlohmann::json::parse(r.body, nullptr, false);
  if (!doc.is_object() || doc.size() != 1 || !doc.contains("status") || !doc["status"].is_string()) {
    return Complain("status: body is not {\"status\": text}");
  }
  // The requested status serves as the action name, the same key ScriptStatus uses to queue
  // answers.
  return statuses_.Take(StatusCall{*id, doc["status"].get<std::string>(), r.body});
}

void FakeDDPeer::SetExpiresIn(std::int64_t access_seconds, std::int64_t refresh_seconds) {
  std::lock_guard lk(mu_);
  opts_.expires_in = access_seconds;
  opts_.refresh_expires_in = refresh_seconds;
}

void FakeDDPeer::SetIssueRefresh(bool on) {
  std::lock_guard lk(mu_);
  opts_.issue_refresh = on;
}

void FakeDDPeer::SetPassword(std::string password) {
  std::lock_guard lk(mu_);
  opts_.password = std::move(password);
}

// Leaves no entry in Grants, and passes true even when issue_refresh is off.
std::pair<std::string, std::string> FakeDDPeer::IssueTokens() { return tokens_.Issue(true); }

std::vector<FakeDDPeer::Grant> FakeDDPeer::Grants() const {
  std::lock_guard lk(mu_);
  return grants_;
}

// Each string is pasted into the listing unparsed, so it must be complete JSON text; a bad one
// breaks the whole reply.
void FakeDDPeer::SetOrders(std::vector<std::string> documents) {
  std::lock_guard lk(mu_);
  orders_ = std::move(documents);
}

void FakeDDPeer::SetEnvelope(bool on) {
  std::lock_guard lk(mu_);
  opts_.envelope = on;
}

void FakeDDPeer::ScriptStatus(std::string_view status, std::vector<Answer> answers) {
  statuses_.Script(status, std::move(answers));
}

std::vector<FakeDDPeer::StatusCall> FakeDDPeer::StatusUpdates() const { return statuses_.Calls(); }

std::vector<std::string> FakeDDPeer::Complaints() const {
  std::lock_guard lk(mu_);
  return complaints_;
}

}  // namespace quintaro::testsupport
