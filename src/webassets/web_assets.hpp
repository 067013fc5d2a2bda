#pragma once
// The operator interface's built files, compiled into the program.
#include <optional>
#include <span>
#include <string_view>

namespace quintaro::webassets {

struct Asset {
  std::string_view path;  // "/index.html", "/static/index-3f2a.js", "/song/new-order.mp3"
  std::string_view data;
  std::string_view mime;
  bool immutable;  // content-hashed name: may be cached for ever
};

std::span<const Asset> EmbeddedAssets();

// The asset at `path` ("/" means "/index.html"); nullopt when there is none.
std::optional<Asset> FindAsset(std::string_view path);

}  // namespace quintaro::webassets
