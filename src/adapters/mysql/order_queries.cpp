/*
 * Reads and updates marketplace orders in the ERP's MySQL tables, which come in live and archive
 * pairs. The header lists and the single-order read share one path: a filter becomes one
 * statement, its arguments are bound once per copy of the filter, and the rows are scanned by name
 * and sorted newest first. Lines, payments and the raw JSON are looked up in the live table first
 * and in the archive one only when that has nothing. Status changes touch the live header table
 * alone, while deletion covers whichever pair holds the order. Failures come back as error
 * results, and an order that is not found is an empty value rather than an error.
 */
#include "adapters/mysql/order_queries.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "adapters/mysql/text_sanitize.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {
namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot distort a duration.
// Fractions of a millisecond are cut off.
std::int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

logging::Logger mlog(const core::Context& ctx) { return logging::WithComponentCtx(ctx, "mysql"); }

// Reads columns by name, keeping the first error.
class Reader {
 public:
  explicit Reader(const Row& r) : r_(r) {}
  // NULL and a failed read both give the fallback value here and in the two readers below, so a
  // result may be used only after status() has been checked.
  std::string text(std::string_view col) { return get<std::string>(col).value_or(""); }
  std::int64_t integer(std::string_view col) { return get<std::int64_t>(col).value_or(0); }
  double number(std::string_view col) { return get<double>(col).value_or(0); }
  // Keeps NULL apart from 0, for columns where "none" and "zero" differ.
  std::optional<std::int64_t> optInt(std::string_view col) { return get<std::int64_t>(col); }
  std::optional<Time> optTime(std::string_view col) { return get<Time>(col); }
  bool flag(std::string_view col) { return integer(col) != 0; }
  // Check once, after the last column: it covers the reads made so far and holds the first
  // failure.
  core::Result<void> status() const { return status_; }

 private:
  template <class T>
  std::optional<T> get(std::string_view col) {
    // Asking for an optional makes NULL an ordinary empty value, which leaves the outer result to
    // report real read failures.
    auto v = r_.Get<std::optional<T>>(col);
    if (!v) {
      // Written only while still successful, so a later failure does not hide the first one.
      if (status_) status_ = std::unexpected(v.error());
      return std::nullopt;
    }
    return *v;
  }
  // A reference: the row has to outlive its reader.
  const Row& r_;
  core::Result<void> status_;
};

