#pragma once
// A refused order action as the families that judge refusals by status keep it: the action, the
// status and the reply quoted as every refusal is. Its text is "<action>: status <n> <body>"; the
// error carrying it is found again through any wraps, so a family's already-advanced rule can read
// the status of the refusal it is handed.
#include <optional>
#include <string>

#include "core/error.hpp"

namespace quintaro::kit {

struct ActionError {
  std::string Action;
  int Status = 0;
  std::string Body;  // the reply quoted as every refusal is (512 bytes, then "…")

  std::string Text() const;
  // The error carrying it, found again through any wraps by AsActionError.
  core::Error Err() const;
};
std::optional<ActionError> AsActionError(const core::Error& err);

}  // namespace quintaro::kit
