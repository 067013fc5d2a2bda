/*
 * Turns each LifecycleQuery value into one SQL text with sqlFor, runs it under a row limit and
 * maps the rows to PendingLifecycleOrder. saleSelect starts from a sale joined to its integration
 * order, while orderQuery starts from ifoodmovimento and fills the sale columns with constants.
 * Both must give the same nine columns in the same order, because listLifecycle scans them by
 * position. The other functions write or look up a sale, and reach movimentoam as well as
 * movimento. No state is kept between calls.
 */
#include "adapters/mysql/lifecycle_queries.hpp"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "logging/logger.hpp"

namespace quintaro::mysql {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps the figure right when the wall clock is adjusted. The cast cuts to whole
// milliseconds, so 1.9 ms gives 1.
std::int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Works only in queries that alias ifoodmovimento as i. NULL becomes '', so a test such as <> 'R'
// keeps an order without a status, where a bare NULL comparison would drop it; ' a ' becomes 'A'.
constexpr std::string_view kIntegrationStatus = "UPPER(TRIM(COALESCE(i.STATUS, '')))";

// The inner join drops a sale whose CODPEDIDOIFOOD has no integration order. Both arguments are
// pasted in as SQL text, so pass constants only; the row limit is bound as a parameter by the
// caller.
std::string saleSelect(std::string_view sales, std::string_view where) {
  return fmt::format(
      "SELECT s.COD AS MOV_COD, i.CODPEDIDO, i.PLATAFORMA, i.IDCONTA, i.COD AS IFOODMOV_COD, s.STATUS AS MOV_STATUS, "
      "s.STATUSIFOOD AS MOV_STATUSIFOOD, s.ABERTO AS MOV_ABERTO, s.TIPOATENDIMENTO "
      "FROM {} s JOIN ifoodmovimento i ON i.CODPEDIDO = s.CODPEDIDOIFOOD WHERE {}",
      sales, where);
}

// Sales of movimento only, or of both sale tables listed together.
std::string saleQuery(bool with_archive, std::string_view where) {
  if (!with_archive) return saleSelect("movimento", where) + " ORDER BY s.COD LIMIT ?";
  // ORDER BY and LIMIT stand outside the union, so the limit counts rows of both tables together
  // and archived sales are sorted in among the others by COD. UNION ALL removes no duplicates.
  return fmt::format("SELECT * FROM (({}) UNION ALL ({})) u ORDER BY MOV_COD LIMIT ?", saleSelect("movimento", where),
                     saleSelect("movimentoam", where));
}

// The newest audit entry of the order that counts as activity, else its order time.
std::string lastActivity(std::string_view not_activity) {
  // MAX over no matching entries is NULL, which makes COALESCE take DATAHORAPEDIDO; with that NULL
  // too, the whole expression is NULL. An order placed 30 hours ago with an approval logged 2
  // hours ago counts as 2 hours old. The argument goes inside NOT IN (...), so it must be a
  // non-empty list of quoted words.
  return fmt::format(
      "COALESCE((SELECT MAX(l.DATAHORA) FROM ifoodlogs l WHERE l.CODPEDIDO = i.CODPEDIDO "
      "AND COALESCE(l.DIRECAO, '') <> 'ERR' AND COALESCE(l.ACAO, '') NOT IN ({})), i.DATAHORAPEDIDO)",
      not_activity);
}

// Has the column names and order of saleSelect, with 0 and '' where no sale is read. Orders
// without a platform id are left out, and the oldest COD comes first.
std::string orderQuery(std::string_view where) {
  return fmt::format(
      "SELECT 0 AS MOV_COD, i.CODPEDIDO, i.PLATAFORMA, i.IDCONTA, i.COD AS IFOODMOV_COD, '' AS MOV_STATUS, "
      "'' AS MOV_STATUSIFOOD, '' AS MOV_ABERTO, '' AS TIPOATENDIMENTO FROM ifoodmovimento i "
      "WHERE COALESCE(i.CODPEDIDO, '') <> '' AND {} ORDER BY i.COD LIMIT ?",
      where);
}

// The three views must point at string literals, since nothing here owns their text. err prefixes
// a returned error; op and table go only to the log.
struct LifecycleSQL {
  std::string sql;
  std::string_view err;
  std::string_view op;
  std::string_view table;
};

LifecycleSQL sqlFor(LifecycleQuery q) {
  const std::string not_cancelled = fmt::format("{} <> 'R'", kIntegrationStatus);
  switch (q) {
    case LifecycleQuery::kPendingDispatch:
      return {saleQuery(false, "s.STATUSIFOOD = 'I' AND s.STATUS IN ('T', 'F') AND " + not_cancelled),
              "list pending dispatch", "list_pending_dispatch", "movimento"};
    case LifecycleQuery::kPendingReadyForPickup:
      return {saleQuery(false, "s.STATUSIFOOD = 'V' AND " + not_cancelled), "list pending ready for pickup",
              "list_pending_ready_for_pickup", "movimento"};
    // An archived sale can still wait for its conclusion, so both sale tables are read here.
    case LifecycleQuery::kPendingConclude:
      return {saleQuery(true, "s.ABERTO = 'N' AND s.STATUSIFOOD IN ('T', 'I') AND s.TIPOATENDIMENTO IN ('E', 'A') "
                              "AND " + not_cancelled),
              "list pending conclude", "list_pending_conclude", "movimento"};
    // not_cancelled is left out: a sale at 'F' is listed for archiving even when its integration
    // order has status 'R'.
    case LifecycleQuery::kPendingArchive:
      return {saleQuery(true, "s.STATUSIFOOD = 'F'"), "list pending archive", "list_pending_archive",
              "movimento+ifoodmovimento"};
    // Table and tab orders go stale after 8 hours without activity, the others after 24. With a
    // last activity 9 hours ago, an order with MESA = 5 is listed and a delivery is not. An order
    // with no known time is skipped.
    case LifecycleQuery::kStaleUnarchived: {
      const std::string activity = lastActivity("'stuck_pending'");
      return {orderQuery(fmt::format(
                  "{st} IN ('X', 'P', 'C', 'I', 'R', 'CANSOLICITADO', 'CANNAOREALIZADO') AND {act} IS NOT NULL AND "
                  "{act} < NOW() - INTERVAL (CASE WHEN i.MESA IS NOT NULL "
                  "OR UPPER(TRIM(COALESCE(i.TIPOPEDIDO, ''))) LIKE 'MESA%' "
                  "OR UPPER(TRIM(COALESCE(i.TIPOPEDIDO, ''))) LIKE 'COMANDA%' "
                  "OR i.TIPOATENDIMENTO IN ('M', 'C', 'CM') THEN 8 ELSE 24 END) HOUR",
                  fmt::arg("st", kIntegrationStatus), fmt::arg("act", activity))),
              "list stale unarchived", "list_stale_unarchived", "ifoodmovimento"};
    }
    // 'stuck_approved' is ignored too, otherwise logging that notice would restart the 24 hours
    // and take the order off the list.
    case LifecycleQuery::kOrphanApproved: {
      const std::string activity = lastActivity("'stuck_pending', 'stuck_approved'");
      return {orderQuery(fmt::format("{st} = 'A' AND TRIM(COALESCE(i.SERVIDOR, '')) = '' AND {act} IS NOT NULL AND "
                                     "{act} < NOW() - INTERVAL 24 HOUR",
                                     fmt::arg("st", kIntegrationStatus), fmt::arg("act", activity))),
              "list orphan approved", "list_orphan_approved", "ifoodmovimento"};
    }
    // A sale in either table counts as imported, so an order whose sale has moved to movimentoam
    // is not reported.
    case LifecycleQuery::kConcludedNotImported:
      return {orderQuery(fmt::format("{} = 'F' AND NOT EXISTS (SELECT 1 FROM movimento v WHERE v.CODPEDIDOIFOOD = "
                                     "i.CODPEDIDO) AND NOT EXISTS (SELECT 1 FROM movimentoam v WHERE "
                                     "v.CODPEDIDOIFOOD = i.CODPEDIDO)",
                                     kIntegrationStatus)),
              "list concluded not imported", "list_concluded_not_imported", "ifoodmovimento"};
  }
  return {};
}

}  // namespace