// The newest `limit` header rows `where` selects (on alias m), with their three computed flags, in
// no particular order. The listed rows are named once by a key table (the filter, newest first,
// cut at the limit) that the header read and the flags each use:
// - the flags come from derived tables over the listed rows, joined back by COD, not from
//   subqueries run again for every row: on the ERP's MyISAM tables each run re-read its lines and
//   sales row by row, several times the cost of the header read itself; the DISTINCTs keep one
//   row per order however many lines or sales match;
// - the header rows are picked by membership rather than sorted: a sort of rows with blob columns
//   reads each row a second time, one at a time, after the sort. The caller orders them.
std::string listSelect(OrderTable t, std::string_view where, int limit) {
  const bool live = t == OrderTable::kLive;
  const std::string_view tbl = live ? "ifoodmovimento" : "ifoodmovimentoam";
  const std::string_view det = live ? "ifooddetmovimento" : "ifooddetmovimentoam";
  // `where` goes into the text as it is, so values from callers belong in "?" marks and bound
  // arguments.
  const std::string filter = where.empty() ? std::string() : fmt::format(" WHERE {}", where);
  // The limit is written into the text instead of being bound, so the arguments repeated by
  // listOrders are the filter's alone. MySQL rejects LIMIT directly inside an IN subquery, which
  // is why the key table is wrapped once more as k.
  const std::string order = fmt::format(" ORDER BY m.COD DESC LIMIT {}", limit);
  // Decides whether an open sale on the same table or tab counts for this order. Live orders
  // compare COD within one table; archived ones compare order times, using the sale's time when
  // the other order has none.
  const std::string_view not_older =
      live ? "k.COD >= o.COD" : "k.DATAHORAPEDIDO >= COALESCE(o.DATAHORAPEDIDO, s.DATAHORA)";
  // Live orders report 0 without a lookup. An archived order is flagged when neither the current
  // nor the archived sales carry its CODPEDIDO.
  const std::string_view sem_venda =
      live ? "0"
           : "(NOT EXISTS (SELECT 1 FROM movimento v WHERE v.CODPEDIDOIFOOD = m.CODPEDIDO) AND "
             "NOT EXISTS (SELECT 1 FROM movimentoam v WHERE v.CODPEDIDOIFOOD = m.CODPEDIDO))";
  // ITENSSEMCODIGO is set by a line whose menu code is NULL, or is positive without an undeleted
  // product: code 15 counts if no such product has it, code 0 does not. Top-level "X" lines are
  // passed over. MESA_ATIVA matches by COMANDA when the order has one and by MESA otherwise, and
  // needs an open sale that is the order's own or passes the age test.
  return fmt::format(
      "SELECT m.COD, m.CODPEDIDO, m.CODPEDIDOCURTO, m.PLATAFORMA, m.IDCONTA, m.STATUS, m.STATUSIFOOD, "
      "m.TIPOATENDIMENTO, m.TIPOPEDIDO, m.ETAPA, m.MSGETAPA, m.NUMTENTATIVAS, m.SERVIDOR, m.CLIENTE, m.DDD, m.FONE, "
      "m.`END`, m.NUM, m.COMPL, m.BAIRRO, m.CIDADE, m.UF, m.CEP, m.REFERENCIA, m.OBS, m.VALOR, m.PRODUTOS, "
      "m.SERVICO, m.TAXAS, m.DESCONTO, m.DATAHORAPEDIDO, m.DATAHORAENTREGA, m.MESA, m.COMANDA, "
      "sc.CODMOV IS NOT NULL AS ITENSSEMCODIGO, ma.COD IS NOT NULL AS MESA_ATIVA, {sem_venda} AS SEM_VENDA_ERP "
      "FROM {tbl} m "
      "LEFT JOIN (SELECT DISTINCT d.CODMOV FROM {det} d "
      "WHERE d.CODMOV IN (SELECT k.COD FROM (SELECT m.COD FROM {tbl} m{filter}{order}) k) "
      "AND NOT (COALESCE(d.TIPO, '') = 'X' AND COALESCE(d.CODPAI, 0) = 0) "
      "AND (d.CODCARDAPIO IS NULL OR (d.CODCARDAPIO > 0 AND NOT EXISTS "
      "(SELECT 1 FROM produtos p WHERE p.CODPERS = d.CODCARDAPIO AND p.DEL = 'N')))) sc ON sc.CODMOV = m.COD "
      "LEFT JOIN (SELECT DISTINCT k.COD FROM "
      "(SELECT m.COD, m.CODPEDIDO, m.MESA, m.COMANDA, m.DATAHORAPEDIDO FROM {tbl} m{filter}{order}) k "
      "JOIN ifoodmovimento o ON (k.COMANDA IS NOT NULL AND o.COMANDA = k.COMANDA) "
      "OR (k.COMANDA IS NULL AND o.MESA = k.MESA) "
      "JOIN movimento s ON s.CODPEDIDOIFOOD = o.CODPEDIDO "
      "WHERE s.ABERTO = 'S' AND (s.CODPEDIDOIFOOD = k.CODPEDIDO OR {not_older})) ma ON ma.COD = m.COD "
      "WHERE m.COD IN (SELECT k.COD FROM (SELECT m.COD FROM {tbl} m{filter}{order}) k)",
      fmt::arg("sem_venda", sem_venda), fmt::arg("tbl", tbl), fmt::arg("det", det), fmt::arg("filter", filter),
      fmt::arg("order", order), fmt::arg("not_older", not_older));
}

