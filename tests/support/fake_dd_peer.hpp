#pragma once
// A scripted Delivery Direto admin API on 127.0.0.1: the token route with its password and
// refresh grants, the paged order listing (the "data" envelope or a bare array) and the order
// status updates, each route with scripted faults. Built on FakeHttpPeer (which records every
// request) and the dialect-free parts of support/fake_marketplace.hpp.
//
//   FakeDDPeer peer;                             // client "cid"/"secret", login "loja"/"senha"
//   cfg.BaseURL = peer.URL();
//   peer.SetOrders({R"({"id":1})", R"({"id":2})"});
//   peer.faults().Set("orders", Fault::Status(500, 1));
//   ... run the client ...
//   EXPECT_EQ(peer.StatusUpdates().size(), 1u);
//
// The listing and the status route need "Authorization: Bearer <a token this peer issued and has
// not revoked>" and answer 401 otherwise. Route names for faults: "token", "orders", "status".
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http_peer.hpp"
#include "support/fake_marketplace.hpp"

namespace quintaro::testsupport {

class FakeDDPeer {
 public:
  struct Options {
    std::string client_id = "cid";
    std::string client_secret = "secret";
    std::string username = "loja";
    std::string password = "senha";
    std::int64_t expires_in = 3600;
    std::int64_t refresh_expires_in = 86400;
    bool issue_refresh = true;  // token replies carry a new refresh token
    bool envelope = true;       // the listing answers {"data":{"orders":[...],"pagination":{...}}}, else a bare array
  };
  struct Grant {
    std::string grant_type;
    std::string body;  // as sent
    bool granted = false;
  };
  using StatusCall = FakeActions::Call;  // action: the status asked for

  FakeDDPeer();
  explicit FakeDDPeer(Options opts);
  ~FakeDDPeer();
  FakeDDPeer(const FakeDDPeer&) = delete;
  FakeDDPeer& operator=(const FakeDDPeer&) = delete;

  std::string URL() const { return http_.URL(); }
  FakeHttpPeer& http() { return http_; }
  FaultRules& faults() { return faults_; }
  FakeTokens& tokens() { return tokens_; }

  // ---- tokens -----------------------------------------------------------------------------------
  void SetExpiresIn(std::int64_t access_seconds, std::int64_t refresh_seconds);
  void SetIssueRefresh(bool on);
  void SetPassword(std::string password);
  // Issues an access token (with its refresh token) without a request, as if granted earlier.
  std::pair<std::string, std::string> IssueTokens();
  std::vector<Grant> Grants() const;

  // ---- orders -----------------------------------------------------------------------------------
  // The documents the listing pages through, oldest first.
  void SetOrders(std::vector<std::string> documents);
  void SetEnvelope(bool on);
  // Answers of one status ("APPROVED", ...) used up in order, then 200.
  void ScriptStatus(std::string_view status, std::vector<Answer> answers);
  std::vector<StatusCall> StatusUpdates() const;

  // Requests refused by a form or body check (what was wrong), for tests to assert empty.
  std::vector<std::string> Complaints() const;

 private:
  void Install();
  Answer Token(const RecordedRequest& r);
  Answer Orders(const RecordedRequest& r);
  Answer Status(const RecordedRequest& r);
  bool BearerValid(const RecordedRequest& r) const;
  Answer Complain(std::string what);

  FaultRules faults_;
  FakeTokens tokens_;
  FakeActions statuses_{Answer::Json(200, R"({"success":true})")};

  mutable std::mutex mu_;
  Options opts_;
  std::vector<std::string> orders_;
  std::vector<Grant> grants_;
  std::vector<std::string> complaints_;

  FakeHttpPeer http_;  // last: stopped (its threads joined) before the state above goes
};

}  // namespace quintaro::testsupport