// All or nothing: one row that fails to scan turns the whole call into an error, and the rows read
// before it are dropped.
core::Result<std::vector<domain::PendingLifecycleOrder>> listLifecycle(const core::Context& ctx, Executor& db,
                                                                       LifecycleQuery q, int limit) {
  const auto start = Clock::now();
  if (limit <= 0) limit = 100;
  const LifecycleSQL s = sqlFor(q);
  auto rows = db.Query(ctx, s.sql, limit);
  if (!rows) return core::WrapFail(s.err, rows.error());
  std::vector<domain::PendingLifecycleOrder> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    domain::PendingLifecycleOrder o;
    // These columns may be NULL, so they pass through optionals and end up as empty text. The two
    // COD columns are scanned directly into the record.
    std::optional<std::string> codpedido, plataforma, idconta, st, stifood, aberto, tipo;
    if (auto r = row.Scan(o.MovCOD, codpedido, plataforma, idconta, o.IFoodMovCOD, st, stifood, aberto, tipo); !r) {
      return core::WrapFail(s.err, r.error());
    }
    o.CODPEDIDO = codpedido.value_or("");
    o.PLATAFORMA = plataforma.value_or("");
    o.IDCONTA = idconta.value_or("");
    o.MovSTATUS = st.value_or("");
    o.MovSTATUSIFOOD = stifood.value_or("");
    o.MovABERTO = aberto.value_or("");
    o.TIPOATENDIMENTO = tipo.value_or("");
    out.push_back(std::move(o));
  }
  logging::WithComponentCtx(ctx, "mysql")
      .Debug("db query", {{"op", s.op},
                          {"table", s.table},
                          {"row_count", static_cast<std::int64_t>(out.size())},
                          {"duration_ms", msSince(start)}});
  return out;
}

