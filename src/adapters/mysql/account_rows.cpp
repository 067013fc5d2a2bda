/*
 * Builds and runs the INSERT and UPDATE statements that write account rows of
 * configplataformaloja. The two upserts create a missing row and, once the database has accepted
 * the statement, queue the same statement with its values written in as literals for replication.
 * The column update touches existing rows only, queues nothing, and looks the row up afterwards
 * when nothing changed. All three turn a blank account id into the default one before using it.
 */
#include "adapters/mysql/account_rows.hpp"

#include <fmt/format.h>

#include "adapters/mysql/account_text.hpp"
#include "adapters/mysql/schema.hpp"
#include "adapters/mysql/sql_quote.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {
namespace {

constexpr std::string_view kTable = "configplataformaloja";

logging::Logger db_log(const core::Context& ctx) { return logging::WithComponentCtx(ctx, "mysql"); }

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

}  // namespace

std::string accountOrDefault(std::string_view acct) {
  std::string id = core::TrimSpace(acct);
  if (id.empty()) id = kDefaultAccount;
  return id;
}

// Leans towards on: an empty or unknown value reads as active, and only text such as " n "
// switches the account off.
bool readActiveFlag(std::string_view value, bool not_null) {
  if (!not_null) return true;
  return core::ToUpper(core::TrimSpace(value)) != "N";
}

// Leans the other way from readActiveFlag: an empty or unknown value reads as off.
bool readAutoAtendimentoFlag(std::string_view value, bool not_null) {
  if (!not_null) return false;
  return core::ToUpper(core::TrimSpace(value)) == "S";
}

