#pragma once
// The health tracker: per platform account, when its polling last succeeded and last failed;
// logs the moments an account stops and starts answering and sums the accounts up per platform.
#include <chrono>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/time.hpp"

namespace quintaro::platsettings {

struct AccountHealth {
  core::SysTime LastOK{};   // zero when never
  core::SysTime LastErr{};  // zero when never
  std::string LastErrMsg;
};

struct PlatformStatus {
  std::string Platform;
  std::string State;        // "ok", "degraded", "waiting" or "error"
  core::SysTime LastSeen{};  // zero when no account of the platform is healthy
  std::string LastErr;
};

// A platform known only by its last poll is "error" once that poll is this old.
inline constexpr auto kStalePoll = std::chrono::seconds(300);

// "IF#default" for an empty account id.
std::string acctHealthKey(std::string_view platform, std::string_view account);
std::string nzHealthConta(std::string_view account);

// What the connectors' polling workers need of the tracker.
class HealthMarker {
 public:
  virtual ~HealthMarker() = default;
  virtual void MarkAccountAlive(std::string_view platform, std::string_view account) = 0;
  virtual void MarkAccountError(std::string_view platform, std::string_view account, std::string_view message) = 0;
  virtual void ForgetAccount(std::string_view platform, std::string_view account) = 0;
};

class PlatformHealthTracker : public HealthMarker {
 public:
  explicit PlatformHealthTracker(const core::Clock& clock = core::RealClock());

  void MarkAccountAlive(std::string_view platform, std::string_view account) override;
  void MarkAccountError(std::string_view platform, std::string_view account, std::string_view message) override;
  void ForgetAccount(std::string_view platform, std::string_view account) override;

  std::optional<AccountHealth> LookupAccount(std::string_view platform, std::string_view account) const;
  std::vector<PlatformStatus> AggregateByPlatform() const;

 private:
  const core::Clock& clock_;
  mutable std::shared_mutex mu_;
  std::map<std::string, AccountHealth> byAccount_;
  std::map<std::string, core::SysTime> lastPoll_;  // platform -> time of its last good poll
};

std::shared_ptr<PlatformHealthTracker> NewPlatformHealthTracker(const core::Clock& clock = core::RealClock());

}  // namespace quintaro::platsettings
