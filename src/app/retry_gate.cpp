/*
 * Keeps one entry per key and delays its next attempt longer after each failure. A caller asks
 * skip before trying, then reports through fail or done; exhausted measures from the first failure
 * since the last done or prune. Each call locks the mutex by itself, so a sequence of calls is not
 * atomic.
 */
#include "app/retry_gate.hpp"

#include <algorithm>

namespace quintaro::app {

actionBackoff::actionBackoff(const core::Clock& clock, Duration base, Duration max, Duration idle)
    : clock_(clock), base_(base), max_(max), idle_(idle) {}

bool actionBackoff::skip(std::string_view key) {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  const auto now = clock_.SteadyNow();
  // Asking counts as use, so prune keeps a key that is still waiting.
  it->second.lastSeen = now;
  return now < it->second.nextTry;
}

void actionBackoff::fail(std::string_view key) {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) it = entries_.emplace(std::string(key), backoffEntry{}).first;
  backoffEntry& e = it->second;
  const int n = e.fails++;
  // The doublings are capped so the shift stays in range; `max` caps the delay itself.
  Duration delay = base_;
  // With 10 s and 5 min the delays run 10, 20, 40, 80, 160, then 300 s, as 320 is cut below.
  for (int i = 0; i < std::min(n, 16) && delay < max_; ++i) delay *= 2;
  delay = std::min(delay, max_);
  const auto now = clock_.SteadyNow();
  if (!e.firstFail) e.firstFail = now;
  e.nextTry = now + delay;
  e.lastSeen = now;
}

bool actionBackoff::exhausted(std::string_view key, Duration limit) {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || !it->second.firstFail) return false;
  return clock_.SteadyNow() - *it->second.firstFail >= limit;
}

void actionBackoff::done(std::string_view key) {
  std::lock_guard lk(mu_);
  if (auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
}

void actionBackoff::prune() {
  std::lock_guard lk(mu_);
  const auto cutoff = clock_.SteadyNow() - idle_;
  std::erase_if(entries_, [&](const auto& kv) { return kv.second.lastSeen < cutoff; });
}

std::size_t actionBackoff::size() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

}  // namespace quintaro::app