// Depends on the column names and aliases of listSelect: a column renamed or dropped there has to
// change here as well.
core::Result<domain::IntegrationOrder> scanOrder(const Row& row) {
  Reader r(row);
  domain::IntegrationOrder o;
  o.COD = r.integer("COD");
  o.CODPEDIDO = r.text("CODPEDIDO");
  o.CODPEDIDOCURTO = r.text("CODPEDIDOCURTO");
  o.PLATAFORMA = r.text("PLATAFORMA");
  o.IDCONTA = r.text("IDCONTA");
  o.STATUS = r.text("STATUS");
  o.STATUSIFOOD = r.text("STATUSIFOOD");
  o.TIPOATENDIMENTO = r.text("TIPOATENDIMENTO");
  o.TIPOPEDIDO = r.text("TIPOPEDIDO");
  o.ETAPA = r.integer("ETAPA");
  o.MSGETAPA = r.text("MSGETAPA");
  o.NUMTENTATIVAS = r.integer("NUMTENTATIVAS");
  o.SERVIDOR = r.text("SERVIDOR");
  o.CLIENTE = r.text("CLIENTE");
  o.DDD = r.text("DDD");
  o.FONE = r.text("FONE");
  o.ENDERECO = r.text("END");
  o.NUM = r.text("NUM");
  o.COMPL = r.text("COMPL");
  o.BAIRRO = r.text("BAIRRO");
  o.CIDADE = r.text("CIDADE");
  o.UF = r.text("UF");
  o.CEP = r.text("CEP");
  // REFERENCIA and OBS need decoding, unlike the other text columns, which are taken as read.
  o.REFERENCIA = taveloBlobDecode(r.text("REFERENCIA"));
  o.OBS = taveloBlobDecode(r.text("OBS"));
  o.VALOR = r.number("VALOR");
  o.PRODUTOS = r.number("PRODUTOS");
  o.SERVICO = r.number("SERVICO");
  o.TAXAS = r.number("TAXAS");
  o.DESCONTO = r.number("DESCONTO");
  // The times, the table and the tab stay empty on NULL instead of turning into a zero value.
  o.DATAHORAPEDIDO = r.optTime("DATAHORAPEDIDO");
  o.DATAHORAENTREGA = r.optTime("DATAHORAENTREGA");
  o.Mesa = r.optInt("MESA");
  o.Comanda = r.optInt("COMANDA");
  o.ITENSSEMCODIGO = r.flag("ITENSSEMCODIGO");
  o.MesaAtiva = r.flag("MESA_ATIVA");
  o.SemVendaERP = r.flag("SEM_VENDA_ERP");
  // One check covers the columns above; without it a failed read would pass as an empty text or a
  // 0.
  if (auto s = r.status(); !s) return std::unexpected(s.error());
  return o;
}

core::Result<std::vector<domain::IntegrationOrder>> listOrders(const core::Context& ctx, Executor& db, OrderTable t,
                                                               std::string_view where, const Args& args, int limit) {
  // The filter stands three times in the statement, once in each copy of the key table.
  Args bound;
  bound.reserve(args.size() * 3);
  // The marks are positional and each copy of the filter uses its whole set in turn, so {a, b} has
  // to become {a, b, a, b, a, b}. If the number of copies in listSelect changes, this count and
  // the reserve above must follow.
  for (int i = 0; i < 3; ++i) bound.insert(bound.end(), args.begin(), args.end());
  auto rows = db.QueryArgs(ctx, listSelect(t, where, limit), bound);
  if (!rows) return std::unexpected(rows.error());
  std::vector<domain::IntegrationOrder> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto o = scanOrder(row);
    // One unreadable row fails the whole list; no partial list is returned.
    if (!o) return std::unexpected(o.error());
    out.push_back(std::move(*o));
  }
  std::ranges::sort(out, std::ranges::greater{}, &domain::IntegrationOrder::COD);  // newest first
  return out;
}

}  // namespace

