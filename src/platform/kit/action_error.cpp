#include "platform/kit/action_error.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace quintaro::kit {

namespace {
// The text of an action refusal without an identity of its own: ActionError::Err joins it behind
// the text, which then reads alone.
const core::Error ErrActionRefused("");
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
    if (causes.size() == 2 && causes[1].Is(ErrActionRefused) && causes[0].Causes().empty()) {
      const std::string& text = causes[0].message();
      const auto sep = text.find(": status ");
      if (sep == std::string::npos) continue;
      ActionError out;
      out.Action = text.substr(0, sep);
      const char* begin = text.data() + sep + 9;
      const char* end = text.data() + text.size();
      const auto [p, ec] = std::from_chars(begin, end, out.Status);
      if (ec != std::errc()) continue;
      if (p < end && *p == ' ') out.Body.assign(p + 1, end);
      return out;
    }
    for (const auto& c : causes) pending.push_back(c);
  }
  return std::nullopt;
}

}  // namespace quintaro::kit
