#pragma once
// Every connector's order parser by platform code, for the replay and the manual import.
#include "app/replayer.hpp"

namespace quintaro::boot {

// "IF" now; each connector adds its row (the Open Delivery parser under each of its fourteen codes).
app::ParserTable OrderParsers();

}  // namespace quintaro::boot
