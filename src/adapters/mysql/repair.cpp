/*
 * Finds damaged tables in a fixed list and repairs them one by one. RepairCrashedTables asks
 * tableNeedsRepair about each table and calls repairTable only for those reported damaged; a
 * failure is logged and the loop moves on. Both verdicts come from the message rows that CHECK
 * TABLE and REPAIR TABLE return, since a statement can succeed and still report an error in its
 * rows.
 */
#include "adapters/mysql/repair.hpp"

#include <algorithm>
#include <cctype>

#include "adapters/mysql/sql_quote.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {
namespace {

// Takes unsigned char because std::tolower is undefined for negative values, which plain char can
// give for non-ASCII bytes.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

const std::vector<std::string>& RepairedTableNames() {
  static const std::vector<std::string> kTables = {
      "ifoodmovimento",      "ifooddetmovimento",  "ifoodpagamentos",  "ifoodmovimentoam",
      "ifooddetmovimentoam", "ifoodpagamentosam", "ifoodpedidosjson", "ifoodlogs"};
  return kTables;
}

// Answers false whenever the check cannot be read, so a repair starts only on a clear report of
// damage.
bool tableNeedsRepair(const core::Context& ctx, Executor& db, std::string_view table) {
  auto rows = db.Query(ctx, "CHECK TABLE " + quoteIdent(table) + " QUICK");
  if (!rows) return false;
  bool needs = false;
  for (const Row& r : *rows) {
    // The rows hold table, operation, message type and message text; only the last two matter
    // here.
    if (r.size() < 4) return false;
    auto type = r.Get<std::optional<std::string>>(2);
    auto text = r.Get<std::optional<std::string>>(3);
    if (!type || !text) return false;
    const std::string t = lower(type->value_or(""));
    const std::string m = text->value_or("");
    // A missing table is also reported as an error, so it has to be ruled out before the test
    // below.
    if (lower(m).find("doesn't exist") != std::string::npos) return false;
    // Warnings and notes alone do not count: it takes an error row or a final status other than
    // OK.
    if (t == "error" || (t == "status" && lower(m) != "ok")) needs = true;
  }
  return needs;
}

bool repairOK(const core::Context& ctx, Executor& db, std::string_view statement) {
  auto rows = db.Query(ctx, statement);
  if (!rows) return false;
  // Success needs a status row saying OK and no error row; an empty result is a failure.
  bool ok = false;
  for (const Row& r : *rows) {
    if (r.size() < 4) return false;
    auto type = r.Get<std::optional<std::string>>(2);
    auto text = r.Get<std::optional<std::string>>(3);
    if (!type || !text) return false;
    const std::string t = lower(type->value_or(""));
    if (t == "error") return false;
    if (t == "status" && lower(text->value_or("")) == "ok") ok = true;
  }
  return ok;
}

bool repairTable(const core::Context& ctx, Executor& db, std::string_view table) {
  const std::string quoted = quoteIdent(table);
  // Tries the ordinary repair first; EXTENDED rebuilds the index row by row and is much slower.
  if (repairOK(ctx, db, "REPAIR TABLE " + quoted)) return true;
  return repairOK(ctx, db, "REPAIR TABLE " + quoted + " EXTENDED");
}

std::vector<std::string> RepairCrashedTables(const core::Context& ctx, Executor& db) {
  const auto log = logging::WithComponentCtx(ctx, "mysql");
  std::vector<std::string> repaired;
  for (const auto& table : RepairedTableNames()) {
    if (!tableNeedsRepair(ctx, db, table)) continue;
    log.Warn("tabela MyISAM corrompida, reparando", {{"table", table}, {"code", "TABLE_REPAIR"}});
    if (repairTable(ctx, db, table)) {
      log.Info("tabela reparada", {{"table", table}, {"code", "TABLE_REPAIR"}});
      repaired.push_back(table);
    } else {
      log.Error("não foi possível reparar a tabela", {{"table", table}, {"code", "TABLE_REPAIR_FAIL"}});
    }
  }
  return repaired;
}

}  // namespace quintaro::mysql
