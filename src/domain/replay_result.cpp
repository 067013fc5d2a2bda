/*
 * Writes a replay's outcome as ordered JSON, passing the steps one by one, in their stored order,
 * through the step overload.
 */
#include "domain/replay_result.hpp"

namespace quintaro::domain {

nlohmann::ordered_json ToJSON(const ReplayStep& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["action"] = s.Action;
  j["status"] = s.Status;
  j["message"] = s.Message;
  j["duration_ms"] = s.DurationMS;
  return j;
}

nlohmann::ordered_json ToJSON(const ReplayResult& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Created as an array because a default JSON value with nothing pushed to it would be written as
  // null.
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  for (const auto& s : r.Steps) steps.push_back(ToJSON(s));
  j["steps"] = std::move(steps);
  j["success"] = r.Success;
  if (!r.Error.empty()) j["error"] = r.Error;
  return j;
}

}  // namespace quintaro::domain
