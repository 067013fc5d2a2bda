/*
 * Keeps the state behind a fake marketplace in small stores, each with its own mutex, so server
 * threads and test code can use them at once. Lists and strings are handed out as copies, which
 * stay valid after the lock is released but do not follow later changes. WithFaults joins the
 * scripted faults to a route's normal handler: it asks FaultRules first and runs the handler only
 * if no fault answers.
 */
#include "support/fake_marketplace.hpp"

#include <algorithm>

#include "core/encoding.hpp"

namespace quintaro::testsupport {

// Splits on '&', then on the first '=' of each part, and only then decodes, so an escaped
// separator stays inside its key or value. A part without '=' is all key.
std::vector<std::pair<std::string, std::string>> FormPairs(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // The <= lets a trailing '&' count: for "a=1&" start becomes 4, equal to the size, and one more
  // pair is added from the empty rest. An empty body gives no pairs.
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

std::optional<std::string> FormValue(const std::vector<std::pair<std::string, std::string>>& form,
                                     std::string_view key) {
  for (const auto& [k, v] : form) {
    if (k == key) return v;
  }
  return std::nullopt;
}

void FakeEventQueue::Push(FakeEvent e) {
  std::lock_guard lk(mu_);
  pending_.push_back(std::move(e));
}

std::vector<FakeEvent> FakeEventQueue::Poll() {
  std::lock_guard lk(mu_);
  ++polls_;
  // Events are copied out and stay pending. With a batch of 2 and three events waiting, each poll
  // returns the first two until one of them is acknowledged; only then does the third move up.
  const std::size_t n = batch_ == 0 ? pending_.size() : std::min(batch_, pending_.size());
  std::vector<FakeEvent> out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  for (const auto& e : out) ++deliveries_[e.id];
  return out;
}

std::size_t FakeEventQueue::Ack(const std::vector<std::string>& ids) {
  std::lock_guard lk(mu_);
  std::size_t removed = 0;
  for (const auto& id : ids) {
    // Logged whether or not the event is pending. Acknowledging ev-1 twice and an unknown id once
    // adds three entries to acked_, but only the first removes an event, so the result and
    // AckedCount are both 1.
    acked_.push_back(id);
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const FakeEvent& e) { return e.id == id; });
    if (it == pending_.end()) continue;
    pending_.erase(it);
    acked_set_[id] = true;
    ++removed;
  }
  return removed;
}

void FakeEventQueue::SetBatchSize(std::size_t n) {
  std::lock_guard lk(mu_);
  batch_ = n;
}

std::size_t FakeEventQueue::Pending() const {
  std::lock_guard lk(mu_);
  return pending_.size();
}

std::size_t FakeEventQueue::Polls() const {
  std::lock_guard lk(mu_);
  return polls_;
}

std::vector<std::string> FakeEventQueue::AckedIDs() const {
  std::lock_guard lk(mu_);
  return acked_;
}

std::size_t FakeEventQueue::AckedCount() const {
  std::lock_guard lk(mu_);
  return acked_set_.size();
}

std::map<std::string, std::size_t> FakeEventQueue::Deliveries() const {
  std::lock_guard lk(mu_);
  return deliveries_;
}

// Keeps the batch size, which is a setting rather than a record.
void FakeEventQueue::Clear() {
  std::lock_guard lk(mu_);
  pending_.clear();
  acked_.clear();
  acked_set_.clear();
  deliveries_.clear();
  polls_ = 0;
}

void FakeDocuments::Put(std::string_view order_id, std::string body) {
  std::lock_guard lk(mu_);
  docs_[std::string(order_id)] = std::move(body);
}

void FakeDocuments::Remove(std::string_view order_id) {
  std::lock_guard lk(mu_);
  // The map's std::less<> allows the lookup with a string_view, without building a string; the
  // erase then goes by iterator.
  if (auto it = docs_.find(order_id); it != docs_.end()) docs_.erase(it);
}

std::optional<std::string> FakeDocuments::Fetch(std::string_view order_id) {
  std::lock_guard lk(mu_);
  ++total_;
  ++fetches_[std::string(order_id)];
  auto it = docs_.find(order_id);
  if (it == docs_.end()) return std::nullopt;
  return it->second;
}

std::size_t FakeDocuments::Fetches(std::string_view order_id) const {
  std::lock_guard lk(mu_);
  auto it = fetches_.find(order_id);
  return it == fetches_.end() ? 0 : it->second;
}

std::size_t FakeDocuments::TotalFetches() const {
  std::lock_guard lk(mu_);
  return total_;
}

std::size_t FakeDocuments::Size() const {
  std::lock_guard lk(mu_);
  return docs_.size();
}

// Both tokens take their number from one counter, so a pair always matches: the third call gives
// at-3 and rt-3. If the second call asked for no refresh token, rt-2 never exists and LastRefresh
// still returns the earlier one.
std::pair<std::string, std::string> FakeTokens::Issue(bool with_refresh) {
  std::lock_guard lk(mu_);
  ++issued_;
  std::string access = "at-" + std::to_string(issued_);
  std::string refresh = with_refresh ? "rt-" + std::to_string(issued_) : "";
  access_.insert(access);
  last_access_ = access;
  if (!refresh.empty()) {
    refresh_.insert(refresh);
    last_refresh_ = refresh;
  }
  return {access, refresh};
}

bool FakeTokens::AccessValid(std::string_view access) const {
  std::lock_guard lk(mu_);
  return access_.contains(access);
}

// The last access token stays readable through LastAccess although AccessValid now refuses it.
void FakeTokens::RevokeAccess() {
  std::lock_guard lk(mu_);
  access_.clear();
}

void FakeTokens::SetRotateRefresh(bool on) {
  std::lock_guard lk(mu_);
  rotate_ = on;
}

