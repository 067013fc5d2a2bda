#include "webassets/web_assets.hpp"

namespace quintaro::webassets {

std::optional<Asset> FindAsset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const Asset& a : EmbeddedAssets()) {
    if (a.path == path) return a;
  }
  return std::nullopt;
}

}  // namespace quintaro::webassets
