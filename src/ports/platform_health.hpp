#pragma once
// Platform account health: what the polling workers report after each poll, and what the local API
// reads back for the health view and the settings screen's account list.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace quintaro::ports {

struct AccountHealth {
  core::SysTime LastOK{};   // zero when never
  core::SysTime LastErr{};  // zero when never
  std::string LastErrMsg;
};

struct PlatformStatus {
  std::string Platform;
  std::string State;         // "ok", "degraded", "waiting" or "error"
  core::SysTime LastSeen{};  // zero when no account of the platform is healthy
  std::string LastErr;
};

// What the connectors' polling workers need of the health tracker.
class HealthMarker {
 public:
  virtual ~HealthMarker() = default;
  virtual void MarkAccountAlive(std::string_view platform, std::string_view account) = 0;
  virtual void MarkAccountError(std::string_view platform, std::string_view account, std::string_view message) = 0;
  virtual void ForgetAccount(std::string_view platform, std::string_view account) = 0;
};

// What the routes read of the health tracker.
class PlatformHealthReader {
 public:
  virtual ~PlatformHealthReader() = default;
  // Nothing when the account was never marked (a blank account id counts as "default").
  virtual std::optional<AccountHealth> LookupAccount(std::string_view platform, std::string_view account) const = 0;
  // One entry per platform, in ascending code order.
  virtual std::vector<PlatformStatus> AggregateByPlatform() const = 0;
};

}  // namespace quintaro::ports
