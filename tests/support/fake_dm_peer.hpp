#pragma once
// A scripted Delivery Much on 127.0.0.1: the authorisation server (password and refresh grants
// with JSON bodies) and the API (order list, order actions, company switches) on two listeners of
// their own, as the platform has them. Access tokens are JSON Web Tokens whose claims carry the
// store's company ids under the configured key; the API honours every access token it issued
// until revoked. Built on FakeHttpPeer (which records every request) and the dialect-free parts of
// support/fake_marketplace.hpp.
//
//   FakeDMPeer peer;                                   // login "loja"/"senha", app "cid"/"secret"
//   cfg.BaseURL = peer.APIURL(); cfg.AuthURL = peer.AuthURL(); cfg.ClaimsKey = FakeDMPeer::kClaimsKey;
//   peer.SetOrders(R"({"docs":[{"id":"o1"}]})");
//   peer.faults().Set("token", Fault::Status(429, 1, R"({"error":"too_many_attempts"})"));
//
// Fault routes: "token", "orders", "action", "company". Order and company actions answer 204
// unless scripted.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_peer.hpp"
#include "support/fake_marketplace.hpp"

namespace quintaro::testsupport {

class FakeDMPeer {
 public:
  static constexpr std::string_view kClaimsKey = "https://web.deliverymuch.test/user_claims";

  struct Options {
    std::string client_id = "cid";
    std::string client_secret = "secret";
    std::string username = "loja";
    std::string password = "senha";
    std::int64_t expires_in = 3600;
    bool issue_refresh = true;  // grants answer a refresh token (the one redeemed stays good)
    std::vector<std::string> companies = {"c1"};
  };
  struct Grant {
    std::string grant_type;
    nlohmann::json body;  // as sent
    bool granted = false;
  };

  FakeDMPeer();
  explicit FakeDMPeer(Options opts);
  ~FakeDMPeer();
  FakeDMPeer(const FakeDMPeer&) = delete;
  FakeDMPeer& operator=(const FakeDMPeer&) = delete;

  std::string APIURL() const { return api_.URL(); }
  std::string AuthURL() const { return auth_.URL(); }
  FakeHttpPeer& api() { return api_; }
  FakeHttpPeer& auth() { return auth_; }
  FaultRules& faults() { return faults_; }
  FakeActions& orderActions() { return order_actions_; }
  FakeActions& companyActions() { return company_actions_; }

  // ---- tokens -----------------------------------------------------------------------------------
  // `token` is honoured by the API from now on (any text); returned as given.
  std::string Honour(std::string token);
  // A token the API honours, whose payload is `claims`.
  std::string MintRaw(const nlohmann::json& claims);
  // The same with the given companies under the claims key.
  std::string Mint(const std::vector<std::string>& companies);
  void SetUsername(std::string username);
  void SetPassword(std::string password);
  void SetCompanies(std::vector<std::string> companies);
  void SetExpiresIn(std::int64_t seconds);
  void SetIssueRefresh(bool on);
  // Refresh grants with this token answer `status` (and a small JSON body).
  void RefuseRefresh(std::string refresh, int status);
  void RevokeAccessTokens();
  std::vector<Grant> Grants() const;
  int GrantCount(std::string_view grant_type) const;  // granted only
  int TokenRequests() const;
  std::string LastAccessToken() const;
  std::string LastRefreshToken() const;

  // ---- API --------------------------------------------------------------------------------------
  // The body GET /orders answers (200); {"docs":[]} at first.
  void SetOrders(std::string body);
  // The query of every order-list request, in order.
  std::vector<std::string> OrderQueries() const;

  // What the peer refused by its own checks (bad bearer, bad body).
  std::vector<std::string> Complaints() const;

 private:
  Answer Token(const RecordedRequest& r);
  Answer API(const RecordedRequest& r);
  Answer Complain(int status, std::string what);
  std::string IssueLocked(const std::vector<std::string>& companies);

  Options opts_;
  FaultRules faults_;
  FakeActions order_actions_{Answer::Status(204)};
  FakeActions company_actions_{Answer::Status(204)};

  mutable std::mutex mu_;
  std::set<std::string, std::less<>> access_;
  std::set<std::string, std::less<>> refresh_;
  std::vector<std::pair<std::string, int>> refused_refresh_;
  std::vector<Grant> grants_;
  int token_requests_ = 0;
  int issued_ = 0;
  std::string last_access_, last_refresh_;
  std::string orders_ = R"({"docs":[]})";
  std::vector<std::string> order_queries_;
  std::vector<std::string> complaints_;

  FakeHttpPeer auth_;  // last: stopped before the state above goes
  FakeHttpPeer api_;
};

}  // namespace quintaro::testsupport
