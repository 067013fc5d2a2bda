#pragma once
// A scripted iFood merchant API on 127.0.0.1: token and user-code endpoints, the event poll with
// iFood's redelivery rule, order documents, acknowledgements and the order actions, each route
// with scripted faults. Built on FakeHttpPeer (which records every request) and the dialect-free
// parts of support/fake_marketplace.hpp.
//
//   FakeIFoodPeer peer;                       // client id "cid", secret "secret"
//   cfg.BaseURL = peer.URL();
//   peer.AddOrder("o1", R"({"id":"o1",...})");  // document + a PLACED event
//   peer.faults().Set("fetch", Fault::Status(500, 1));
//   ... run the client ...
//   EXPECT_EQ(peer.events().AckedCount(), 1u);
//
// API routes need "Authorization: bearer <a token this peer issued and has not revoked>" (any
// letter case of the scheme) and answer 401 otherwise. Route names for faults: "token",
// "usercode", "poll", "fetch", "ack", "action".
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http_peer.hpp"
#include "support/fake_marketplace.hpp"

namespace quintaro::testsupport {

class FakeIFoodPeer {
 public:
  struct Options {
    std::string client_id = "cid";
    std::string client_secret = "secret";
    std::int64_t expires_in = 21600;
    bool issue_refresh = true;  // token replies carry a new refresh token
  };
  struct UserCode {
    std::string user_code = "ABCD-EFGH";
    std::string verifier = "verifier-1";
    std::string url = "https://portal.example/link";
    std::string url_complete = "https://portal.example/link?c=ABCD-EFGH";
    std::int64_t expires_in = 600;
  };
  using ActionCall = FakeActions::Call;

  FakeIFoodPeer();
  explicit FakeIFoodPeer(Options opts);
  ~FakeIFoodPeer();
  FakeIFoodPeer(const FakeIFoodPeer&) = delete;
  FakeIFoodPeer& operator=(const FakeIFoodPeer&) = delete;

  std::string URL() const { return http_.URL(); }
  FakeHttpPeer& http() { return http_; }
  FakeEventQueue& events() { return events_; }
  FakeDocuments& documents() { return docs_; }
  FaultRules& faults() { return faults_; }
  FakeTokens& tokens() { return tokens_; }

  // ---- tokens ---------------------------------------------------------------------------------
  void SetExpiresIn(std::int64_t seconds);
  void SetIssueRefresh(bool on);
  // Issues an access token (with its refresh token) without a request, as if granted earlier.
  std::pair<std::string, std::string> IssueTokens();
  // Every access token issued so far is refused from now on (refresh tokens still work).
  void RevokeAccessTokens();
  // Code grants with this code, or refresh grants with this refresh token, answer `status`.
  void RefuseCode(std::string_view code, int status);
  void RefuseRefresh(std::string_view refresh_token, int status);
  // Grants answered with a token, by grant type ("authorization_code", "refresh_token").
  int Grants(std::string_view grant_type) const;
  // Token requests of any outcome.
  int TokenRequests() const;
  std::string LastAccessToken() const;
  std::string LastRefreshToken() const;
  // The authorisation codes exchanged successfully, in order.
  std::vector<std::string> ExchangedCodes() const;

  // ---- store link -----------------------------------------------------------------------------
  void SetUserCode(UserCode reply);

  // ---- orders ---------------------------------------------------------------------------------
  // Stores the document and queues a PLACED event for it; returns the event id.
  std::string AddOrder(std::string_view order_id, std::string document);
  // Queues an event with a fresh id ("ev-N"); returns the id.
  std::string PushEvent(std::string_view order_id, std::string_view full_code);
  // Answers of one action ("confirm", ...) used up in order, then 202.
  void ScriptAction(std::string_view action, std::vector<Answer> answers);
  std::vector<ActionCall> Actions() const;
  // Called on the serving thread as each poll answer carrying events is handed over.
  void OnPollAnswer(std::function<void(const std::vector<FakeEvent>&)> hook);

  // Requests refused by a form or body check (what was wrong), for tests to assert empty.
  std::vector<std::string> Complaints() const;

 private:
  void Install();
  Answer Token(const RecordedRequest& r);
  Answer UserCodeAnswer(const RecordedRequest& r);
  Answer Poll(const RecordedRequest& r);
  Answer Ack(const RecordedRequest& r);
  Answer Fetch(const RecordedRequest& r);
  Answer Action(const RecordedRequest& r);
  std::optional<Answer> CheckBearer(const RecordedRequest& r);
  Answer Complain(std::string what);

  Options opts_;
  FakeEventQueue events_;
  FakeDocuments docs_;
  FaultRules faults_;
  FakeTokens tokens_;
  FakeActions actions_;

  mutable std::mutex mu_;
  int next_event_ = 0;
  UserCode user_code_;
  std::vector<std::string> complaints_;
  std::function<void(const std::vector<FakeEvent>&)> poll_hook_;

  FakeHttpPeer http_;  // last: stopped (its threads joined) before the state above goes
};

}  // namespace quintaro::testsupport