// Lists live orders by status, ignoring case and surrounding spaces. "A" also brings "I", and "R"
// also brings "CANSOLICITADO"; other values match only themselves, so asking for "I" does not
// bring "A".
core::Result<std::vector<domain::IntegrationOrder>> listByStatus(const core::Context& ctx, Executor& db,
                                                                 std::string_view status, int limit) {
  const auto start = Clock::now();
  const std::string st = core::TrimSpace(status);
  // Zero and negative limits mean the default, so there is no way to ask for an unlimited list.
  if (limit <= 0) limit = 100;
  const std::string up = core::ToUpper(st);
  std::string where;
  Args args;
  if (up == "P") {
    where = "UPPER(TRIM(m.STATUS)) = 'P'";
  } else if (up == "A") {
    where = "UPPER(TRIM(m.STATUS)) IN ('A', 'I')";
  } else if (up == "R") {
    where = "UPPER(TRIM(m.STATUS)) IN ('R', 'CANSOLICITADO')";
  } else {
    where = "UPPER(TRIM(m.STATUS)) = ?";
    // The only branch with a "?", and so the only one that binds an argument; the fixed filters
    // must leave `args` empty.
    args.push_back(Value(up));
  }
  auto out = listOrders(ctx, db, OrderTable::kLive, where, args, limit);
  if (!out) return core::WrapFail("list ifoodmovimento", out.error());
  mlog(ctx).Debug("db query", {{"op", "list_by_status"},
                              {"table", "ifoodmovimento"},
                              {"platform_status", st},
                              {"limit", limit},
                              {"row_count", static_cast<std::int64_t>(out->size())},
                              {"duration_ms", msSince(start)}});
  return out;
}

// The archive counterpart matches the one status exactly, without the grouping of listByStatus:
// "A" does not bring "I" here.
core::Result<std::vector<domain::IntegrationOrder>> listArchivedByStatus(const core::Context& ctx, Executor& db,
                                                                         std::string_view status, int limit) {
  const auto start = Clock::now();
  const std::string st = core::TrimSpace(status);
  if (limit <= 0) limit = 200;
  auto out = listOrders(ctx, db, OrderTable::kArchive, "UPPER(TRIM(m.STATUS)) = ?", {Value(core::ToUpper(st))}, limit);
  if (!out) return core::WrapFail("list ifoodmovimentoam", out.error());
  mlog(ctx).Debug("db query", {{"op", "list_archived_by_status"},
                              {"table", "ifoodmovimentoam"},
                              {"platform_status", st},
                              {"limit", limit},
                              {"row_count", static_cast<std::int64_t>(out->size())},
                              {"duration_ms", msSince(start)}});
  return out;
}

core::Result<std::vector<domain::IntegrationOrder>> listRecent(const core::Context& ctx, Executor& db, int limit) {
  const auto start = Clock::now();
  if (limit <= 0) limit = 200;
  // An empty filter leaves out the WHERE clause, so orders of every status are listed, and there
  // is nothing to bind.
  auto out = listOrders(ctx, db, OrderTable::kLive, "", {}, limit);
  if (!out) return core::WrapFail("list ifoodmovimento recent", out.error());
  mlog(ctx).Debug("db query", {{"op", "list_recent"},
                              {"table", "ifoodmovimento"},
                              {"limit", limit},
                              {"row_count", static_cast<std::int64_t>(out->size())},
                              {"duration_ms", msSince(start)}});
  return out;
}

// Goes through the list query with a limit of 1, so a single order carries the same computed flags
// as a listed one. It looks only in the table it is given; a caller that wants both has to ask
// twice, as deleteOrder does.
core::Result<std::optional<domain::IntegrationOrder>> getOrderByCOD(const core::Context& ctx, Executor& db,
                                                                    OrderTable table, std::int64_t cod) {
  const auto start = Clock::now();
  auto rows = listOrders(ctx, db, table, "m.COD = ?", {Value(cod)}, 1);
  if (!rows) return std::unexpected(rows.error());
  const bool live = table == OrderTable::kLive;
  mlog(ctx).Debug("db query", {{"op", live ? "get_by_cod" : "get_archived_by_cod"},
                              {"table", live ? "ifoodmovimento" : "ifoodmovimentoam"},
                              {"cod", cod},
                              {"found", !rows->empty()},
                              {"duration_ms", msSince(start)}});
  if (rows->empty()) return std::optional<domain::IntegrationOrder>{};
  return std::optional<domain::IntegrationOrder>(std::move(rows->front()));
}

