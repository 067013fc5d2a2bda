/*
 * Plays the server side of an order API for tests: handlers registered at construction turn each
 * recorded request into an Answer built from state the test has set. A client first gets tokens
 * through Login or Refresh, which share CheckClient and end in Issue, then sends the access token
 * to the list, document and action routes, which start with CheckBearer. Options, list pages and
 * complaints are guarded by mu_; tokens, documents, actions and faults are used without it. The
 * mutex is not recursive, so no code may hold it while calling Complain, CheckClient or Issue.
 */
#include "support/fake_aiqfome_peer.hpp"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/encoding.hpp"

namespace quintaro::testsupport {

namespace {

constexpr std::string_view kLoginPath = "/auth/token";
constexpr std::string_view kRefreshPath = "/auth/token/refresh";
constexpr std::string_view kOrders = "/orders";
constexpr std::string_view kCancelled = "/orders/cancelled";
constexpr std::string_view kActionPrefix = "/orders/mark-as-";

Answer JsonError(int status, std::string_view message) {
  return Answer::Json(status, nlohmann::json{{"error", message}}.dump());
}

// Reads the page number only when it is the first parameter: "page=3" gives 3, while
// "size=5&page=3" gives 1. A value that is not a number also leaves 1, because from_chars does not
// touch its output on failure. Zero and negative numbers come through, so ListPage has to check
// the range.
int PageOf(std::string_view query) {
  int page = 1;
  if (query.starts_with("page=")) {
    query.remove_prefix(5);
    std::from_chars(query.data(), query.data() + query.size(), page);
  }
  return page;
}

}  // namespace

FakeAiqFomePeer::FakeAiqFomePeer() : FakeAiqFomePeer(Options{}) {}

FakeAiqFomePeer::FakeAiqFomePeer(Options opts) : opts_(std::move(opts)) { Install(); }

FakeAiqFomePeer::~FakeAiqFomePeer() { http_.Stop(); }

// The request counter goes up outside WithFaults, so a token request that meets a scripted fault
// still counts. The handlers capture this, which is why the class must be neither copied nor
// moved.
void FakeAiqFomePeer::Install() {
  http_.On("POST", kLoginPath, [this](const RecordedRequest& r) {
    tokens_.CountRequest();
    return WithFaults(faults_, "login", [&] { return Login(r); });
  });
  http_.On("POST", kRefreshPath, [this](const RecordedRequest& r) {
    tokens_.CountRequest();
    return WithFaults(faults_, "refresh", [&] { return Refresh(r); });
  });
  // One prefix route takes both lists and single documents; Orders tells them apart and picks the
  // fault name.
  http_.OnPrefix("GET", kOrders, [this](const RecordedRequest& r) { return Orders(r); });
  http_.OnPrefix("POST", kActionPrefix, [this](const RecordedRequest& r) {
    return WithFaults(faults_, "action", [&] { return Action(r); });
  });
}

// Records the reason as well as answering 400, so a test can find a malformed request even if the
// client swallows the error. It locks mu_ itself.
Answer FakeAiqFomePeer::Complain(std::string what) {
  std::lock_guard lk(mu_);
  complaints_.push_back(what);
  return JsonError(400, what);
}

std::optional<Answer> FakeAiqFomePeer::CheckClient(const RecordedRequest& r) {
  std::string want;
  {
    std::lock_guard lk(mu_);
    want = "Basic " + core::Base64Encode(opts_.client_id + ":" + opts_.client_secret);
  }
  // Wrong credentials are a case tests may provoke on purpose, so they give a plain 401; missing
  // user agents are a client mistake and go to the complaints.
  if (r.headers.Value("authorization") != want) return JsonError(401, "invalid client");
  if (r.headers.Value("user-agent").empty() || r.headers.Value("aiq-user-agent").empty()) {
    return Complain("token: missing user agents");
  }
  return std::nullopt;
}

Answer FakeAiqFomePeer::Login(const RecordedRequest& r) {
  if (auto denied = CheckClient(r)) return *denied;
  if (r.headers.Value("content-type") != "application/json") return Complain("login: content type is not JSON");
  const auto doc = nlohmann::ordered_json::parse(r.body, nullptr, false);
  // The ordered document keeps the members as sent, so begin() is the first one in the body and
  // "username" must lead. The order of the tests matters: a failed parse is not an object, the
  // size test keeps begin() off an empty object, and contains() comes before operator[], which
  // must not be used on a const document for an absent key.
  if (!doc.is_object() || doc.size() != 2 || doc.begin().key() != "username" || !doc["username"].is_string() ||
      !doc.contains("password") || !doc["password"].is_string()) {
    return Complain("login: body is not {\"username\":..,\"password\":..}");
  }
  {
    // The lock ends with this block because Issue takes mu_ again.
    std::lock_guard lk(mu_);
    if (doc["username"] != opts_.username || doc["password"] != opts_.password) {
      return JsonError(401, "invalid user");
    }
  }
  return Issue("login");
}

Answer FakeAiqFomePeer::Refresh(const RecordedRequest& r) {
  if (auto denied = CheckClient(r)) return *denied;
  if (!r.body.empty()) return Complain("refresh: has a body");
  const std::string rt = r.headers.Value("refreshtoken");
  // The refresh token travels in a header, not in the body. A refusal set for it is answered with
  // its own status before the token is redeemed.
  if (auto refused = tokens_.RefreshRefusal(rt)) return JsonError(*refused, "refresh refused");
  if (!tokens_.RedeemRefresh(rt)) return JsonError(401, "unknown refresh token");
  return Issue("refresh");
}

// Reached only after the checks of the grant have passed, so refused requests never raise the
// grant count. The options are copied under the lock, and the whole reply is built from that one
// copy even if a setter runs meanwhile.
Answer FakeAiqFomePeer::Issue(std::string_view grant) {
  Options opts;
  {
    std::lock_guard lk(mu_);
    opts = opts_;
  }
  tokens_.CountGrant(grant);
  auto [access, refresh] = tokens_.Issue(opts.issue_refresh);
  nlohmann::ordered_json data{{"access_token", access},
                              {"expires_in", opts.expires_in},
                              {"refresh_expires_in", opts.refresh_expires_in}};
  // With no new refresh token the member is left out instead of being sent empty.
  if (!refresh.empty()) data["refresh_token"] = refresh;
  return Answer::Json(200, nlohmann::ordered_json{{"data", data}}.dump());
}

std::optional<Answer> FakeAiqFomePeer::CheckBearer(const RecordedRequest& r) {
  const std::string auth = r.headers.Value("authorization");
  const std::string_view scheme = "Bearer ";
  if (auth.starts_with(scheme) && tokens_.AccessValid(std::string_view(auth).substr(scheme.size()))) return std::nullopt;
  return JsonError(401, "unauthorized");
}

Answer FakeAiqFomePeer::Orders(const RecordedRequest& r) {
  const std::string path = r.Path();
  // The exact paths must be tested first, or "/orders/cancelled" would be fetched as an order with
  // the id "cancelled".
  if (path == kOrders) return WithFaults(faults_, "unread", [&] { return ListPage(r, false); });
  if (path == kCancelled) return WithFaults(faults_, "cancelled", [&] { return ListPage(r, true); });
  return WithFaults(faults_, "fetch", [&] { return Fetch(r); });
}

Answer FakeAiqFomePeer::ListPage(const RecordedRequest& r, bool cancelled) {
  if (auto denied = CheckBearer(r)) return *denied;
  const int page = PageOf(r.Query());
  std::vector<std::vector<Entry>> pages;
  {
    std::lock_guard lk(mu_);
    pages = cancelled ? cancelled_ : unread_;
  }
  // No pages at all gives 204, but one page without entries is still a page and gives 200 with an
  // empty data array.
  if (pages.empty()) return Answer::Status(204);
  std::string data = "[";
  // Pages count from 1. The sign is tested before the cast, since a negative number would turn
  // into a huge index. A page past the end gives empty data and a null next link.
  if (page >= 1 && static_cast<std::size_t>(page) <= pages.size()) {
    for (const Entry& e : pages[static_cast<std::size_t>(page - 1)]) {
      if (data.size() > 1) data += ",";
      // order_id goes in unquoted because it already is JSON text, either 101 or "101" with its
      // quotes.
      data += "{\"order_id\":" + e.order_id + ",\"is_read\":" + (e.is_read ? "true" : "false") +
              ",\"is_cancelled\":" + (e.is_cancelled ? "true" : "false") + "}";
    }
  }
  data += "]";
  const bool more = page >= 1 && static_cast<std::size_t>(page) < pages.size();
  // The quotes belong to the link text because null must stand without them. With three unread
  // pages, page 1 links to "/orders?page=2" and page 3 gives null.
  const std::string next = more ? fmt::format("\"{}?page={}\"", cancelled ? kCancelled : kOrders, page + 1) : "null";
  return Answer::Json(200, fmt::format(R"({{"data":{},"links":{{"next":{}}}}})", data, next));
}

Answer FakeAiqFomePeer::Fetch(const RecordedRequest& r) {
  if (auto denied = CheckBearer(r)) return *denied;
  const std::string path = r.Path();
  if (!path.starts_with(std::string(kOrders) + "/")) return JsonError(404, "no route");
  const std::string_view segment = std::string_view(path).substr(kOrders.size() + 1);
  // The slash test runs on the still escaped text: "a%2Fb" passes and becomes the id "a/b", while
  // a raw "a/b" is refused.
  if (segment.find('/') != std::string_view::npos) return Complain("fetch: order id is not one path segment");
  auto id = core::PathUnescape(segment);
  if (!id) return Complain("fetch: bad escape in order id");
  auto doc = docs_.Fetch(*id);
  if (!doc) return JsonError(404, "order not found");
  return Answer::Json(200, std::move(*doc));
}

Answer FakeAiqFomePeer::Action(const RecordedRequest& r) {
  if (auto denied = CheckBearer(r)) return *denied;
  if (r.headers.Value("content-type") != "application/json") return Complain("action: content type is not JSON");
  const auto doc = nlohmann::json::parse(r.body, nullptr, false);
  if (!doc.is_object() || doc.size() != 1 || !doc.contains("order_id") ||
      !(doc["order_id"].is_number_integer() || doc["order_id"].is_string())) {
    return Complain("action: body is not {\"order_id\":..}");
  }
  // The route matched on this prefix, so the cut is within range: "/orders/mark-as-read" leaves
  // "read", the name ScriptAction uses.
  const std::string action = r.Path().substr(kActionPrefix.size());
  // dump() keeps the JSON type visible in the recorded call: the number 101 stays 101, and the
  // string keeps its quotes.
  return actions_.Take(ActionCall{doc["order_id"].dump(), action, r.body});
}

void FakeAiqFomePeer::SetExpiresIn(std::int64_t seconds, std::int64_t refresh_seconds) {
  std::lock_guard lk(mu_);
  opts_.expires_in = seconds;
  opts_.refresh_expires_in = refresh_seconds;
}

void FakeAiqFomePeer::SetIssueRefresh(bool on) {
  std::lock_guard lk(mu_);
  opts_.issue_refresh = on;
}

void FakeAiqFomePeer::SetStoreUser(std::string username, std::string password) {
  std::lock_guard lk(mu_);
  opts_.username = std::move(username);
  opts_.password = std::move(password);
}

// Passes true whatever issue_refresh says, and leaves the grant count alone because no grant was
// requested.
std::pair<std::string, std::string> FakeAiqFomePeer::IssueTokens() { return tokens_.Issue(true); }

void FakeAiqFomePeer::RevokeAccessTokens() { tokens_.RevokeAccess(); }

int FakeAiqFomePeer::Grants(std::string_view grant) const { return tokens_.Grants(grant); }

int FakeAiqFomePeer::TokenRequests() const { return tokens_.Requests(); }

std::string FakeAiqFomePeer::LastAccessToken() const { return tokens_.LastAccess(); }

void FakeAiqFomePeer::SetUnreadPages(std::vector<std::vector<Entry>> pages) {
  std::lock_guard lk(mu_);
  unread_ = std::move(pages);
}

void FakeAiqFomePeer::SetCancelledPages(std::vector<std::vector<Entry>> pages) {
  std::lock_guard lk(mu_);
  cancelled_ = std::move(pages);
}

void FakeAiqFomePeer::AddOrder(std::string_view order_id, std::string document) {
  // The document is stored before the entry is listed, so a client polling at the same time cannot
  // see an order it is unable to fetch.
  docs_.Put(order_id, std::move(document));
  std::lock_guard lk(mu_);
  // back() needs at least one page, so the first order creates it.
  if (unread_.empty()) unread_.emplace_back();
  // The id is listed as a JSON string: 101 appears as "101" with quotes. Use SetUnreadPages to
  // list numeric ids.
  unread_.back().push_back(Entry{nlohmann::json(std::string(order_id)).dump()});
}

void FakeAiqFomePeer::ScriptAction(std::string_view action, std::vector<Answer> answers) {
  actions_.Script(action, std::move(answers));
}

std::vector<FakeAiqFomePeer::ActionCall> FakeAiqFomePeer::Actions() const { return actions_.Calls(); }

std::vector<std::string> FakeAiqFomePeer::Complaints() const {
  std::lock_guard lk(mu_);
  return complaints_;
}

}  // namespace quintaro::testsupport
