/*
 * Stores order documents in ifoodpedidosjson and reads them back as pages or single rows. Saving
 * is one conditional INSERT. Listing cleans its inputs, turns platform and dates into a Filter,
 * then either lets the server count and page or, when there is search text, hands over to search,
 * which compares rows in this process. All reads go through scan_row, which relies on the column
 * order COD, CODPEDIDO, DATAHORA, PLATAFORMA, `JSON`. Bytes are stored as received and converted
 * to UTF-8 only on reading.
 */
#include "adapters/mysql/raw_order_json.hpp"

#include <vector>

#include <fmt/format.h>

#include "adapters/mysql/payment_code.hpp"
#include "adapters/mysql/windows1252.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {
namespace {

// The args stand in the order of the placeholders in `where`, so anything added to the text later
// needs its argument appended at the end.
struct Filter {
  std::string where;  // "" or "WHERE ..."
  Args args;
};

// Storage times are wall-clock times of the database server's zone, which is the connection's
// (local) zone here.
Filter build_filter(std::string_view platform, domain::TimePoint from, domain::TimePoint to) {
  std::vector<std::string> conds;
  Filter f;
  if (!platform.empty()) {
    conds.emplace_back("PLATAFORMA = ?");
    f.args.emplace_back(platform);
  }
  if (from != domain::TimePoint{}) {
    conds.emplace_back("DATAHORA >= ?");
    f.args.emplace_back(core::FormatDateTime(from, true));
  }
  // Both bounds are inclusive: a row stamped exactly `to` is still listed.
  if (to != domain::TimePoint{}) {
    conds.emplace_back("DATAHORA <= ?");
    f.args.emplace_back(core::FormatDateTime(to, true));
  }
  // Platform plus a start date gives "WHERE PLATAFORMA = ? AND DATAHORA >= ?"; no condition leaves
  // the text empty.
  for (std::size_t i = 0; i < conds.size(); ++i) f.where += (i == 0 ? "WHERE " : " AND ") + conds[i];
  return f;
}

// Reads by position. A NULL order id, time or platform becomes an empty string or the zero time,
// while COD has to be present.
core::Result<ports::JSONArchiveRow> scan_row(const Row& r, bool with_json) {
  ports::JSONArchiveRow out;
  std::optional<std::string> order, platform;
  std::optional<Time> when;
  if (auto s = r.Scan(out.COD, order, when, platform); !s) return std::unexpected(s.error());
  out.CODPedido = order.value_or("");
  out.Plataforma = platform.value_or("");
  out.DataHora = when.value_or(Time{});
  // Column 4 exists only when the query selects `JSON`, so pass true only for such a query.
  if (with_json) {
    auto doc = r.Get<std::optional<Blob>>(4);
    if (!doc) return std::unexpected(doc.error());
    out.JSONBytes = *doc ? (*doc)->bytes : std::string();
  }
  return out;
}

// Compares in this process because a match ignores accents and looks inside documents of either
// encoding. Every row the filter lets through is read, even once the page is full, since Total
// counts all matches.
core::Result<ports::JSONArchivePage> search(const core::Context& ctx, Executor& db, const Filter& f,
                                            std::string_view text, int limit, int offset) {
  const std::string needle = normalizePaymentCode(text);
  ports::JSONArchivePage page;
  std::optional<std::int64_t> below;  // keyset: COD of the last row read
  for (;;) {
    std::string sql = "SELECT COD, CODPEDIDO, DATAHORA, PLATAFORMA, `JSON` FROM ifoodpedidosjson ";
    Args args = f.args;
    // Continues below the last COD and not by offset, so rows inserted meanwhile cannot shift the
    // batches. With COD 1 to 250, the first batch reads 250 to 51 and the second 50 to 1.
    if (below) {
      sql += f.where.empty() ? "WHERE COD < ? " : f.where + " AND COD < ? ";
      args.emplace_back(*below);
    } else {
      sql += f.where + " ";
    }
    sql += fmt::format("ORDER BY COD DESC LIMIT {}", kRawOrderSearchBatch);
    auto rows = db.QueryArgs(ctx, sql, args);
    if (!rows) return core::WrapFail("ifoodpedidosjson search", rows.error());
    for (const Row& r : *rows) {
      auto row = scan_row(r, true);
      if (!row) return core::WrapFail("ifoodpedidosjson search scan", row.error());
      // Set before the match test. Otherwise a full batch without matches would be read again
      // forever.
      below = row->COD;
      const bool match = normalizePaymentCode(row->CODPedido).find(needle) != std::string::npos ||
                         normalizePaymentCode(archiveJSONUTF8(row->JSONBytes)).find(needle) != std::string::npos;
      if (!match) continue;
      // Before the increment, Total is this match's zero-based position. With offset 10, limit 5
      // and twelve matches, positions 10 and 11 are kept and Total ends at 12.
      if (page.Total >= offset && static_cast<int>(page.Rows.size()) < limit) {
        row->JSONBytes.clear();
        page.Rows.push_back(std::move(*row));
      }
      ++page.Total;
    }
    // A short batch is the last one. When the row count is an exact multiple of the batch size,
    // one more, empty query ends the loop.
    if (static_cast<int>(rows->size()) < kRawOrderSearchBatch) break;
  }
  return page;
}

}  // namespace

