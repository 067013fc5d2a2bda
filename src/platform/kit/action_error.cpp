#include "platform/kit/action_error.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace quintaro::kit {

namespace {
// The text of an action refusal without an identity of its own: ActionError::Err joins it behind
// the text, which then reads alone.
const core::Error ErrActionRefused("");

// The refusal when `causes` are those of the join Err made: its text, then the marker itself (a
// join that only holds a refusal further down, as the already-advanced error does, is searched
// below instead).
std::optional<ActionError> Leaf(const std::vector<core::Error>& causes) {
  if (causes.size() != 2 || !causes[0].Causes().empty() || !causes[1].Causes().empty() ||
      !causes[1].Is(ErrActionRefused)) {
    return std::nullopt;
  }
  const std::string& text = causes[0].message();
  const auto sep = text.find(": status ");
  if (sep == std::string::npos) return std::nullopt;
  ActionError out;
  out.Action = text.substr(0, sep);
  const char* begin = text.data() + sep + 9;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(begin, end, out.Status);
  if (ec != std::errc()) return std::nullopt;
  if (p < end && *p == ' ') out.Body.assign(p + 1, end);
  return out;
}

}  // namespace

std::string ActionError::Text() const { return fmt::format("{}: status {} {}", Action, Status, Body); }

core::Error ActionError::Err() const { return core::Join(core::Error(Text()), ErrActionRefused, ""); }

std::optional<ActionError> AsActionError(const core::Error& err) {
  if (!core::Is(err, ErrActionRefused)) return std::nullopt;
  std::vector<core::Error> pending{err};
  while (!pending.empty()) {
    const core::Error e = pending.back();
    pending.pop_back();
    const auto causes = e.Causes();
    if (auto found = Leaf(causes)) return found;
    for (const auto& c : causes) pending.push_back(c);
  }
  return std::nullopt;
}

}  // namespace quintaro::kit
