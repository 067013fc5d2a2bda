/*
 * Serves the stored order documents to the operator and feeds them, or a pasted one, to the
 * replayer. Each factory captures the shared Deps and returns a handler that works in a fixed
 * order: a missing dependency answers 503, bad input 400, and only then is the archive or the
 * replayer called. Archive errors become a 500 with their own text. Replay and import share one
 * time limit and one answer shape, in which a failed run is still a 200.
 */
#include "adapters/httpapi/archive_routes.hpp"

#include <charconv>
#include <chrono>
#include <optional>
#include <string>

#include "adapters/httpapi/body.hpp"
#include "adapters/httpapi/path_keys.hpp"
#include "adapters/httpapi/route_util.hpp"
#include "adapters/httpapi/write_json.hpp"
#include "core/encoding.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "domain/order_rows.hpp"
#include "core/utf8.hpp"
#include "ports/json_archive.hpp"

namespace quintaro::httpapi {

namespace {

constexpr auto kReplayDeadline = std::chrono::seconds(60);
constexpr int kDefaultPage = 100;

constexpr std::string_view kNoArchive = "json archive indisponível";
constexpr std::string_view kNoReplay = "replay indisponível";
constexpr std::string_view kNoRow = "registro não encontrado";

// A decimal integer query value; missing or malformed counts as 0.
int QueryInt(const Request& r, std::string_view key) {
  std::string v = r.QueryValue(key);
  std::string_view s = v;
  // from_chars takes a minus sign but no plus, so one plus is dropped first: "+25" gives 25.
  if (s.starts_with('+')) s.remove_prefix(1);
  int out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  // The number must reach the end of the text: "7x" stops at the x and gives 0, as does a value
  // too large for int.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return 0;
  return out;
}

// A bound of the list as the reader takes it: the wall-clock value read as local time, which the
// reader formats back to the same text. TimePoint{} is no bound.
core::Result<domain::TimePoint> TimeBound(const Request& r, std::string_view key) {
  // Three outcomes: an error for malformed text, an empty optional for no bound, or a civil time
  // to convert.
  auto parsed = parseArchiveTime(r.QueryValue(key));
  if (!parsed) return std::unexpected(parsed.error());
  if (!*parsed) return domain::TimePoint{};
  return core::FromLocalCivil(**parsed);
}

Handler ListArchive(std::shared_ptr<const Deps> d) {
  return [d](ResponseWriter& w, Request& r) {
    if (!d->JSONArchive) return writeError(w, 503, kNoArchive);
    const std::string platform = core::TrimSpace(r.QueryValue("plataforma"));
    const std::string search = core::TrimSpace(r.QueryValue("search"));
    // Checked before "to", so when both are malformed the answer names this one.
    auto from = TimeBound(r, "from");
    if (!from) return writeError(w, 400, from.error().message());
    auto to = TimeBound(r, "to");
    if (!to) return writeError(w, 400, to.error().message());
    int limit = QueryInt(r, "limit");
    // A missing, malformed, zero or negative limit becomes 100; a larger one, such as 600, is
    // passed on as asked.
    if (limit <= 0) limit = kDefaultPage;
    // Not adjusted as limit is: -5 reaches the reader and is echoed in the answer.
    const int offset = QueryInt(r, "offset");

    auto page = d->JSONArchive->ListIFoodPedidosJSON(r.ctx, platform, search, *from, *to, limit, offset);
    if (!page) return writeError(w, 500, page.error().message());
    // Stays null for an empty page, so clients get "rows":null and not an empty array.
    core::OrderedJson rows = nullptr;
    if (!page->Rows.empty()) {
      rows = core::OrderedJson::array();
      for (const auto& row : page->Rows) rows.push_back(ports::ToJSON(row));
    }
    core::OrderedJson out = core::OrderedJson::object();
    out["limit"] = limit;
    out["offset"] = offset;
    out["rows"] = std::move(rows);
    out["total"] = page->Total;
    writeJSON(w, 200, out);
  };
}

// The row's members (in key order) and its document: embedded as JSON when it is JSON, else as a
// string (never an empty answer), with its length in bytes as served.
std::string RowAnswer(const ports::JSONArchiveRow& row) {
  // Put together as text so that the document keeps its own number spelling and member order, such
  // as 1.50. No serializer escapes the values here, so every string must pass through QuoteJSON.
  std::string out = "{\"cod\":" + std::to_string(row.COD);
  out += ",\"cod_pedido\":" + core::QuoteJSON(row.CODPedido);
  out += ",\"data_hora\":" + core::QuoteJSON(core::FormatRFC3339NanoLocal(row.DataHora));
  out += ",\"json\":" + domain::StoredDocumentJSON(row.JSONBytes);
  // Counts the stored text, which can be longer or shorter than the compacted and escaped form
  // embedded above.
  out += ",\"json_bytes\":" + std::to_string(row.JSONBytes.size());
  out += ",\"plataforma\":" + core::QuoteJSON(row.Plataforma);
  out += "}";
  return out;
}

Handler GetArchiveRow(std::shared_ptr<const Deps> d) {
  return [d](ResponseWriter& w, Request& r) {
    if (!d->JSONArchive) return writeError(w, 503, kNoArchive);
    // CodParam has already answered the 400 when it gives nothing, so the handler must return
    // without writing.
    auto cod = CodParam(w, r);
    if (!cod) return;
    auto row = d->JSONArchive->GetIFoodPedidosJSON(r.ctx, *cod);
    if (!row) return writeError(w, 500, row.error().message());
    // The outer result says whether the read worked, the inner one whether the row exists; test
    // them in this order.
    if (!*row) return writeError(w, 404, kNoRow);
    writeJSONText(w, 200, RowAnswer(**row));
  };
}

core::OrderedJson ReplayAnswer(std::string_view platform, std::string_view order, const domain::ReplayResult& result) {
  core::OrderedJson out = core::OrderedJson::object();
  out["cod_pedido"] = std::string(order);
  out["plataforma"] = std::string(platform);
  out["result"] = domain::ToJSON(result);
  return out;
}

Handler ReplayArchiveRow(std::shared_ptr<const Deps> d) {
  return [d](ResponseWriter& w, Request& r) {
    if (!d->JSONArchive || !d->Replayer) return writeError(w, 503, kNoReplay);
    auto cod = CodParam(w, r);
    if (!cod) return;
    // One deadline for reading the row and replaying it.
    ScopedDeadline deadline(r.ctx, kReplayDeadline);
    auto row = d->JSONArchive->GetIFoodPedidosJSON(deadline.ctx(), *cod);
    if (!row) return writeError(w, 500, row.error().message());
    if (!*row) return writeError(w, 404, kNoRow);
    const auto& got = **row;
    // Platform and order come from the archived row; the request supplies nothing but the cod.
    auto result = d->Replayer->Replay(deadline.ctx(), got.Plataforma, got.CODPedido, got.JSONBytes);
    writeJSON(w, 200, ReplayAnswer(got.Plataforma, got.CODPedido, result));
  };
}

Handler ImportDocument(std::shared_ptr<const Deps> d) {
  return [d](ResponseWriter& w, Request& r) {
    if (!d->Replayer) return writeError(w, 503, "import indisponível");
    auto body = DecodeFirstJSON(r.body);
    if (!body) return writeError(w, 400, "body inválido");
    // An absent member reads as "" and falls to the "obrigatórios" answer below; a member of
    // another type is refused here.
    auto platform = TextMember(*body, "plataforma");
    auto doc = TextMember(*body, "json");
    if (!platform || !doc) return writeError(w, 400, "body inválido");
    const std::string code = core::ToUpper(core::TrimSpace(*platform));
    // The document is trimmed for this test only; ImportManual gets it with its blanks. The
    // platform is passed on trimmed and in capitals, " dd " as "DD".
    if (code.empty() || core::TrimSpace(*doc).empty()) {
      return writeError(w, 400, "plataforma e json são obrigatórios");
    }
    ScopedDeadline deadline(r.ctx, kReplayDeadline);
    auto got = d->Replayer->ImportManual(deadline.ctx(), code, *doc);
    // The request names no order, so the id in the answer is the one the import reports.
    writeJSON(w, 200, ReplayAnswer(code, got.OrderID, got.Result));
  };
}

}  // namespace

void MountArchiveRoutes(RouteGroup& v1, const std::shared_ptr<const Deps>& deps) {
  v1.Handle("GET", "/admin/json-archive", ListArchive(deps));
  v1.Handle("GET", "/admin/json-archive/{cod}", GetArchiveRow(deps));
  v1.HandleSlow("POST", "/admin/json-archive/import", ImportDocument(deps), kImportBodyLimit);
  v1.HandleSlow("POST", "/admin/json-archive/{cod}/replay", ReplayArchiveRow(deps));
}

}  // namespace quintaro::httpapi