// Lookup and erase share one lock, so with rotation on, two simultaneous grants cannot both redeem
// the same token.
bool FakeTokens::RedeemRefresh(std::string_view refresh) {
  std::lock_guard lk(mu_);
  auto it = refresh_.find(refresh);
  if (it == refresh_.end()) return false;
  if (rotate_) refresh_.erase(it);
  return true;
}

void FakeTokens::AcceptCode(std::string_view code) {
  std::lock_guard lk(mu_);
  accepted_codes_.emplace(code);
}

bool FakeTokens::CodeAccepted(std::string_view code) const {
  std::lock_guard lk(mu_);
  return accepted_codes_.contains(code);
}

void FakeTokens::RefuseCode(std::string_view code, int status) {
  std::lock_guard lk(mu_);
  refused_codes_[std::string(code)] = status;
}

void FakeTokens::RefuseRefresh(std::string_view refresh, int status) {
  std::lock_guard lk(mu_);
  refused_refresh_[std::string(refresh)] = status;
}

std::optional<int> FakeTokens::CodeRefusal(std::string_view code) const {
  std::lock_guard lk(mu_);
  auto it = refused_codes_.find(code);
  if (it == refused_codes_.end()) return std::nullopt;
  return it->second;
}

std::optional<int> FakeTokens::RefreshRefusal(std::string_view refresh) const {
  std::lock_guard lk(mu_);
  auto it = refused_refresh_.find(refresh);
  if (it == refused_refresh_.end()) return std::nullopt;
  return it->second;
}

void FakeTokens::CountRequest() {
  std::lock_guard lk(mu_);
  ++requests_;
}

void FakeTokens::CountGrant(std::string_view grant_type) {
  std::lock_guard lk(mu_);
  ++grants_[std::string(grant_type)];
}

int FakeTokens::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

int FakeTokens::Grants(std::string_view grant_type) const {
  std::lock_guard lk(mu_);
  auto it = grants_.find(grant_type);
  return it == grants_.end() ? 0 : it->second;
}

void FakeTokens::NoteExchangedCode(std::string_view code) {
  std::lock_guard lk(mu_);
  exchanged_codes_.emplace_back(code);
}

std::vector<std::string> FakeTokens::ExchangedCodes() const {
  std::lock_guard lk(mu_);
  return exchanged_codes_;
}

std::string FakeTokens::LastAccess() const {
  std::lock_guard lk(mu_);
  return last_access_;
}

std::string FakeTokens::LastRefresh() const {
  std::lock_guard lk(mu_);
  return last_refresh_;
}

Answer FakeActions::Take(Call call) {
  std::lock_guard lk(mu_);
  // Copied first, because the call is moved into the record on the next line and the name is still
  // needed for the lookup.
  const std::string action = call.action;
  calls_.push_back(std::move(call));
  if (auto it = scripted_.find(action); it != scripted_.end() && !it->second.empty()) {
    Answer a = it->second.front();
    it->second.erase(it->second.begin());
    return a;
  }
  return fallback_;
}

// Adds behind answers not yet used. With 500 and then 409 scripted for "confirm", the first two
// calls get those and the third gets the fallback.
void FakeActions::Script(std::string_view action, std::vector<Answer> answers) {
  std::lock_guard lk(mu_);
  auto& list = scripted_[std::string(action)];
  for (auto& a : answers) list.push_back(std::move(a));
}

std::vector<FakeActions::Call> FakeActions::Calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

// Replacing the whole list also discards hits left on earlier faults.
void FaultRules::Set(std::string_view route, Fault f) {
  std::lock_guard lk(mu_);
  rules_[std::string(route)] = {std::move(f)};
}

// Faults take effect one at a time from the front, so one queued behind an unlimited fault is not
// reached until the route is cleared or set again.
void FaultRules::Add(std::string_view route, Fault f) {
  std::lock_guard lk(mu_);
  rules_[std::string(route)].push_back(std::move(f));
}

void FaultRules::Clear(std::string_view route) {
  std::lock_guard lk(mu_);
  if (auto it = rules_.find(route); it != rules_.end()) rules_.erase(it);
}

void FaultRules::ClearAll() {
  std::lock_guard lk(mu_);
  rules_.clear();
}

std::optional<Answer> FaultRules::Apply(std::string_view route, std::chrono::milliseconds* delay) {
  std::lock_guard lk(mu_);
  *delay = std::chrono::milliseconds(0);
  auto it = rules_.find(route);
  if (it == rules_.end() || it->second.empty()) return std::nullopt;
  auto& list = it->second;
  // Copied because the line below may erase the original. With times 2, the first hit lowers it to
  // 1; the second lowers it to 0 and removes the rule, yet still applies this copy. A count that
  // is not positive never runs down.
  Fault f = list.front();
  if (list.front().times > 0 && --list.front().times == 0) list.erase(list.begin());
  *delay = f.delay;
  if (f.drop) return Answer::Drop();
  // A fault without a status only slows the route: the caller gets nullopt and the delay through
  // the pointer.
  if (f.status == 0) return std::nullopt;
  Answer a = Answer::Text(f.status, f.body);
  a.delay = f.delay;
  return a;
}

// When a fault answers, the normal handler does not run and changes nothing, so a faulted "ack"
// leaves its events pending.
Answer WithFaults(FaultRules& rules, std::string_view route, const std::function<Answer()>& normal) {
  std::chrono::milliseconds delay{0};
  if (auto fault = rules.Apply(route, &delay)) return std::move(*fault);
  Answer a = normal();
  // Added to the answer's own delay, so a scripted 50 ms answer under a 200 ms fault waits 250 ms.
  // A fault's status answer already carries its delay from Apply.
  a.delay += delay;
  return a;
}

}  // namespace quintaro::testsupport