core::Result<std::optional<domain::RawOrderJSONRow>> getRawOrderJSON(const core::Context& ctx, Executor& db,
                                                                     std::int64_t cod) {
  // The live row wins when both tables hold the COD, even if its JSON is empty.
  for (std::string_view table : {"ifoodmovimento", "ifoodmovimentoam"}) {
    const auto start = Clock::now();
    auto row = db.QueryRow(
        ctx, fmt::format("SELECT COD, CODPEDIDO, PLATAFORMA, JSONPEDIDO FROM {} WHERE COD = ? LIMIT 1", table), cod);
    // A failed query ends the search at once. Going on to the archive could report the order as
    // missing, or return an older copy, when the live table merely could not be read.
    if (!row) return std::unexpected(row.error());
    mlog(ctx).Debug("db query", {{"op", "get_raw_json"},
                                {"table", table},
                                {"cod", cod},
                                {"found", row->has_value()},
                                {"duration_ms", msSince(start)}});
    if (!*row) continue;
    Reader r(**row);
    domain::RawOrderJSONRow out;
    out.COD = r.integer("COD");
    out.CODPEDIDO = r.text("CODPEDIDO");
    out.PLATAFORMA = r.text("PLATAFORMA");
    out.RawJSON = r.text("JSONPEDIDO");
    // A NULL JSON is no failure and comes back as empty text.
    if (auto s = r.status(); !s) return std::unexpected(s.error());
    return std::optional<domain::RawOrderJSONRow>(std::move(out));
  }
  return std::optional<domain::RawOrderJSONRow>{};
}

namespace {

// The child rows of an order, from the live table or, when it has none, from the archive one.
// `select` holds "{}" for the table; `scan` fills one record from a row's reader.
template <class T, class Scan>
core::Result<std::vector<T>> listChildRows(const core::Context& ctx, Executor& db, std::string_view op,
                                           std::string_view live, std::string_view archive, std::string_view select,
                                           std::int64_t cod, Scan scan) {
  std::vector<T> out;
  for (std::string_view table : {live, archive}) {
    const auto start = Clock::now();
    // A table name cannot be bound as a parameter, so it is formatted in. `select` is known only
    // at run time, hence fmt::runtime; a literal brace in it would have to be doubled.
    auto rows = db.Query(ctx, fmt::format(fmt::runtime(select), table), cod);
    if (!rows) return core::WrapFail(fmt::format("list {}", table), rows.error());
    mlog(ctx).Debug("db query", {{"op", std::string(op)},
                                {"table", table},
                                {"cod_mov", cod},
                                {"row_count", static_cast<std::int64_t>(rows->size())},
                                {"duration_ms", msSince(start)}});
    for (const auto& row : *rows) {
      Reader r(row);
      T item = scan(r);
      // Checked for each row before it is kept, so that fallback values from a failed read never
      // reach the list.
      if (auto s = r.status(); !s) return core::WrapFail(fmt::format("list {}", table), s.error());
      out.push_back(std::move(item));
    }
    // Rows from the two tables are never mixed. An order without children costs both queries and
    // gives an empty list, not an error.
    if (!out.empty()) break;
  }
  return out;
}

}  // namespace

// Lines come in COD order. The subquery adds the name of the undeleted menu product and gives
// NULL, read as empty text, when the code matches none.
core::Result<std::vector<domain::OrderLineRow>> listOrderLines(const core::Context& ctx, Executor& db,
                                                               std::int64_t cod) {
  return listChildRows<domain::OrderLineRow>(
      ctx, db, "list_order_lines", "ifooddetmovimento", "ifooddetmovimentoam",
      "SELECT d.COD, d.NOME, d.TIPO, d.IDITEMPLATAFORMA, d.VALOR, d.QUANT, d.OBS, d.CODPAI, d.CODCARDAPIO, "
      "(SELECT p.NOME FROM produtos p WHERE p.CODPERS = d.CODCARDAPIO AND p.DEL = 'N' LIMIT 1) AS NOMETAVELO "
      "FROM {} d WHERE d.CODMOV = ? ORDER BY d.COD",
      cod, [](Reader& r) {
        domain::OrderLineRow l;
        l.COD = r.integer("COD");
        l.Nome = r.text("NOME");
        l.Tipo = r.text("TIPO");
        l.IDItemPlataforma = r.text("IDITEMPLATAFORMA");
        l.Valor = r.number("VALOR");
        l.Quant = r.number("QUANT");
        // Trimmed after decoding, since spaces at the ends may show only in the decoded text.
        l.Obs = core::TrimSpace(taveloBlobDecode(r.text("OBS")));
        l.CodPai = r.integer("CODPAI");
        // Only a positive code is taken over; NULL, 0 and negative values leave the field at its
        // default.
        if (auto c = r.optInt("CODCARDAPIO"); c && *c > 0) l.CodCardapio = *c;
        l.NomeTavelo = core::TrimSpace(r.text("NOMETAVELO"));
        return l;
      });
}

