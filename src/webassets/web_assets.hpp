#pragma once
// The operator interface's built files, compiled into the program by the build.
#include "adapters/httpapi/assets.hpp"

namespace quintaro::webassets {

httpapi::AssetTable EmbeddedAssets();

// True when the table holds the interface's entry page.
bool HasIndexPage(httpapi::AssetTable table);

}  // namespace quintaro::webassets
