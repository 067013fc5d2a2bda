#pragma once
#include <string_view>

namespace quintaro::app {

// -1, 0 or 1 as `candidate` is older than, equal to or newer than `running`. Dotted integer parts,
// a missing part counting as 0; a text with any non-numeric part compares equal to everything.
int compareVersions(std::string_view candidate, std::string_view running);

}  // namespace quintaro::app
