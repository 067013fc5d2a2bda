#pragma once
// A scripted Open Delivery platform on 127.0.0.1, laid out by a platform row: its token path
// (client-credentials grants, store-level codes and rotating refresh tokens), event poll with
// its filters, acknowledgement, order documents, actions, store onboarding, the order list and
// batch decryption. Built on FakeHttpPeer (which records every request) and the dialect-free
// parts of support/fake_marketplace.hpp (tokens, actions, events, documents, faults).
//
//   FakeODPeer peer(opendelivery::SpecKeeta());    // client id "cid", secret "secret"
//   creds.BaseURL = peer.BaseURL();                // or peer.URL(): the row's base path is optional
//   peer.AddOrder("o1", R"({"id":"o1"})");          // document + a CREATED event
//   peer.faults().Set("poll", Fault::Status(500, 1));
//
// API routes need "Authorization: Bearer <a token this peer issued and has not revoked>" and
// answer 401 otherwise; on a signing row a request whose "X-App-Signature" differs from the
// peer's own computation is answered 401 too. Fault routes: "token", "poll", "fetch", "ack",
// "action", "onboarding", "list", "decrypt".
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/opendelivery/spec.hpp"
#include "support/fake_http_peer.hpp"
#include "support/fake_marketplace.hpp"

namespace quintaro::testsupport {

class FakeODPeer {
 public:
  struct Options {
    std::string client_id = "cid";
    std::string client_secret = "secret";
    std::int64_t expires_in = 3600;
    bool issue_refresh = true;  // store-level grants answer a new refresh token (the old one dies)
  };
  struct Grant {
    std::string grant_type;
    std::vector<std::pair<std::string, std::string>> form;  // as sent
    bool granted = false;
  };
  using ActionCall = FakeActions::Call;  // order id (decoded), action, body, content type

  explicit FakeODPeer(const opendelivery::Spec& spec);
  FakeODPeer(const opendelivery::Spec& spec, Options opts);
  ~FakeODPeer();
  FakeODPeer(const FakeODPeer&) = delete;
  FakeODPeer& operator=(const FakeODPeer&) = delete;

  std::string URL() const { return http_.URL(); }
  // URL() followed by the path of the row's default base address ("/v4/opendelivery" for 99Food).
  std::string BaseURL() const;
  FakeHttpPeer& http() { return http_; }
  FakeEventQueue& events() { return events_; }
  FakeDocuments& documents() { return docs_; }
  FaultRules& faults() { return faults_; }
  FakeTokens& tokens() { return tokens_; }
  FakeActions& actions() { return actions_; }

  // ---- tokens -----------------------------------------------------------------------------------
  void SetSecret(std::string secret);
  void SetExpiresIn(std::int64_t seconds);
  // Store-level authorisation codes the peer accepts (each any number of times).
  void AcceptCode(std::string code);
  // Issues a store session without a request: (access, refresh).
  std::pair<std::string, std::string> IssueTokens();
  void RevokeAccessTokens();
  std::vector<Grant> Grants() const;
  int GrantCount(std::string_view grant_type) const;  // granted only
  std::string LastAccessToken() const;
  std::string LastRefreshToken() const;

  // ---- orders -----------------------------------------------------------------------------------
  // Stores the document and queues a CREATED event; returns the event id.
  std::string AddOrder(std::string_view order_id, std::string document);
  std::string PushEvent(std::string_view order_id, std::string_view type);
  void ScriptAction(std::string_view action, std::vector<Answer> answers);
  std::vector<ActionCall> Actions() const;
  std::vector<std::string> AckBodies() const;
  std::vector<std::string> OnboardingBodies() const;

  // ---- order list and decryption ------------------------------------------------------------------
  // The orders the list shows, 50 a page; `pages` overrides the reported page count (<0: computed).
  void SetListOrders(std::vector<std::pair<std::string, std::string>> id_status, int pages = -1);
  // Plain texts the decryption endpoint knows; any other value is answered with errorCode 1.
  void SetPlain(std::string cipher, std::string plain);
  // The cipherTexts of every batch asked, in order.
  std::vector<std::vector<std::string>> DecryptBatches() const;

  // What the peer refused by its own checks (bad bearer, bad signature, bad form).
  std::vector<std::string> Complaints() const;

 private:
  void Install();
  Answer Route(const RecordedRequest& r);
  Answer Token(const RecordedRequest& r);
  Answer Poll(const RecordedRequest& r);
  Answer Ack(const RecordedRequest& r);
  Answer Fetch(const RecordedRequest& r, std::string_view id);
  Answer Action(const RecordedRequest& r, std::string_view id, std::string_view action);
  Answer Onboarding(const RecordedRequest& r);
  Answer List(const RecordedRequest& r);
  Answer Decrypt(const RecordedRequest& r);
  std::optional<Answer> CheckAccess(const RecordedRequest& r);
  Answer Complain(int status, std::string what);
  // The request's path without the row's base path, when it starts with it.
  std::string ResourceOf(const RecordedRequest& r) const;

  opendelivery::Spec spec_;
  std::string base_path_;
  FakeEventQueue events_;
  FakeDocuments docs_;
  FaultRules faults_;
  FakeTokens tokens_;
  FakeActions actions_;

  mutable std::mutex mu_;
  Options opts_;
  std::vector<Grant> grants_;
  int next_event_ = 0;
  std::vector<std::string> ack_bodies_;
  std::vector<std::string> onboarding_bodies_;
  std::vector<std::pair<std::string, std::string>> list_;
  int list_pages_ = -1;
  std::map<std::string, std::string> plain_;
  std::vector<std::vector<std::string>> batches_;
  std::vector<std::string> complaints_;

  FakeHttpPeer http_;  // last: stopped before the state above goes
};

}  // namespace quintaro::testsupport
