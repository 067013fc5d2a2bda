#pragma once
// The per-order retry gate of the order loops: spaces the attempts of one failing step with a
// doubling delay, remembers when the step began failing so a caller can give up after long
// enough, and forgets keys nobody asked about for a while. Keys are the platform order id and a
// step suffix ("<order>|confirm"); the gate knows nothing else of orders. In memory only.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace quintaro::app {

class actionBackoff {
 public:
  using Duration = std::chrono::nanoseconds;

  // Both loops: 10 s, 5 min, 1 h.
  actionBackoff(const core::Clock& clock, Duration base, Duration max, Duration idle);

  // Whether the step must wait. Touches an existing entry; makes none.
  bool skip(std::string_view key);
  // One failure: the next try waits base * 2^(failures so far), at most `max`.
  void fail(std::string_view key);
  // Whether the step has been failing for at least `limit` since its first failure.
  bool exhausted(std::string_view key, Duration limit);
  // Success: the next failure starts from the first delay again.
  void done(std::string_view key);
  // Drops entries untouched for longer than `idle`.
  void prune();

  std::size_t size() const;

 private:
  struct backoffEntry {
    int fails = 0;
    core::Clock::SteadyTime nextTry{};
    core::Clock::SteadyTime lastSeen{};
    std::optional<core::Clock::SteadyTime> firstFail;
  };

  mutable std::mutex mu_;
  const core::Clock& clock_;
  const Duration base_;
  const Duration max_;
  const Duration idle_;
  std::map<std::string, backoffEntry, std::less<>> entries_;
};

inline constexpr auto kGateBase = std::chrono::seconds(10);
inline constexpr auto kGateMax = std::chrono::minutes(5);
inline constexpr auto kGateIdle = std::chrono::hours(1);

}  // namespace quintaro::app
