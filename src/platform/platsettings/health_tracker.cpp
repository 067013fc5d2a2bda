/*
 * Keeps one record per platform account with the times of its last success and last error, and
 * derives from them whether the account is failing. The two Mark methods update a record under the
 * exclusive lock and log after releasing it, when the state changed. Readers take the shared lock
 * and get copies. Keys have the form "IF#loja1", so a platform's accounts lie next to each other
 * in the map; forgetting an account and summing up per platform both build on that form.
 */
#include "platform/platsettings/health_tracker.hpp"

#include <mutex>

#include "core/utf8.hpp"
#include "logging/logger.hpp"

namespace quintaro::platsettings {

namespace {

// Stands for "has not happened yet" in LastOK and LastErr.
constexpr core::SysTime kZero{};

// Failing means the last error is newer than the last success; equal times count as not failing.
bool Failing(const AccountHealth& h) { return h.LastErr != kZero && h.LastErr > h.LastOK; }

// Cuts off fractions: 1.9 s gives 1.
std::int64_t WholeSeconds(core::SysTime from, core::SysTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

// A blank id and "default" name the same account, so both end in one record.
std::string nzHealthConta(std::string_view account) {
  auto t = core::TrimSpace(account);
  return t.empty() ? std::string("default") : t;
}

// The account is trimmed but the platform is used as given: "IF" and " loja1 " give "IF#loja1".
std::string acctHealthKey(std::string_view platform, std::string_view account) {
  return std::string(platform) + "#" + nzHealthConta(account);
}

// Keeps a reference, so the clock must outlive the tracker.
PlatformHealthTracker::PlatformHealthTracker(const core::Clock& clock) : clock_(clock) {}

std::shared_ptr<PlatformHealthTracker> NewPlatformHealthTracker(const core::Clock& clock) {
  return std::make_shared<PlatformHealthTracker>(clock);
}

void PlatformHealthTracker::MarkAccountAlive(std::string_view platform, std::string_view account) {
  if (core::TrimSpace(platform).empty()) return;
  auto now = clock_.Now();
  bool was_failing = false;
  std::int64_t down_s = 0;
  {
    std::unique_lock lk(mu_);
    auto& rec = byAccount_[acctHealthKey(platform, account)];
    // Both values must be read before LastOK is overwritten. Down time runs from the last success,
    // not from the first error, and stays 0 for an account that had not succeeded before.
    was_failing = Failing(rec);
    if (was_failing && rec.LastOK != kZero) down_s = WholeSeconds(rec.LastOK, now);
    rec.LastOK = now;
    lastPoll_[std::string(platform)] = now;
  }
  // Logged outside the lock, so writing the line doesn't hold up other callers.
  if (was_failing) {
    logging::WithComponent("platform_health")
        .Info("conta voltou a responder", {{"platform", std::string(platform)},
                                           {"idconta", nzHealthConta(account)},
                                           {"down_s", down_s},
                                           {"code", "PLATFORM_HEALTH_RECOVERED"}});
  }
}

void PlatformHealthTracker::MarkAccountError(std::string_view platform, std::string_view account,
                                             std::string_view message) {
  if (core::TrimSpace(platform).empty()) return;
  auto now = clock_.Now();
  bool news = false;
  std::int64_t last_ok_age = 0;
  {
    std::unique_lock lk(mu_);
    auto& rec = byAccount_[acctHealthKey(platform, account)];
    // News is a first error, or one that follows a success newer than the last error. Repeated
    // errors stay silent but still refresh the time and message below.
    news = rec.LastErr == kZero || rec.LastOK > rec.LastErr;
    // An age of 0 also stands for an account without any success so far.
    if (rec.LastOK != kZero) last_ok_age = WholeSeconds(rec.LastOK, now);
    rec.LastErr = now;
    rec.LastErrMsg = std::string(message);
  }
  if (news) {
    logging::WithComponent("platform_health")
        .Warn("conta parou de responder", {{"platform", std::string(platform)},
                                           {"idconta", nzHealthConta(account)},
                                           {"err", std::string(message)},
                                           {"last_ok_age_s", last_ok_age},
                                           {"code", "PLATFORM_HEALTH_DOWN"}});
  }
}

void PlatformHealthTracker::ForgetAccount(std::string_view platform, std::string_view account) {
  if (core::TrimSpace(platform).empty()) return;
  std::unique_lock lk(mu_);
  byAccount_.erase(acctHealthKey(platform, account));
  // The "#" keeps platform "A" from matching the keys of "AA". In the sorted map the first key not
  // below the prefix tells whether any account is left.
  std::string prefix = std::string(platform) + "#";
  auto it = byAccount_.lower_bound(prefix);
  bool any_left = it != byAccount_.end() && it->first.starts_with(prefix);
  // A poll time left behind would keep the platform in AggregateByPlatform, which also lists
  // platforms found in lastPoll_ alone.
  if (!any_left) lastPoll_.erase(std::string(platform));
}

std::optional<AccountHealth> PlatformHealthTracker::LookupAccount(std::string_view platform,
                                                                  std::string_view account) const {
  std::shared_lock lk(mu_);
  auto it = byAccount_.find(acctHealthKey(platform, account));
  if (it == byAccount_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released.
  return it->second;
}

std::vector<PlatformStatus> PlatformHealthTracker::AggregateByPlatform() const {
  struct Acc {
    int failing = 0;
    int healthy = 0;
    core::SysTime last_seen{};
    core::SysTime last_err_at{};
    std::string last_err;
  };
  auto now = clock_.Now();
  std::vector<PlatformStatus> out;
  std::shared_lock lk(mu_);
  std::map<std::string, Acc> by;
  for (const auto& [key, h] : byAccount_) {
    // Cuts the key at the first "#": "IF#default" counts towards "IF".
    auto& a = by[key.substr(0, key.find('#'))];
    if (Failing(h)) {
      ++a.failing;
      // Keeps the message of the newest error among the failing accounts; on equal times the first
      // in key order stays.
      if (a.failing == 1 || h.LastErr > a.last_err_at) {
        a.last_err_at = h.LastErr;
        a.last_err = h.LastErrMsg;
      }
    } else if (h.LastOK != kZero) {
      ++a.healthy;
      if (h.LastOK > a.last_seen) a.last_seen = h.LastOK;
    }
  }
  for (const auto& [platform, a] : by) {
    PlatformStatus s;
    s.Platform = platform;
    // One failing and one healthy account make "degraded"; with failing accounts alone it is
    // "error".
    if (a.failing > 0 && a.healthy > 0) s.State = "degraded";
    else if (a.healthy > 0) s.State = "ok";
    else if (a.failing > 0) s.State = "error";
    else s.State = "waiting";
    s.LastSeen = a.last_seen;
    s.LastErr = a.last_err;
    out.push_back(std::move(s));
  }
  for (const auto& [platform, at] : lastPoll_) {
    if (by.contains(platform)) continue;
    PlatformStatus s;
    s.Platform = platform;
    s.State = now - at >= kStalePoll ? "error" : "ok";
    s.LastSeen = at;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace quintaro::platsettings
