#pragma once
// The outcome of one replay or manual import of a raw order document, step by step. The local
// API sends it to the interface unchanged.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quintaro::domain {

// Step names.
inline constexpr std::string_view kReplayCheckExisting = "check_existing";
inline constexpr std::string_view kReplayGuard = "guard";
inline constexpr std::string_view kReplayPlaceholder = "placeholder";
inline constexpr std::string_view kReplayParse = "parse";
inline constexpr std::string_view kReplayApply = "apply";

inline constexpr std::string_view kReplayStepOK = "ok";
inline constexpr std::string_view kReplayStepErr = "err";

struct ReplayStep {
  std::string Action;  // kReplay* step name
  std::string Status;  // kReplayStepOK or kReplayStepErr
  std::string Message;
  std::int64_t DurationMS = 0;

  bool operator==(const ReplayStep&) const = default;
};

struct ReplayResult {
  std::vector<ReplayStep> Steps;
  bool Success = false;  // the import step succeeded
  std::string Error;     // empty on success

  bool operator==(const ReplayResult&) const = default;
};

// {"action","status","message","duration_ms"}
nlohmann::ordered_json ToJSON(const ReplayStep& s);
// {"steps":[...],"success",("error")}: "steps" is always an array, "error" is left out when empty.
nlohmann::ordered_json ToJSON(const ReplayResult& r);

}  // namespace quintaro::domain