core::Result<std::vector<domain::PaymentRow>> listPayments(const core::Context& ctx, Executor& db, std::int64_t cod) {
  return listChildRows<domain::PaymentRow>(
      ctx, db, "list_payments", "ifoodpagamentos", "ifoodpagamentosam",
      "SELECT COD, NOME, CODE, VALOR, PREPAGO, TROCO, BANDEIRA, CODPAGTAVELO FROM {} WHERE CODMOV = ? ORDER BY COD",
      cod, [](Reader& r) {
        domain::PaymentRow p;
        p.COD = r.integer("COD");
        p.Nome = r.text("NOME");
        p.Code = r.text("CODE");
        p.Valor = r.number("VALOR");
        p.Prepago = r.text("PREPAGO");
        p.Troco = r.number("TROCO");
        p.Bandeira = r.text("BANDEIRA");
        // Stays empty on NULL, so a payment without a code can be told from one with code 0. The
        // amounts read NULL as 0.
        p.CodPagTavelo = r.optInt("CODPAGTAVELO");
        return p;
      });
}

// Deletes an order with its lines and payments and returns the header as it stood before, or an
// empty value if neither table has it. It stops at the first table holding the COD, so an archived
// order with the same COD is left alone while a live one exists.
core::Result<std::optional<domain::IntegrationOrder>> deleteOrder(const core::Context& ctx, Executor& db,
                                                                  std::int64_t cod) {
  struct Tables {
    OrderTable which;
    std::string_view det, pag, hdr;
  };
  for (const Tables& t : {Tables{OrderTable::kLive, "ifooddetmovimento", "ifoodpagamentos", "ifoodmovimento"},
                          Tables{OrderTable::kArchive, "ifooddetmovimentoam", "ifoodpagamentosam",
                                 "ifoodmovimentoam"}}) {
    // Read before deleting: the row is the return value, and its flags depend on lines that are
    // about to go.
    auto o = getOrderByCOD(ctx, db, t.which, cod);
    if (!o) return std::unexpected(o.error());
    if (!*o) continue;
    // Children go first and the header last. If a statement fails, the header is still there and a
    // repeated call finds the order again; with the header deleted first, the remaining children
    // could no longer be reached this way.
    for (const auto& sql : {fmt::format("DELETE FROM {} WHERE CODMOV = ?", t.det),
                            fmt::format("DELETE FROM {} WHERE CODMOV = ?", t.pag),
                            fmt::format("DELETE FROM {} WHERE COD = ?", t.hdr)}) {
      // Rows already deleted stay deleted; the statements after the failing one are not run.
      if (auto r = db.Exec(ctx, sql, cod); !r) return std::unexpected(r.error());
    }
    return o;
  }
  return std::optional<domain::IntegrationOrder>{};
}

// Marks a live order approved and clears its attempts and message. SERVIDOR is filled in only when
// blank, so an order already assigned keeps its server.
core::Result<void> approveOrder(const core::Context& ctx, Executor& db, std::string_view servidor, std::int64_t cod) {
  const auto start = Clock::now();
  auto r = db.Exec(ctx,
                   "UPDATE ifoodmovimento SET STATUS = 'A', NUMTENTATIVAS = 0, MSGETAPA = NULL, "
                   "SERVIDOR = CASE WHEN TRIM(COALESCE(SERVIDOR, '')) = '' THEN ? ELSE SERVIDOR END WHERE COD = ?",
                   servidor, cod);
  // Logged before the result is checked, here and in the status updates below, so a failed
  // statement leaves its duration in the log too.
  mlog(ctx).Debug("db exec", {{"op", "approve_by_cod"},
                             {"table", "ifoodmovimento"},
                             {"cod", cod},
                             {"duration_ms", msSince(start)}});
  // A COD that matches no row still counts as success; callers that need to know must read the
  // order.
  if (!r) return std::unexpected(r.error());
  return {};
}

