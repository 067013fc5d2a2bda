/*
 * Scans the asset table for index.html; a zero-length entry does not count.
 */
#include "webassets/web_assets.hpp"

namespace quintaro::webassets {

bool HasIndexPage(httpapi::AssetTable table) {
  for (const auto& a : table) {
    if (a.path == "index.html" && a.size > 0) return true;
  }
  return false;
}

}  // namespace quintaro::webassets
