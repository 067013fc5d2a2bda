#pragma once
// How the order loops read a platform's answer and status words: a step the order has already
// passed there, an order the platform no longer has, and the duration text of their messages.
#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::app {

// The platform's own last reported status shows the order past confirmation (one of 22 words,
// trimmed, any case).
bool isPlatformAlreadyAdvanced(std::string_view platform_status);

// ErrOrderAlreadyAdvanced anywhere in the chain; otherwise a refusal whose text says the step was
// already taken ("status 409", "already confirmed", "already dispatched", "invalid status",
// "invalid state", any case), unless the text speaks of a cancellation: an order the platform
// cancelled is not one that moved on.
bool isAlreadyAdvancedError(const core::Error& err);

// "status 410" in the text, any case: the platform no longer has the order.
bool isOrderGoneError(const core::Error& err);

// "status 404" in the text, any case: the platform does not find the order to conclude.
bool isOrderNotFoundError(const core::Error& err);

// Trimmed and upper-cased (ASCII): how the loops read a stored platform code or status.
std::string upperTrimmed(std::string_view stored);

// The duration rounded to whole seconds (halves away from zero) as "45s", "10m0s", "1h0m5s".
std::string roundedDurationText(std::chrono::nanoseconds d);

}  // namespace quintaro::app