// Overwrites whatever status the row has, a cancelled "R" included. Use
// setStatusByCODUnlessCancelled where a cancellation must stand.
core::Result<void> setStatusByCOD(const core::Context& ctx, Executor& db, std::int64_t cod, std::string_view status) {
  const auto start = Clock::now();
  auto r = db.Exec(ctx, "UPDATE ifoodmovimento SET STATUS = ? WHERE COD = ?", status, cod);
  mlog(ctx).Debug("db exec", {{"op", "set_status_by_cod"},
                             {"table", "ifoodmovimento"},
                             {"cod", cod},
                             {"platform_status", status},
                             {"duration_ms", msSince(start)}});
  if (!r) return std::unexpected(r.error());
  return {};
}

// Returns false only for a row that is cancelled, meaning "R" in either case, with or without
// spaces. A row at "CANSOLICITADO" is still updated, while asking for "R" on a row already at "R"
// gives false as well.
core::Result<bool> setStatusByCODUnlessCancelled(const core::Context& ctx, Executor& db, std::int64_t cod,
                                                 std::string_view status) {
  const auto start = Clock::now();
  // The condition sits in the UPDATE itself, so a cancellation arriving between a separate read
  // and the write cannot be overwritten.
  auto r = db.Exec(ctx,
                   "UPDATE ifoodmovimento SET STATUS = ? WHERE COD = ? AND UPPER(TRIM(COALESCE(STATUS, ''))) <> 'R'",
                   status, cod);
  mlog(ctx).Debug("db exec", {{"op", "set_status_by_cod_unless_cancelled"},
                             {"table", "ifoodmovimento"},
                             {"cod", cod},
                             {"platform_status", status},
                             {"duration_ms", msSince(start)}});
  if (!r) return std::unexpected(r.error());
  if (r->rows_affected > 0) return true;
  // No change: the row already held the letter, is gone, or is cancelled; only the last is a refusal.
  auto row = db.QueryRow(ctx, "SELECT UPPER(TRIM(COALESCE(STATUS, ''))) AS S FROM ifoodmovimento WHERE COD = ?", cod);
  if (!row) return std::unexpected(row.error());
  // A row that is gone is not a refusal.
  if (!*row) return true;
  auto s = (*row)->Get<std::string>("S");
  if (!s) return std::unexpected(s.error());
  return *s != "R";
}

// Matches by the marketplace's order id instead of COD and has no limit, so every live row with
// that id changes.
core::Result<void> setStatusByCODPedido(const core::Context& ctx, Executor& db, std::string_view order,
                                        std::string_view status) {
  const auto start = Clock::now();
  auto r = db.Exec(ctx, "UPDATE ifoodmovimento SET STATUS = ? WHERE CODPEDIDO = ?", status, order);
  mlog(ctx).Debug("db exec", {{"op", "set_status_by_codpedido"},
                             {"table", "ifoodmovimento"},
                             {"order_id", order},
                             {"platform_status", status},
                             {"duration_ms", msSince(start)}});
  if (!r) return std::unexpected(r.error());
  return {};
}

// Moves an order to "F" only while it is at "A" with a blank SERVIDOR, both tested in the UPDATE
// itself. An order that approveOrder gave a non-blank server no longer qualifies.
core::Result<bool> concludeOrphanApproved(const core::Context& ctx, Executor& db, std::int64_t cod) {
  auto r = db.Exec(ctx,
                   "UPDATE ifoodmovimento SET STATUS = 'F' WHERE COD = ? AND UPPER(TRIM(COALESCE(STATUS, ''))) = 'A' "
                   "AND TRIM(COALESCE(SERVIDOR, '')) = ''",
                   cod);
  if (!r) return std::unexpected(r.error());
  // False covers a missing row, another status and an assigned server alike.
  return r->rows_affected > 0;
}

}  // namespace quintaro::mysql
