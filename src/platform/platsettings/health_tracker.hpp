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
#include "ports/platform_health.hpp"

namespace quintaro::platsettings {

using ports::AccountHealth;
using ports::HealthMarker;
using ports::PlatformStatus;

// A platform known only by its last poll is "error" once that poll is this old.
inline constexpr auto kStalePoll = std::chrono::seconds(300);

// "IF#default" for an empty account id.
std::string acctHealthKey(std::string_view platform, std::string_view account);
std::string nzHealthConta(std::string_view account);

class PlatformHealthTracker final : public ports::HealthMarker, public ports::PlatformHealthReader {
 public:
  explicit PlatformHealthTracker(const core::Clock& clock = core::RealClock());

  void MarkAccountAlive(std::string_view platform, std::string_view account) override;
  void MarkAccountError(std::string_view platform, std::string_view account, std::string_view message) override;
  void ForgetAccount(std::string_view platform, std::string_view account) override;

  std::optional<AccountHealth> LookupAccount(std::string_view platform, std::string_view account) const override;
  std::vector<PlatformStatus> AggregateByPlatform() const override;

 private:
  const core::Clock& clock_;
  mutable std::shared_mutex mu_;
  std::map<std::string, AccountHealth> byAccount_;
  std::map<std::string, core::SysTime> lastPoll_;  // platform -> time of its last good poll
};

std::shared_ptr<PlatformHealthTracker> NewPlatformHealthTracker(const core::Clock& clock = core::RealClock());

}  // namespace quintaro::platsettings
