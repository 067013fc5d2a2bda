#pragma once
// The parts of a fake marketplace that do not depend on its dialect: an event queue with the
// redelivery rule every polling marketplace has, order documents by id, the token bookkeeping of
// an OAuth server, the order actions received, and scripted faults per route. A family's fake peer
// (FakeIFoodPeer, ...) puts its own routes and JSON over these. Every class is thread-safe.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_http_peer.hpp"

namespace quintaro::testsupport {

// A form body (or query) as sent: pairs decoded, keys in sending order ("?" for a bad escape).
std::vector<std::pair<std::string, std::string>> FormPairs(std::string_view body);
// The first value of `key`; nullopt when the form has none.
std::optional<std::string> FormValue(const std::vector<std::pair<std::string, std::string>>& form,
                                     std::string_view key);

struct FakeEvent {
  std::string id;
  std::string order_id;
  std::string code;        // "PLACED", "CANCELLED", ...
  std::string created_at;  // as the dialect writes it; may be empty
};

// Every event not yet acknowledged is delivered again on each poll, oldest first, at most
// `BatchSize()` of them; an acknowledged event is never delivered again.
class FakeEventQueue {
 public:
  void Push(FakeEvent e);
  // The events a poll returns now (also counts the poll).
  std::vector<FakeEvent> Poll();
  // Drops the events with these ids; returns how many were pending.
  std::size_t Ack(const std::vector<std::string>& ids);

  void SetBatchSize(std::size_t n);  // 0: no limit (the default)
  std::size_t Pending() const;
  std::size_t Polls() const;
  std::vector<std::string> AckedIDs() const;  // in acknowledgement order, repeats included
  std::size_t AckedCount() const;             // distinct events acknowledged
  // How many polls delivered each event id so far.
  std::map<std::string, std::size_t> Deliveries() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<FakeEvent> pending_;
  std::vector<std::string> acked_;
  std::map<std::string, bool> acked_set_;
  std::map<std::string, std::size_t> deliveries_;
  std::size_t batch_ = 0;
  std::size_t polls_ = 0;
};

// Order documents by order id, with how often each was fetched.
class FakeDocuments {
 public:
  void Put(std::string_view order_id, std::string body);
  void Remove(std::string_view order_id);
  // The document and one more fetch counted; nullopt (and still counted) when unknown.
  std::optional<std::string> Fetch(std::string_view order_id);
  std::size_t Fetches(std::string_view order_id) const;
  std::size_t TotalFetches() const;
  std::size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> docs_;
  std::map<std::string, std::size_t, std::less<>> fetches_;
  std::size_t total_ = 0;
};

// The tokens an OAuth server issued: access tokens ("at-N") and refresh tokens ("rt-N") that are
// honoured until revoked, codes and refresh tokens scripted to be refused, and the grants given.
class FakeTokens {
 public:
  // A new access token and, when asked, its refresh token (empty otherwise).
  std::pair<std::string, std::string> Issue(bool with_refresh);
  bool AccessValid(std::string_view access) const;
  // Every access token issued so far is refused from now on (refresh tokens still work).
  void RevokeAccess();

  // On: a refresh token is used up by the grant that redeems it (the reply carries the next one).
  void SetRotateRefresh(bool on);
  // Whether a refresh grant may be given for `refresh` (known, not used up); uses it up when the
  // tokens rotate.
  bool RedeemRefresh(std::string_view refresh);

  // Codes a store authorised. A server that honours only these asks CodeAccepted; one that
  // honours any code but the refused ones does not.
  void AcceptCode(std::string_view code);
  bool CodeAccepted(std::string_view code) const;

  // Grants with this code, or this refresh token, answer `status` instead.
  void RefuseCode(std::string_view code, int status);
  void RefuseRefresh(std::string_view refresh, int status);
  std::optional<int> CodeRefusal(std::string_view code) const;
  std::optional<int> RefreshRefusal(std::string_view refresh) const;

  // Counting: every token request, and the grants answered with a token by grant type.
  void CountRequest();
  void CountGrant(std::string_view grant_type);
  int Requests() const;
  int Grants(std::string_view grant_type) const;
  // The authorisation codes exchanged successfully, in order.
  void NoteExchangedCode(std::string_view code);
  std::vector<std::string> ExchangedCodes() const;

  std::string LastAccess() const;
  std::string LastRefresh() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> access_;
  std::set<std::string, std::less<>> refresh_;
  std::set<std::string, std::less<>> accepted_codes_;
  std::map<std::string, int, std::less<>> refused_codes_;
  std::map<std::string, int, std::less<>> refused_refresh_;
  std::map<std::string, int, std::less<>> grants_;
  std::vector<std::string> exchanged_codes_;
  bool rotate_ = false;
  int requests_ = 0;
  int issued_ = 0;
  std::string last_access_;
  std::string last_refresh_;
};

// The order actions a peer received, and scripted answers per action.
class FakeActions {
 public:
  struct Call {
    std::string order_id;  // decoded
    std::string action;    // "confirm", "dispatch", ...
    std::string body;
    std::string content_type = {};  // as sent, for peers that check it
  };
  explicit FakeActions(Answer fallback = Answer::Status(202)) : fallback_(std::move(fallback)) {}

  // Records the call; answers with the action's next scripted answer, else the fallback.
  Answer Take(Call call);
  // Answers of one action, used up in order before the fallback comes back.
  void Script(std::string_view action, std::vector<Answer> answers);
  std::vector<Call> Calls() const;

 private:
  mutable std::mutex mu_;
  Answer fallback_;
  std::map<std::string, std::vector<Answer>, std::less<>> scripted_;
  std::vector<Call> calls_;
};

// A scripted fault on a route: answer with `status` (and `body`), wait `delay` first, or drop the
// connection. `times` limits how many requests it hits (negative: every one). A delay with status
// 0 only slows the normal answer.
struct Fault {
  int status = 0;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool drop = false;
  int times = -1;

  static Fault Status(int status, int times = -1, std::string body = "") {
    return Fault{.status = status, .body = std::move(body), .times = times};
  }
  static Fault Delay(std::chrono::milliseconds d, int times = -1) { return Fault{.delay = d, .times = times}; }
  static Fault Drop(int times = -1) { return Fault{.drop = true, .times = times}; }
  // 401 for the next n requests.
  static Fault Unauthorized(int n) { return Status(401, n); }
};

// Faults by route name (the family's own names: "token", "poll", "fetch", "ack", "action", ...).
class FaultRules {
 public:
  // Replaces the route's rules with this one; later Add calls queue more behind it.
  void Set(std::string_view route, Fault f);
  void Add(std::string_view route, Fault f);
  void Clear(std::string_view route);
  void ClearAll();

  // What to do with one request on `route`: nullopt to answer normally (after `*delay`, which is
  // set to the fault's delay), or the answer to give instead. Uses up one hit of the fault.
  std::optional<Answer> Apply(std::string_view route, std::chrono::milliseconds* delay);

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<Fault>, std::less<>> rules_;
};

// Applies the route's fault around a normal answer: the fault's answer, or the normal one with
// the fault's delay added.
Answer WithFaults(FaultRules& rules, std::string_view route, const std::function<Answer()>& normal);

}  // namespace quintaro::testsupport
