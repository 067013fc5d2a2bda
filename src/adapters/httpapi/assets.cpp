/*
 * Puts a table of in-memory files in front of another handler. Find alone decides whether a
 * request belongs to the table, and both AssetServer and AssetBodyLimit ask it, so the body limit
 * and the handler agree on who owns a request. The table is a span, captured without copying its
 * entries: the array and the bytes it points to must outlive both returned functions.
 */
#include "adapters/httpapi/assets.hpp"

#include <array>
#include <cctype>

namespace quintaro::httpapi {

namespace {

// The page asks /health every three seconds and shows one of four texts: ready, waiting for the
// database, starting, or no answer. The script depends on the "status" and "boot_stage" members of
// that answer.
constexpr std::string_view kPlaceholderIndex = R"(<!doctype html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quintaro Zenta</title>
<style>
body{font-family:system-ui,sans-serif;margin:0;display:flex;align-items:center;justify-content:center;height:100vh;background:#f5f5f4;color:#1c1917}
main{text-align:center}
#state{color:#57534e}
</style>
</head>
<body>
<main>
<h1>Quintaro Zenta</h1>
<p id="state">Iniciando o Quintaro…</p>
</main>
<script>
(function () {
  var el = document.getElementById('state');
  function poll() {
    fetch('/health').then(function (r) { return r.json(); }).then(function (h) {
      el.textContent = h.status === 'ok' ? 'Servidor pronto.' :
        (h.boot_stage === 'waiting_db' ? 'Aguardando o banco de dados do servidor Tavelo.' : 'Iniciando o Quintaro…');
    }).catch(function () { el.textContent = 'Sem resposta do servidor.'; });
  }
  poll();
  setInterval(poll, 3000);
})();
</script>
</body>
</html>
)";

// Not constexpr, because reinterpret_cast is not allowed in a constant expression. It has static
// storage, so the span PlaceholderAssets returns stays valid.
const std::array<Asset, 1> kPlaceholder = {{
    {"index.html", reinterpret_cast<const unsigned char*>(kPlaceholderIndex.data()), kPlaceholderIndex.size(),
     "text/html; charset=utf-8"},
}};

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed: tolower is undefined for negative values, which bytes
  // above 127 can be.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

AssetTable PlaceholderAssets() { return AssetTable(kPlaceholder); }

std::string_view MimeForPath(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Takes what follows the last dot, in lower case: "app.min.JS" gives "js".
  std::string ext = Lower(path.substr(dot + 1));
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "wav") return "audio/wav";
  if (ext == "ogg") return "audio/ogg";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "txt") return "text/plain; charset=utf-8";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

// Looks at the file name up to its first dot, then at what follows the last dash.
// "assets/index-3f2a1b9c.js" leaves "3f2a1b9c", eight characters with digits, so it counts as
// hashed. "song/new-order.mp3" leaves "order", which is too short.
bool IsHashedAssetName(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view stem = name.substr(0, dot);
  auto dash = stem.rfind('-');
  if (dash == std::string_view::npos) return false;
  std::string_view hash = stem.substr(dash + 1);
  if (hash.size() < 8) return false;
  bool digit = false;
  for (char c : hash) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    if (std::isdigit(static_cast<unsigned char>(c))) digit = true;
  }
  // Without the digit rule a plain word would pass: "app-settings.js" leaves "settings", eight
  // letters. A hash that happens to have no digit merely loses the long caching.
  return digit;
}

namespace {
// The table entry a GET or HEAD for `r` would serve.
const Asset* Find(AssetTable table, const Request& r) {
  if (r.method != "GET" && r.method != "HEAD") return nullptr;
  std::string_view path = r.path;
  if (path == "/") path = "/index.html";
  if (path.size() < 2 || path.front() != '/') return nullptr;
  path.remove_prefix(1);
  for (const auto& a : table) {
    // The match is exact and case-sensitive, against table paths that have no leading slash.
    if (a.path == path) return &a;
  }
  return nullptr;
}
}  // namespace

BodyLimit AssetBodyLimit(AssetTable table, BodyLimit next) {
  return [table, next = std::move(next)](const Request& head) -> std::optional<std::size_t> {
    // An empty `next` also means no limit, and must be caught here because calling an empty
    // function would throw.
    if (Find(table, head) || !next) return std::nullopt;
    return next(head);
  };
}

Handler AssetServer(AssetTable table, Handler next) {
  return [table, next](ResponseWriter& w, Request& r) {
    const Asset* found = Find(table, r);
    if (!found) {
      next(w, r);
      return;
    }
    const Asset& a = *found;
    std::string_view mime = a.mime.empty() ? MimeForPath(a.path) : a.mime;
    w.Header().Set("Content-Type", mime);
    // With nosniff a browser refuses scripts and style sheets of the wrong type, so a new kind of
    // file needs its own mime or a line in MimeForPath.
    w.Header().Set("X-Content-Type-Options", "nosniff");
    std::string_view data(reinterpret_cast<const char*>(a.data), a.size);
    bool hashed = a.path != "index.html" && IsHashedAssetName(a.path);
    // A hashed file gets a new name when its content changes, so it may be kept for a year
    // (31536000 seconds). Other files must be checked again on each use, or a browser would go on
    // loading an old page that names old files.
    w.Header().Set("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
    w.WriteHeader(200);
    w.Write(data);
  };
}

}  // namespace quintaro::httpapi
