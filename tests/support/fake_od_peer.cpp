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

std::vector<std::pair<std::string, std::string>> FormPairs(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (!body.empty() && start <= body.size()) {
    const auto amp = body.find('&', start);
    const std::string_view part =
        body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const auto eq = part.find('=');
    auto key = core::QueryUnescape(part.substr(0, eq));
    auto val = core::QueryUnescape(eq == std::string_view::npos ? "" : part.substr(eq + 1));
    out.emplace_back(key.value_or("?"), val.value_or("?"));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

std::optional<std::string> FormGet(const std::vector<std::pair<std::string, std::string>>& form,
                                   std::string_view key) {
  for (const auto& [k, v] : form) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// The peer's own reading of the signature rule, written apart from the client's.
std::string ExpectedSignature(std::string_view origin, const RecordedRequest& r, std::string_view secret) {
  std::string text(origin);
  text += core::PathUnescape(r.Path()).value_or("<bad path>");
  const std::string q = r.Query();
  if (!q.empty()) {
    std::vector<std::pair<std::string, std::string>> pairs = FormPairs(q);
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [k, v] : pairs) text += "&" + k + "=" + v;
  }
  const std::string body = core::TrimSpace(r.body);
  if (!body.empty() && body != "{}") text += "&" + body;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &len);
  return core::Base64Encode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

}  // namespace

FakeODPeer::FakeODPeer(const opendelivery::Spec& spec) : FakeODPeer(spec, Options{}) {}

FakeODPeer::FakeODPeer(const opendelivery::Spec& spec, Options opts) : spec_(spec), opts_(std::move(opts)) {
  Install();
}

FakeODPeer::~FakeODPeer() { http_.Stop(); }

void FakeODPeer::Install() {
  http_.Fallback([this](const RecordedRequest& r) { return Route(r); });
}

Answer FakeODPeer::Route(const RecordedRequest& r) {
  const std::string path = r.Path();
  if (r.method == "POST" && path.ends_with(spec_.OAuthPath)) {
    return WithFaults(faults_, "token", [&] { return Token(r); });
  }
  if (!path.starts_with(spec_.ResourcePath)) return Answer::Status(404);
  const std::string res = path.substr(spec_.ResourcePath.size());
  if (auto denied = CheckAccess(r)) return *denied;
  if (r.method == "GET" && res == "/events:polling") return WithFaults(faults_, "poll", [&] { return Poll(r); });
  if (r.method == "POST" && res == "/events/acknowledgment") return WithFaults(faults_, "ack", [&] { return Ack(r); });
  if (r.method == "PUT" && res == "/merchantOnboarding") {
    return WithFaults(faults_, "onboarding", [&] { return Onboarding(r); });
  }
  if (r.method == "POST" && res == "/batchDecrypt") return WithFaults(faults_, "decrypt", [&] { return Decrypt(r); });
  if (r.method == "GET" && res == "/orders") return WithFaults(faults_, "list", [&] { return List(r); });
  if (res.starts_with("/orders/")) {
    const std::string rest = res.substr(8);
    if (r.method == "GET") {
      auto id = core::PathUnescape(rest);
      return WithFaults(faults_, "fetch", [&] { return Fetch(r, id.value_or(rest)); });
    }
    if (r.method == "POST") {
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
  std::lock_guard lk(mu_);
  complaints_.push_back(std::move(what));
  return Answer::Json(status, R"({"error":"refused"})");
}

std::optional<Answer> FakeODPeer::CheckAccess(const RecordedRequest& r) {
  const std::string auth = r.Header("Authorization").value_or("");
  {
    std::lock_guard lk(mu_);
    if (!auth.starts_with("Bearer ") || !access_.contains(auth.substr(7))) {
      return Answer::Json(401, R"({"error":"invalid token"})");
    }
  }
  if (spec_.SignRequests) {
    std::string secret;
    {
      std::lock_guard lk(mu_);
      secret = opts_.client_secret;
    }
    if (r.Header("X-App-Signature").value_or("") != ExpectedSignature(URL(), r, secret)) {
      return Complain(401, "signature " + r.method + " " + r.target);
    }
  }
  return std::nullopt;
}

std::pair<std::string, std::string> FakeODPeer::IssueLocked() {
  ++issued_;
  last_access_ = fmt::format("at-{}", issued_);
  last_refresh_ = fmt::format("rt-{}", issued_);
  access_.insert(last_access_);
  refresh_.insert(last_refresh_);
  return {last_access_, last_refresh_};
}

std::pair<std::string, std::string> FakeODPeer::IssueTokens() {
  std::lock_guard lk(mu_);
  return IssueLocked();
}

Answer FakeODPeer::Token(const RecordedRequest& r) {
  const auto form = FormPairs(r.body);
  const std::string grant = FormGet(form, "grant_type").value_or("");
  std::lock_guard lk(mu_);
  Grant g{grant, form, false};
  auto refuse = [&](std::string why) {
    grants_.push_back(g);
    complaints_.push_back("token: " + why);
    return Answer::Json(400, R"({"error":"invalid_grant"})");
  };
  if (r.Header("Authorization")) return refuse("authorization header on a token request");
  if (FormGet(form, "client_id").value_or("") != opts_.client_id) return refuse("client_id");
  nlohmann::json reply;
  if (grant == "client_credentials") {
    if (FormGet(form, "client_secret").value_or("") != opts_.client_secret) return refuse("client_secret");
    if (spec_.OAuthSendEmptyScope != FormGet(form, "scope").has_value()) return refuse("scope");
    ++issued_;
    last_access_ = fmt::format("at-{}", issued_);
    access_.insert(last_access_);
    reply = {{"access_token", last_access_}, {"expires_in", opts_.expires_in}, {"token_type", "Bearer"}};
  } else if (grant == "refresh_token" || grant == "shop_level_authorization_code") {
    if (FormGet(form, "client_secret")) return refuse("client_secret on a store-level grant");
    if (grant == "refresh_token") {
      const std::string rt = FormGet(form, "refresh_token").value_or("");
      if (!refresh_.contains(rt)) return refuse("refresh_token");
      if (opts_.issue_refresh) refresh_.erase(rt);  // rotating: the old one dies
    } else if (!codes_.contains(FormGet(form, "authorization_code").value_or(""))) {
      return refuse("authorization_code");
    }
    IssueLocked();
    reply = {{"access_token", last_access_}, {"expires_in", opts_.expires_in}};
    if (opts_.issue_refresh) reply["refresh_token"] = last_refresh_;
  } else {
    return refuse("grant_type");
  }
  g.granted = true;
  grants_.push_back(std::move(g));
  return Answer::Json(200, reply.dump());
}

Answer FakeODPeer::Poll(const RecordedRequest& r) {
  std::optional<std::string> filter;
  for (const auto& [k, v] : FormPairs(r.Query())) {
    if (k == "eventType" || k == "eventType[]") filter = v;
  }
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& e : events_.Poll()) {
    if (filter && e.code != *filter) continue;
    arr.push_back({{"eventId", e.id}, {"orderId", e.order_id}, {"eventType", e.code}, {"createdAt", e.created_at}});
  }
  if (arr.empty()) return Answer::Status(204);
  return Answer::Json(200, arr.dump());
}

Answer FakeODPeer::Ack(const RecordedRequest& r) {
  auto doc = nlohmann::json::parse(r.body, nullptr, false);
  if (!doc.is_array()) return Complain(400, "ack body");
  std::vector<std::string> ids;
  for (const auto& e : doc) {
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
  std::lock_guard lk(mu_);
  actions_.push_back(ActionCall{std::string(id), std::string(action), r.body, r.Header("Content-Type").value_or("")});
  if (auto it = action_answers_.find(action); it != action_answers_.end() && !it->second.empty()) {
    Answer a = std::move(it->second.front());
    it->second.erase(it->second.begin());
    return a;
  }
  return Answer::Status(202);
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
  const int pages = list_pages_ >= 0 ? list_pages_ : (total + 49) / 50;
  nlohmann::json docs = nlohmann::json::array();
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
  std::lock_guard lk(mu_);
  opts_.client_secret = std::move(secret);
}

void FakeODPeer::SetExpiresIn(std::int64_t seconds) {
  std::lock_guard lk(mu_);
  opts_.expires_in = seconds;
}

void FakeODPeer::AcceptCode(std::string code) {
  std::lock_guard lk(mu_);
  codes_.insert(std::move(code));
}

void FakeODPeer::RevokeAccessTokens() {
  std::lock_guard lk(mu_);
  access_.clear();
}

std::vector<FakeODPeer::Grant> FakeODPeer::Grants() const {
  std::lock_guard lk(mu_);
  return grants_;
}

int FakeODPeer::GrantCount(std::string_view grant_type) const {
  std::lock_guard lk(mu_);
  return static_cast<int>(std::count_if(grants_.begin(), grants_.end(),
                                        [&](const Grant& g) { return g.granted && g.grant_type == grant_type; }));
}

std::string FakeODPeer::LastAccessToken() const {
  std::lock_guard lk(mu_);
  return last_access_;
}

std::string FakeODPeer::LastRefreshToken() const {
  std::lock_guard lk(mu_);
  return last_refresh_;
}

std::string FakeODPeer::AddOrder(std::string_view order_id, std::string document) {
  docs_.Put(order_id, std::move(document));
  return PushEvent(order_id, "CREATED");
}

std::string FakeODPeer::PushEvent(std::string_view order_id, std::string_view type) {
  std::string id;
  {
    std::lock_guard lk(mu_);
    id = fmt::format("ev-{}", ++next_event_);
  }
  events_.Push(FakeEvent{id, std::string(order_id), std::string(type), "2026-01-02T10:00:00Z"});
  return id;
}

void FakeODPeer::ScriptAction(std::string_view action, std::vector<Answer> answers) {
  std::lock_guard lk(mu_);
  action_answers_[std::string(action)] = std::move(answers);
}

std::vector<FakeODPeer::ActionCall> FakeODPeer::Actions() const {
  std::lock_guard lk(mu_);
  return actions_;
}

std::vector<std::string> FakeODPeer::AckBodies() const {
  std::lock_guard lk(mu_);
  return ack_bodies_;
}

std::vector<std::string> FakeODPeer::OnboardingBodies() const {
  std::lock_guard lk(mu_);
  return onboarding_bodies_;
}

void FakeODPeer::SetListOrders(std::vector<std::pair<std::string, std::string>> id_status, int pages) {
  std::lock_guard lk(mu_);
  list_ = std::move(id_status);
  list_pages_ = pages;
}

void FakeODPeer::SetPlain(std::string cipher, std::string plain) {
  std::lock_guard lk(mu_);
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
