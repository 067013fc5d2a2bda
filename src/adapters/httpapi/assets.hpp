#pragma once
// The embedded operator interface: a table of files generated at build time from the frontend's
// output. The build's generated source provides the real table; until then a placeholder page.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "adapters/httpapi/http.hpp"

namespace quintaro::httpapi {

struct Asset {
  std::string_view path;  // "index.html", "assets/index-3f2a1b9c.js", "song/new-order.mp3"
  const unsigned char* data;
  std::size_t size;
  std::string_view mime;  // empty: derived from the extension
};

using AssetTable = std::span<const Asset>;

// A minimal page shown until the frontend pipeline provides the real interface.
AssetTable PlaceholderAssets();

// The MIME type of a path by its extension ("application/octet-stream" when unknown).
std::string_view MimeForPath(std::string_view path);

// A file name carrying a content hash ("index-3f2a1b9c.js"): safe to cache for good.
bool IsHashedAssetName(std::string_view path);

// Serves GET and HEAD for "/" and "/index.html" (no-cache) and every other file of the table
// (hashed names immutable); any other request goes to `next`. The page never holds the API key:
// any local process may read it. The window hands the key to its own page, and the headless
// program prints an address carrying it in the fragment (see frontend/src/lib/apiKey.ts).
Handler AssetServer(AssetTable table, Handler next);
// AssetServer's body limit: none for the files it serves, else `next`'s.
BodyLimit AssetBodyLimit(AssetTable table, BodyLimit next);

}  // namespace quintaro::httpapi