// The text is judged as a whole: one invalid sequence makes all of it decode as Windows-1252. The
// bytes 50 E3 6F become 50 C3 A3 6F, "Pão".
std::string archiveJSONUTF8(std::string_view bytes) {
  if (bytes.empty() || IsValidUTF8(bytes)) return std::string(bytes);
  return DecodeWindows1252(bytes);
}

// The existence test and the insert are one statement. Order and platform are bound twice, for the
// new row and for the test. An order already stored affects no rows, which still counts as
// success.
core::Result<void> SaveIFoodPedidoJSON(const core::Context& ctx, Executor& db, std::string_view platform,
                                       std::string_view order, std::string_view body) {
  auto r = db.Exec(ctx,
                   "INSERT INTO ifoodpedidosjson (CODPEDIDO, DATAHORA, `JSON`, PLATAFORMA) "
                   "SELECT ?, NOW(), ?, ? FROM DUAL WHERE NOT EXISTS "
                   "(SELECT 1 FROM ifoodpedidosjson WHERE CODPEDIDO = ? AND PLATAFORMA = ?)",
                   order, Blob{std::string(body)}, platform, order, platform);
  if (!r) return core::WrapFail("insert ifoodpedidosjson", r.error());
  // Logs only a document newly stored, and its size instead of its content.
  if (r->rows_affected > 0) {
    logging::WithComponentCtx(ctx, "mysql")
        .Debug("db exec", {{"op", "save_pedido_json"},
                           {"table", "ifoodpedidosjson"},
                           {"order_id", order},
                           {"platform", platform},
                           {"body_bytes", body.size()}});
  }
  return {};
}

core::Result<ports::JSONArchivePage> ListIFoodPedidosJSON(const core::Context& ctx, Executor& db,
                                                          std::string_view platform, std::string_view search_text,
                                                          domain::TimePoint from, domain::TimePoint to, int limit,
                                                          int offset) {
  const std::string plat = core::TrimSpace(platform);
  const std::string text = core::TrimSpace(search_text);
  // An out-of-range limit falls back to 100 and is not clamped: 500 stays 500, but 501 becomes
  // 100.
  if (limit < 1 || limit > 500) limit = 100;
  if (offset < 0) offset = 0;
  const Filter f = build_filter(plat, from, to);

  if (!text.empty()) return search(ctx, db, f, text, limit, offset);

  auto total = db.QueryRowArgs(ctx, "SELECT COUNT(*) FROM ifoodpedidosjson " + f.where, f.args);
  if (!total) return core::WrapFail("ifoodpedidosjson count", total.error());
  ports::JSONArchivePage page;
  if (*total) {
    auto n = (*total)->Get<std::int64_t>(0);
    if (!n) return core::WrapFail("ifoodpedidosjson count", n.error());
    page.Total = *n;
  }
  Args args = f.args;
  // Limit and offset come after the filter's arguments because their placeholders are the last two
  // in the query.
  args.emplace_back(limit);
  args.emplace_back(offset);
  auto rows = db.QueryArgs(ctx,
                           "SELECT COD, CODPEDIDO, DATAHORA, PLATAFORMA FROM ifoodpedidosjson " + f.where +
                               " ORDER BY COD DESC LIMIT ? OFFSET ?",
                           args);
  if (!rows) return core::WrapFail("ifoodpedidosjson list", rows.error());
  page.Rows.reserve(rows->size());
  for (const Row& r : *rows) {
    auto row = scan_row(r, false);
    if (!row) return core::WrapFail("ifoodpedidosjson scan", row.error());
    page.Rows.push_back(std::move(*row));
  }
  return page;
}

core::Result<std::optional<ports::JSONArchiveRow>> GetIFoodPedidosJSON(const core::Context& ctx, Executor& db,
                                                                       std::int64_t cod) {
  auto r = db.QueryRow(ctx, "SELECT COD, CODPEDIDO, DATAHORA, PLATAFORMA, `JSON` FROM ifoodpedidosjson WHERE COD = ?",
                       cod);
  if (!r) return std::unexpected(r.error());
  // A missing row is a success holding nullopt, distinct from a failed query.
  if (!*r) return std::nullopt;
  auto row = scan_row(**r, true);
  if (!row) return std::unexpected(row.error());
  row->JSONBytes = archiveJSONUTF8(row->JSONBytes);
  return std::optional<ports::JSONArchiveRow>(std::move(*row));
}

// The returned function shares ownership of the executor, which therefore lives at least as long
// as the saver.
RawOrderSaver MakeRawOrderDBSaver(std::shared_ptr<Executor> db) {
  return [db = std::move(db)](const core::Context& ctx, std::string_view platform, std::string_view order_id,
                              std::string_view doc) { return SaveIFoodPedidoJSON(ctx, *db, platform, order_id, doc); };
}

}  // namespace quintaro::mysql
