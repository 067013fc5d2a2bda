#pragma once
// A scripted Anota AI partner gateway on 127.0.0.1: the OAuth token route (client-credentials grant
// with a form body) and the partner API (pending-order list, order documents with their check
// codes, the accept, ready and finalize actions) on one listener, as the platform has them. The
// API honours every application token the route issued until revoked, and only for the store's
// page id. Built on FakeHttpPeer (which records every request) and the dialect-free parts of
// support/fake_marketplace.hpp.
//
//   FakeAAPeer peer;                                  // app "cid"/"secret", page id "7"
//   cfg.GatewayURL = peer.URL(); cfg.Token = FakeAAPeer::StoreToken("7");
//   peer.PutOrder("o1", 2);                           // {"info":{"_id":"o1","check":2}}
//   peer.gateway().Queue("POST", FakeAAPeer::kTokenTarget, {Answer::Status(503).WithHeader("Retry-After", "120")});
//   peer.orderActions().Script("accept", {Answer::Json(409, R"({"message":"já aceito"})")});
//
// Fault routes: "token", "list", "get", "action". Actions answer {"success":true} unless scripted.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_peer.hpp"
#include "support/fake_marketplace.hpp"

namespace quintaro::testsupport {

class FakeAAPeer {
 public:
  static constexpr std::string_view kTokenTarget = "/integ/integ-oauth-api/oauth-client/token";
  static constexpr std::string_view kAPIPrefix = "/api-old/partnerauth/v2";

  struct Options {
    std::string client_id = "cid";
    std::string client_secret = "secret";
    std::string page_id = "7";
    std::optional<std::int64_t> expires_in = 3600;  // none: the reply leaves "expiresIn" out
  };

  FakeAAPeer();
  explicit FakeAAPeer(Options opts);
  ~FakeAAPeer();
  FakeAAPeer(const FakeAAPeer&) = delete;
  FakeAAPeer& operator=(const FakeAAPeer&) = delete;

  // "http://127.0.0.1:PORT", the gateway address.
  std::string URL() const { return gateway_.URL(); }
  FakeHttpPeer& gateway() { return gateway_; }
  FaultRules& faults() { return faults_; }
  FakeActions& orderActions() { return actions_; }
  FakeDocuments& documents() { return documents_; }

  // A store token (a JSON Web Token signed by nobody) whose claims are `claims`.
  static std::string StoreTokenWithClaims(const nlohmann::json& claims);
  // The same with {"idpage": page_id}.
  static std::string StoreToken(std::string_view page_id);

  // ---- tokens -----------------------------------------------------------------------------------
  // `token` is honoured by the API from now on; returned as given.
  std::string Honour(std::string token);
  void RevokeTokens();
  void SetExpiresIn(std::optional<std::int64_t> seconds);
  // Requests that reached the token route, answered or not.
  int TokenRequests() const;
  // Tokens the route issued.
  int Issued() const;
  std::string LastToken() const;

  // ---- API --------------------------------------------------------------------------------------
  // The body GET /ping/list answers (200); {"info":{"docs":[]}} at first.
  void SetList(std::string body);
  // {"info":{"_id":id,"check":check}} as the order's document.
  void PutOrder(std::string_view id, int check);
  // API requests, in order (token route excluded).
  std::vector<RecordedRequest> APIRequests() const;
  // What the peer refused by its own checks (bad bearer, page id, form).
  std::vector<std::string> Complaints() const;

 private:
  Answer Token(const RecordedRequest& r);
  Answer API(const RecordedRequest& r);
  Answer Complain(int status, std::string what);

  Options opts_;
  FaultRules faults_;
  FakeActions actions_{Answer::Json(200, R"({"success":true})")};
  FakeDocuments documents_;

  mutable std::mutex mu_;
  std::set<std::string, std::less<>> honoured_;
  int issued_ = 0;
  std::string last_token_;
  std::string list_ = R"({"info":{"docs":[]}})";
  std::vector<std::string> complaints_;

  FakeHttpPeer gateway_;  // last: stopped before the state above goes
};

}  // namespace quintaro::testsupport