core::Result<void> setMovimentoStatusIFood(const core::Context& ctx, Executor& db, std::int64_t sale_cod,
                                           std::string_view status) {
  const auto start = Clock::now();
  auto r = db.Exec(ctx, "UPDATE movimento SET STATUSIFOOD = ? WHERE COD = ?", status, sale_cod);
  if (!r) return std::unexpected(r.error());
  // Zero also comes back when the sale already has this status, because unchanged rows are not
  // counted; the archive is then tried as well. A COD found in neither table is still a success.
  if (r->rows_affected == 0) {
    auto am = db.Exec(ctx, "UPDATE movimentoam SET STATUSIFOOD = ? WHERE COD = ?", status, sale_cod);
    if (!am) return std::unexpected(am.error());
  }
  logging::WithComponentCtx(ctx, "mysql")
      .Debug("db exec", {{"op", "set_movimento_statusifood"},
                         {"table", "movimento"},
                         {"cod", sale_cod},
                         {"platform_status", status},
                         {"duration_ms", msSince(start)}});
  return {};
}

core::Result<bool> setMovimentoStatusIFoodByCODPedido(const core::Context& ctx, Executor& db, std::string_view order,
                                                      std::string_view status) {
  const auto start = Clock::now();
  auto r = db.Exec(ctx, "UPDATE movimento SET STATUSIFOOD = ? WHERE CODPEDIDOIFOOD = ?", status, order);
  if (!r) return std::unexpected(r.error());
  if (r->rows_affected == 0) {
    // Reusing r makes the log and the returned flag describe the archive update once it has run.
    // Several sales may share the order id, and all of them are updated.
    r = db.Exec(ctx, "UPDATE movimentoam SET STATUSIFOOD = ? WHERE CODPEDIDOIFOOD = ?", status, order);
    if (!r) return std::unexpected(r.error());
  }
  logging::WithComponentCtx(ctx, "mysql")
      .Debug("db exec", {{"op", "set_movimento_statusifood_by_codpedido"},
                         {"order_id", order},
                         {"platform_status", status},
                         {"rows_affected", r->rows_affected},
                         {"duration_ms", msSince(start)}});
  return r->rows_affected > 0;
}

core::Result<bool> hasERPSale(const core::Context& ctx, Executor& db, std::string_view order) {
  const auto start = Clock::now();
  // The two EXISTS always yield one row holding 1 or 0, so the result is read as an integer. The
  // order id is bound twice, once for each table.
  auto row = db.QueryRow(ctx,
                         "SELECT (EXISTS (SELECT 1 FROM movimento WHERE CODPEDIDOIFOOD = ?) OR "
                         "EXISTS (SELECT 1 FROM movimentoam WHERE CODPEDIDOIFOOD = ?)) AS HAS_SALE",
                         order, order);
  if (!row) return core::WrapFail("has erp sale", row.error());
  bool has = false;
  if (*row) {
    auto v = (*row)->Get<std::int64_t>("HAS_SALE");
    if (!v) return core::WrapFail("has erp sale", v.error());
    has = *v != 0;
  }
  logging::WithComponentCtx(ctx, "mysql")
      .Debug("db query", {{"op", "has_erp_sale"}, {"table", "movimento"}, {"duration_ms", msSince(start)}});
  return has;
}

}  // namespace quintaro::mysql