core::Result<void> upsertAccount(const core::Context& ctx, Executor& db, std::string_view platform,
                                 std::string_view acct, const std::vector<accCol>& cols, std::optional<bool> active) {
  const std::string id = accountOrDefault(acct);
  // The platform and the normalised id are checked together with the caller's columns, before any
  // SQL is built.
  AccountTexts texts{{"PLATAFORMA", platform}, {"IDCONTA", id}};
  for (const auto& c : cols) texts.emplace_back(c.name, c.value);
  if (auto ok = checkAccountTexts(texts); !ok) return ok;

  // names, args and literals grow in step, one entry per column. Adding to one without the others
  // would bind a value to the wrong column or make the queued statement differ from the one
  // executed.
  std::vector<std::string> names{"PLATAFORMA", "IDCONTA"};
  Args args{Value(platform), Value(id)};
  std::vector<std::string> literals{sqlQuote(platform), sqlQuote(id)};
  std::string updates;
  for (const auto& c : cols) {
    names.push_back(c.name);
    args.emplace_back(c.value);
    literals.push_back(sqlQuote(c.value));
    if (!updates.empty()) updates += ", ";
    // An empty CLIENTSECRET marked preserve leaves the stored secret alone on update, but a new
    // row still receives the empty string. Without preserve, an empty value overwrites what is
    // stored.
    if (c.preserve) {
      updates += fmt::format("{0} = IF(VALUES({0}) = '', {0}, VALUES({0}))", c.name);
    } else {
      updates += fmt::format("{0} = VALUES({0})", c.name);
    }
  }
  // The flag is in the INSERT list either way, so a new row gets S by default. It joins the update
  // list only when the caller gave it, which keeps a disabled account disabled through an ordinary
  // save.
  const std::string flag = active.value_or(true) ? "S" : "N";
  names.emplace_back("ATIVO");
  args.emplace_back(flag);
  literals.push_back(sqlQuote(flag));
  if (active) updates += std::string(updates.empty() ? "" : ", ") + "ATIVO = VALUES(ATIVO)";
  // Without columns of its own the upsert only makes sure the row exists.
  if (updates.empty()) updates = "IDCONTA = IDCONTA";

  std::string placeholders;
  for (std::size_t i = 0; i < names.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
  const std::string head = fmt::format("INSERT INTO {} ({}) VALUES (", kTable, join_names(names));
  const std::string tail = fmt::format(") ON DUPLICATE KEY UPDATE {}", updates);

  if (auto r = db.ExecArgs(ctx, head + placeholders + tail, args); !r) {
    db_log(ctx).Error("falha no db exec", {{"op", "default_account_upsert"},
                                           {"platform", platform},
                                           {"err", withoutQuotedValue(r.error())},
                                           {"code", "DB_EXEC_FAIL"}});
    return std::unexpected(withoutQuotedValue(r.error()));
  }
  // Queued only after the statement succeeded, with quoted literals in place of the placeholders
  // because the log entry is plain SQL text without bound arguments.
  enqueueSQLLog(ctx, db, head + join_names(literals) + tail);
  db_log(ctx).Info("db exec", {{"op", "default_account_upsert"}, {"table", kTable}, {"platform", platform}});
  return {};
}

core::Result<void> updateAccountColumns(const core::Context& ctx, Executor& db, std::string_view platform,
                                        std::string_view acct, std::string_view op, std::string_view set_clause,
                                        const Args& args) {
  const std::string id = accountOrDefault(acct);
  // The WHERE placeholders follow those of the SET clause, so platform and id must come last. A
  // clause with two placeholders runs with four arguments.
  Args bound = args;
  bound.emplace_back(platform);
  bound.emplace_back(id);
  const std::string where = fmt::format("PLATAFORMA = ? AND {}", kAccountMatchSQL);
  auto r = db.ExecArgs(ctx, fmt::format("UPDATE {} SET {} WHERE {}", kTable, set_clause, where), bound);
  if (!r) {
    db_log(ctx).Error("falha no db exec",
                      {{"op", op}, {"platform", platform}, {"err", withoutQuotedValue(r.error())}, {"code", "DB_EXEC_FAIL"}});
    return std::unexpected(withoutQuotedValue(r.error()));
  }
  if (r->rows_affected > 0) {
    db_log(ctx).Debug("db exec", {{"op", op}, {"table", kTable}, {"platform", platform}});
    return {};
  }
  // Nothing changed: either the values were already stored or there is no row to write to. Only
  // the second loses what the client learned, so only it is reported as a warning.
  auto exists = db.QueryRow(ctx, fmt::format("SELECT 1 FROM {} WHERE {} LIMIT 1", kTable, where), platform, id);
  // The outer test asks whether the lookup worked, the inner one whether it found a row. A failed
  // lookup takes the debug branch, and the update still counts as a success.
  if (exists && !*exists) {
    db_log(ctx).Warn("write-back ignorado — conta default inexistente",
                     {{"op", op}, {"table", kTable}, {"platform", platform}});
  } else {
    db_log(ctx).Debug("db exec", {{"op", op}, {"table", kTable}, {"platform", platform}, {"changed", false}});
  }
  return {};
}

core::Result<void> UpsertPlatformActiveAccount(const core::Context& ctx, Executor& db, std::string_view platform,
                                               std::string_view acct, bool active) {
  const std::string id = accountOrDefault(acct);
  const std::string_view flag = active ? "S" : "N";
  // Shared by the executed and the queued statement so that both update ATIVO alone and leave an
  // existing row's other columns untouched.
  constexpr std::string_view kTail = ") ON DUPLICATE KEY UPDATE ATIVO = VALUES(ATIVO)";
  const std::string head = fmt::format("INSERT INTO {} (PLATAFORMA, IDCONTA, ATIVO) VALUES (", kTable);
  if (auto r = db.Exec(ctx, head + "?, ?, ?" + std::string(kTail), platform, id, flag); !r) {
    db_log(ctx).Error("falha no db exec", {{"op", "platform_active_upsert"},
                                           {"platform", platform},
                                           {"err", withoutQuotedValue(r.error())},
                                           {"code", "DB_EXEC_FAIL"}});
    return std::unexpected(withoutQuotedValue(r.error()));
  }
  enqueueSQLLog(ctx, db,
                head + fmt::format("{}, {}, {}", sqlQuote(platform), sqlQuote(id), sqlQuote(flag)) + std::string(kTail));
  db_log(ctx).Info("db exec", {{"op", "platform_active_upsert"},
                               {"table", kTable},
                               {"platform", platform},
                               {"idconta", id},
                               {"active", active}});
  return {};
}

}  // namespace quintaro::mysql
