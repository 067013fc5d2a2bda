#include "support/fake_marketplace.hpp"

#include <algorithm>

namespace quintaro::testsupport {

void FakeEventQueue::Push(FakeEvent e) {
  std::lock_guard lk(mu_);
  pending_.push_back(std::move(e));
}

std::vector<FakeEvent> FakeEventQueue::Poll() {
  std::lock_guard lk(mu_);
  ++polls_;
  const std::size_t n = batch_ == 0 ? pending_.size() : std::min(batch_, pending_.size());
  std::vector<FakeEvent> out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  for (const auto& e : out) ++deliveries_[e.id];
  return out;
}

std::size_t FakeEventQueue::Ack(const std::vector<std::string>& ids) {
  std::lock_guard lk(mu_);
  std::size_t removed = 0;
  for (const auto& id : ids) {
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

void FaultRules::Set(std::string_view route, Fault f) {
  std::lock_guard lk(mu_);
  rules_[std::string(route)] = {std::move(f)};
}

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
  Fault f = list.front();
  if (list.front().times > 0 && --list.front().times == 0) list.erase(list.begin());
  *delay = f.delay;
  if (f.drop) return Answer::Drop();
  if (f.status == 0) return std::nullopt;
  Answer a = Answer::Text(f.status, f.body);
  a.delay = f.delay;
  return a;
}

Answer WithFaults(FaultRules& rules, std::string_view route, const std::function<Answer()>& normal) {
  std::chrono::milliseconds delay{0};
  if (auto fault = rules.Apply(route, &delay)) return std::move(*fault);
  Answer a = normal();
  a.delay += delay;
  return a;
}

}  // namespace quintaro::testsupport
