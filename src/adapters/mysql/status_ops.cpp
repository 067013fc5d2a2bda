/*
 * Reads and updates the header rows of orders through parameterised SQL. An OrderKey supplies both
 * the WHERE text and the values for its placeholders, and the statements built on it put the two
 * in matching positions. Database errors come back as unexpected, while a missing row is an
 * ordinary result: false, an empty status or nullopt. The two id lists share one runner, which
 * binds the platform and then the account.
 */
#include "adapters/mysql/status_ops.hpp"

#include <fmt/format.h>

#include "adapters/mysql/account_rows.hpp"
#include "core/utf8.hpp"

namespace quintaro::mysql {

// The placeholders must stay in the order args() fills them. NULLIF turns a stored '' into NULL
// and COALESCE turns NULL into 'default', so rows saved without an account match a key for
// "default".
std::string OrderKey::where() const {
  if (!account) return "PLATAFORMA = ? AND CODPEDIDO = ?";
  return "PLATAFORMA = ? AND COALESCE(NULLIF(IDCONTA, ''), 'default') = ? AND CODPEDIDO = ?";
}

// Two values without an account, three with one, in step with where().
Args OrderKey::args() const {
  if (!account) return {Value(platform), Value(order)};
  return {Value(platform), Value(*account), Value(order)};
}

OrderKey anyAccountKey(std::string_view platform, std::string_view order) {
  return {std::string(platform), std::nullopt, std::string(order)};
}

OrderKey accountKey(std::string_view platform, std::string_view acct, std::string_view order) {
  return {std::string(platform), accountOrDefault(acct), std::string(order)};
}

core::Result<bool> orderRowExists(const core::Context& ctx, Executor& db, const OrderKey& key,
                                  std::string_view table) {
  // The table name is spliced into the text because a placeholder cannot stand for one, so it must
  // be a fixed name and not outside input.
  auto row = db.QueryRowArgs(ctx, fmt::format("SELECT 1 FROM {} WHERE {} LIMIT 1", table, key.where()), key.args());
  if (!row) return std::unexpected(row.error());
  return row->has_value();
}

core::Result<ports::OrderStatusRef> orderStatus(const core::Context& ctx, Executor& db, const OrderKey& key) {
  auto row = db.QueryRowArgs(ctx, "SELECT STATUS, COD FROM ifoodmovimento WHERE " + key.where() + " LIMIT 1",
                             key.args());
  if (!row) return std::unexpected(row.error());
  ports::OrderStatusRef ref;
  // No row is not an error: the untouched ref goes back, with an empty status and COD 0.
  if (!*row) return ref;
  std::optional<std::string> status;
  if (auto s = (*row)->Scan(status, ref.COD); !s) return std::unexpected(s.error());
  ref.Status = status.value_or("");
  return ref;
}

core::Result<std::optional<std::string>> orderConta(const core::Context& ctx, Executor& db, std::string_view platform,
                                                    std::string_view order, bool blank_as_default) {
  auto row = db.QueryRow(ctx, "SELECT IDCONTA FROM ifoodmovimento WHERE PLATAFORMA = ? AND CODPEDIDO = ? LIMIT 1",
                         platform, order);
  if (!row) return std::unexpected(row.error());
  // The Result holds a value here, and that value is nullopt; a row whose IDCONTA is NULL gives an
  // empty string instead.
  if (!*row) return std::optional<std::string>{};
  auto conta = (*row)->Get<std::optional<std::string>>(0);
  if (!conta) return std::unexpected(conta.error());
  std::string v = conta->value_or("");
  // An IDCONTA of spaces alone counts as blank too; any other value is returned untrimmed.
  if (blank_as_default && core::TrimSpace(v).empty()) v = std::string(kDefaultAccount);
  return std::optional<std::string>(std::move(v));
}

core::Result<bool> updateOrderRows(const core::Context& ctx, Executor& db, const OrderKey& key,
                                   std::string_view set_clause, Args args) {
  const Args k = key.args();
  // The SET placeholders come before those of the WHERE in the statement, so the key's values must
  // follow the caller's.
  args.insert(args.end(), k.begin(), k.end());
  auto r = db.ExecArgs(ctx, fmt::format("UPDATE ifoodmovimento SET {} WHERE {}", set_clause, key.where()), args);
  if (!r) return std::unexpected(r.error());
  // Writing the value a row already holds gives false, so false does not prove that the row is
  // missing.
  return r->rows_affected > 0;
}

core::Result<bool> markOrderCancelled(const core::Context& ctx, Executor& db, const OrderKey& key) {
  return updateOrderRows(ctx, db, key, "STATUS = 'R', STATUSIFOOD = 'CANCELLED'", {});
}

core::Result<bool> backfillContact(const core::Context& ctx, Executor& db, const OrderKey& key, std::string_view ddd,
                                   std::string_view phone, std::string_view document) {
  const Args k = key.args();
  // Each value is bound twice, once for the <> '' test and once for THEN. With 11, 888 and 456
  // given, a row with no DDD, FONE 999 and no NDOC ends as 11, 999, 456. A row that has both FONE
  // and NDOC is skipped, even if its DDD is empty.
  Args args{Value(ddd), Value(ddd), Value(phone), Value(phone), Value(document), Value(document)};
  args.insert(args.end(), k.begin(), k.end());
  auto r = db.ExecArgs(
      ctx,
      "UPDATE ifoodmovimento SET "
      "DDD = CASE WHEN COALESCE(DDD, '') = '' AND ? <> '' THEN ? ELSE DDD END, "
      "FONE = CASE WHEN COALESCE(FONE, '') = '' AND ? <> '' THEN ? ELSE FONE END, "
      "NDOC = CASE WHEN COALESCE(NDOC, '') = '' AND ? <> '' THEN ? ELSE NDOC END "
      "WHERE " + key.where() + " AND (COALESCE(FONE, '') = '' OR COALESCE(NDOC, '') = '')",
      args);
  if (!r) return std::unexpected(r.error());
  return r->rows_affected > 0;
}

namespace {

// The SQL must hold exactly two placeholders, platform first and account second. A NULL id becomes
// an empty entry, and one unreadable id fails the whole list.
core::Result<std::vector<std::string>> orderIDs(const core::Context& ctx, Executor& db, std::string_view sql,
                                                std::string_view platform, std::string_view acct) {
  auto rows = db.Query(ctx, sql, platform, accountOrDefault(acct));
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> ids;
  for (const auto& r : *rows) {
    auto id = r.Get<std::optional<std::string>>(0);
    if (!id) return std::unexpected(id.error());
    ids.push_back(id->value_or(""));
  }
  return ids;
}

}  // namespace

core::Result<std::vector<std::string>> pendingOrderIDs(const core::Context& ctx, Executor& db,
                                                       std::string_view platform, std::string_view acct) {
  // The explicit IS NULL test keeps orders without a time, which the >= comparison alone would
  // drop.
  return orderIDs(ctx, db,
                  "SELECT CODPEDIDO FROM ifoodmovimento WHERE PLATAFORMA = ? AND "
                  "COALESCE(NULLIF(IDCONTA, ''), 'default') = ? AND STATUS IN ('P', 'X') AND "
                  "(DATAHORAPEDIDO IS NULL OR DATAHORAPEDIDO >= NOW() - INTERVAL 8 HOUR)",
                  platform, acct);
}

core::Result<std::vector<std::string>> importedOpenOrderIDs(const core::Context& ctx, Executor& db,
                                                            std::string_view platform, std::string_view acct) {
  // A NULL time makes the comparison NULL, so orders without one are left out here, unlike in
  // pendingOrderIDs. The sort runs before the limit, so the 50 highest COD values are kept.
  return orderIDs(ctx, db,
                  "SELECT CODPEDIDO FROM ifoodmovimento WHERE PLATAFORMA = ? AND "
                  "COALESCE(NULLIF(IDCONTA, ''), 'default') = ? AND STATUS IN ('A', 'I', 'C', 'T', 'V') AND "
                  "DATAHORAPEDIDO >= NOW() - INTERVAL 8 HOUR ORDER BY COD DESC LIMIT 50",
                  platform, acct);
}

}  // namespace quintaro::mysql
