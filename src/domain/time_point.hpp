#pragma once
#include "core/time.hpp"

namespace quintaro::domain {

// A point in time as the records carry it. Times read from the ERP are local wall-clock times;
// they are converted to an instant once, on reading, and shown in the local zone.
using TimePoint = core::SysTime;

}  // namespace quintaro::domain
