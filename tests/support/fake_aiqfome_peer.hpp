#pragma once
// A scripted aiqfome partner API on 127.0.0.1: the login and refresh grants (Basic credentials of
// the application, the store's user name and password), the paged unread and cancelled lists,
// order documents and the three order actions, each route with scripted faults. Built on
// FakeHttpPeer (which records every request) and the dialect-free parts of fake_marketplace.hpp.
//
//   FakeAiqFomePeer peer;                  // application "cid"/"secret", store user "loja"/"senha"
//   cfg.BaseURL = peer.URL();
//   peer.AddOrder("101", R"({"data":{"id":101,...}})");  // document + an unread entry
//   peer.faults().Set("fetch", Fault::Status(500, 1));
//
// API routes need "Authorization: Bearer <a token this peer issued and has not revoked>" and
// answer 401 otherwise. Route names for faults: "login", "refresh", "unread", "cancelled",
// "fetch", "action".
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http_peer.hpp"
#include "support/fake_marketplace.hpp"

namespace quintaro::testsupport {

class FakeAiqFomePeer {
 public:
  struct Options {
    std::string client_id = "cid";
    std::string client_secret = "secret";
    std::string username = "loja";
    std::string password = "senha";
    std::int64_t expires_in = 3600;
    std::int64_t refresh_expires_in = 86400;
    bool issue_refresh = true;  // grant replies carry a new refresh token
  };
  // One entry of a list page; `order_id` is its JSON text (a number or a quoted string).
  struct Entry {
    std::string order_id;
    bool is_read = false;
    bool is_cancelled = false;
  };
  using ActionCall = FakeActions::Call;  // order_id: the "order_id" member's JSON text

  FakeAiqFomePeer();
  explicit FakeAiqFomePeer(Options opts);
  ~FakeAiqFomePeer();
  FakeAiqFomePeer(const FakeAiqFomePeer&) = delete;
  FakeAiqFomePeer& operator=(const FakeAiqFomePeer&) = delete;

  std::string URL() const { return http_.URL(); }
  FakeHttpPeer& http() { return http_; }
  FakeDocuments& documents() { return docs_; }
  FaultRules& faults() { return faults_; }
  FakeTokens& tokens() { return tokens_; }

  // ---- tokens ---------------------------------------------------------------------------------
  void SetExpiresIn(std::int64_t seconds, std::int64_t refresh_seconds);
  void SetIssueRefresh(bool on);
  // The store user the login grant accepts from now on.
  void SetStoreUser(std::string username, std::string password);
  // Issues an access token with its refresh token without a request, as if granted earlier.
  std::pair<std::string, std::string> IssueTokens();
  void RevokeAccessTokens();
  // Grants answered with a token: "login" or "refresh".
  int Grants(std::string_view grant) const;
  int TokenRequests() const;
  std::string LastAccessToken() const;

  // ---- lists and documents ------------------------------------------------------------------
  // The unread (or cancelled) list as pages; a list without entries answers 204.
  void SetUnreadPages(std::vector<std::vector<Entry>> pages);
  void SetCancelledPages(std::vector<std::vector<Entry>> pages);
  // Stores the document and appends an unread entry for it on the last page.
  void AddOrder(std::string_view order_id, std::string document);

  // ---- actions --------------------------------------------------------------------------------
  // Answers of one action ("read", "ready", "delivered") used up in order, then 200.
  void ScriptAction(std::string_view action, std::vector<Answer> answers);
  std::vector<ActionCall> Actions() const;

  // Requests refused by a header or body check (what was wrong), for tests to assert empty.
  std::vector<std::string> Complaints() const;

 private:
  void Install();
  Answer Login(const RecordedRequest& r);
  Answer Refresh(const RecordedRequest& r);
  Answer Issue(std::string_view grant);
  Answer Orders(const RecordedRequest& r);
  Answer ListPage(const RecordedRequest& r, bool cancelled);
  Answer Fetch(const RecordedRequest& r);
  Answer Action(const RecordedRequest& r);
  std::optional<Answer> CheckClient(const RecordedRequest& r);
  std::optional<Answer> CheckBearer(const RecordedRequest& r);
  Answer Complain(std::string what);

  FakeDocuments docs_;
  FaultRules faults_;
  FakeTokens tokens_;
  FakeActions actions_{Answer::Json(200, R"({"success":true})")};

  mutable std::mutex mu_;
  Options opts_;
  std::vector<std::vector<Entry>> unread_;
  std::vector<std::vector<Entry>> cancelled_;
  std::vector<std::string> complaints_;

  FakeHttpPeer http_;  // last: stopped (its threads joined) before the state above goes
};

}  // namespace quintaro::testsupport
