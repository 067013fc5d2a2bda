#pragma once
// The header fields the test helpers exchange: the program's own header list.
#include "core/headers.hpp"

namespace quintaro::testsupport {

using HttpHeaders = core::Headers;

}  // namespace quintaro::testsupport
