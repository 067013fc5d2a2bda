/*
 * Sorts platform answers by their text: a status is trimmed, upper-cased and looked up as a whole
 * word, while an error is tested by identity where one exists and then by a lower-cased substring
 * search. Durations for the loops' messages are rounded here before formatting. The functions
 * share no mutable state.
 */
#include "app/step_outcome.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/time.hpp"
#include "core/utf8.hpp"
#include "ports/errors.hpp"

namespace quintaro::app {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, and non-ASCII bytes are negative where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string upperTrimmed(std::string_view stored) {
  std::string s = core::TrimSpace(stored);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

bool isPlatformAlreadyAdvanced(std::string_view platform_status) {
  static constexpr std::array<std::string_view, 22> kWords = {
      "CFM",        "CCD",        "DSP",         "RTP",         "READY",          "CLOSED",
      "ACCEPTED",   "FINISHED",   "PICKEDUP",    "COMPLETED",   "CONCLUDED",      "CONFIRMED",
      "DELIVERED",  "PICKED_UP",  "PREPARING",   "CONFIRMING",  "DISPATCHED",     "DISPATCHING",
      "PICKUP_DONE", "READY_TO_PICKUP", "PICKUP_COMPLETED", "READY_FOR_PICKUP"};
  return std::find(kWords.begin(), kWords.end(), upperTrimmed(platform_status)) != kWords.end();
}

bool isAlreadyAdvancedError(const core::Error& err) {
  if (core::Is(err, ports::ErrOrderAlreadyAdvanced)) return true;
  const std::string t = lower(err.message());
  // Must come before the phrase search, or "status 409 order was cancelled" would count as
  // advanced.
  if (t.find("cancel") != std::string::npos) return false;
  for (std::string_view p : {"status 409", "already confirmed", "already dispatched", "invalid status", "invalid state"}) {
    if (t.find(p) != std::string::npos) return true;
  }
  return false;
}

bool isOrderGoneError(const core::Error& err) { return lower(err.message()).find("status 410") != std::string::npos; }

bool isOrderNotFoundError(const core::Error& err) {
  return lower(err.message()).find("status 404") != std::string::npos;
}

std::string roundedDurationText(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  const auto half = duration_cast<nanoseconds>(500ms);
  // duration_cast truncates towards zero, so half a second is added to the magnitude and the sign
  // put back: 1.5s gives 2s and -1.5s gives -2s.
  const auto secs = d >= nanoseconds::zero() ? duration_cast<seconds>(d + half) : -duration_cast<seconds>(-d + half);
  return core::FormatDuration(secs);
}

}  // namespace quintaro::app
