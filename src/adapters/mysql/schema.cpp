/*
 * Brings the tables of the current database up to the structure the backend needs and copies each
 * applied change into the `sqllog` queue. Each ensure function probes information_schema first
 * and, if something is missing or too short, passes a statement to applyStructural, which runs it,
 * queues it and logs the outcome. Failures end as warnings, so one failed step does not stop the
 * next. Because the probes run before each change, the steps can be repeated on a database that is
 * already up to date.
 */
#include "adapters/mysql/schema.hpp"

#include <fmt/format.h>

#include "adapters/mysql/sql_quote.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {
namespace {

// Shared by the success and failure lines of applyStructural, so both carry the same `op`.
logging::Logger schema_log(const core::Context& ctx) {
  return logging::WithComponentCtx(ctx, "mysql").With({{"op", "ensure_schema"}});
}

// Reads the first column of the first row as a count. A result without rows counts as 0, while a
// failed query stays an error, so callers can tell "none" from "unknown".
core::Result<std::int64_t> count_query(const core::Context& ctx, Executor& db, std::string_view sql, const Args& args) {
  auto row = db.QueryRowArgs(ctx, sql, args);
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  return (*row)->Get<std::int64_t>(0);
}

// The unique key allows several accounts per platform, told apart by IDCONTA, but only one row for
// each pair. IF NOT EXISTS lets the queued copy run where the table already exists. There is no
// closing ';' because enqueueSQLLog adds it. A column added here reaches existing tables only
// through its own ensureColumn call, as AUTOATENDIMENTO does.
constexpr std::string_view kConfigPlataformaLojaDDL =
    "CREATE TABLE IF NOT EXISTS `configplataformaloja` (\n"
    "  `COD` INT NOT NULL AUTO_INCREMENT,\n"
    "  `PLATAFORMA` VARCHAR(20) NOT NULL,\n"
    "  `IDCONTA` VARCHAR(60) NOT NULL DEFAULT 'default',\n"
    "  `NOMELOJA` VARCHAR(100) NULL,\n"
    "  `AUTHMODE` VARCHAR(30) NOT NULL DEFAULT '',\n"
    "  `IDLOJA` VARCHAR(150) NULL,\n"
    "  `LOGIN` VARCHAR(150) NULL,\n"
    "  `SENHA` VARCHAR(200) NULL,\n"
    "  `CLIENTID` VARCHAR(150) NULL,\n"
    "  `CLIENTSECRET` VARCHAR(150) NULL,\n"
    "  `TOKEN` LONGBLOB NULL,\n"
    "  `REFRESHTOKEN` LONGBLOB NULL,\n"
    "  `DATAEXPIRATOKEN` DATETIME NULL,\n"
    "  `DATAEXPIRAREFRESHTOKEN` DATETIME NULL,\n"
    "  `USERCODE` VARCHAR(100) NULL,\n"
    "  `AUTORIZATIONCODE` VARCHAR(500) NULL,\n"
    "  `AUTORIZATIONCODEVERIFIER` LONGBLOB NULL,\n"
    "  `TOKENAA` TEXT NULL,\n"
    "  `MERCHANTS` TEXT NULL,\n"
    "  `ATIVO` CHAR(1) NOT NULL DEFAULT 'S',\n"
    "  `AUTOATENDIMENTO` CHAR(1) NOT NULL DEFAULT 'N',\n"
    "  PRIMARY KEY (`COD`),\n"
    "  UNIQUE KEY `uq_plat_idconta` (`PLATAFORMA`, `IDCONTA`),\n"
    "  KEY `ix_plat` (`PLATAFORMA`)\n"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";

}  // namespace

std::string_view ConfigPlataformaLojaDDL() { return kConfigPlataformaLojaDDL; }

bool tableExists(const core::Context& ctx, Executor& db, std::string_view table) {
  auto n = count_query(ctx, db,
                       "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                       "TABLE_NAME = ?",
                       {Value(table)});
  return n && *n > 0;
}

core::Result<bool> columnExistsErr(const core::Context& ctx, Executor& db, std::string_view table,
                                   std::string_view column) {
  // DATABASE() limits the count to the schema of this connection; a table of the same name in
  // another schema on the server does not count.
  auto n = count_query(ctx, db,
                       "SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                       "TABLE_NAME = ? AND COLUMN_NAME = ?",
                       {Value(table), Value(column)});
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

std::optional<std::int64_t> columnLength(const core::Context& ctx, Executor& db, std::string_view table,
                                         std::string_view column) {
  auto row = db.QueryRow(ctx,
                         "SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                         "DATABASE() AND TABLE_NAME = ? AND COLUMN_NAME = ?",
                         table, column);
  if (!row || !*row) return std::nullopt;
  // CHARACTER_MAXIMUM_LENGTH is NULL for numbers and dates, so it is read as an optional and
  // turned into 0. A missing column yields no row and has already returned nullopt above.
  auto len = (*row)->Get<std::optional<std::int64_t>>(0);
  if (!len) return std::nullopt;
  return len->value_or(0);
}

bool indexExists(const core::Context& ctx, Executor& db, std::string_view table, std::string_view index) {
  auto n = count_query(ctx, db,
                       "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND "
                       "TABLE_NAME = ? AND INDEX_NAME = ?",
                       {Value(table), Value(index)});
  return n && *n > 0;
}

// The statement runs locally before it is queued. In the reverse order, a change the server
// refused would still be replicated. The result says nothing about the queue: a failed insert
// there is only logged, and this still returns true.
bool applyStructural(const core::Context& ctx, Executor& db, const StructuralChange& change) {
  auto r = db.Exec(ctx, change.statement);
  if (!r) {
    schema_log(ctx).Warn("falha em mudança estrutural",
                         {{"object", change.object}, {"err", r.error()}, {"code", change.code}});
    return false;
  }
  enqueueSQLLog(ctx, db, change.statement);
  schema_log(ctx).Info("estrutura aplicada e enfileirada para replicação", {{"object", change.object}});
  return true;
}

void ensureTable(const core::Context& ctx, Executor& db, std::string_view table, std::string_view create_sql) {
  // A failed probe also reads as "missing", so the CREATE may run against an existing table;
  // `create_sql` should therefore carry IF NOT EXISTS.
  if (tableExists(ctx, db, table)) return;
  applyStructural(ctx, db, {std::string(create_sql), fmt::format("tabela {}", table), "SCHEMA_ALTER_FAIL"});
}

void ensureColumn(const core::Context& ctx, Executor& db, std::string_view table, std::string_view column,
                  std::string_view definition) {
  // Returns early only when the probe succeeded and found the column. After a failed probe the
  // ALTER is tried anyway; if the column is there, MySQL refuses the duplicate name and the cost
  // is one warning.
  if (auto exists = columnExistsErr(ctx, db, table, column); exists && *exists) return;
  applyStructural(ctx, db,
                  {fmt::format("ALTER TABLE {} ADD COLUMN {} {}", quoteIdent(table), quoteIdent(column), definition),
                   fmt::format("coluna {}.{}", table, column), "SCHEMA_ALTER_FAIL"});
}

// MODIFY replaces the whole column definition, so `definition` must repeat attributes such as NOT
// NULL or they are lost. Its length should reach `min_length`, otherwise the column stays short
// and is altered again on the next run.
void ensureColumnAtLeast(const core::Context& ctx, Executor& db, std::string_view table, std::string_view column,
                         std::string_view definition, std::int64_t min_length) {
  const auto len = columnLength(ctx, db, table, column);
  // With a minimum of 20, a length of 10 is widened and 30 is left alone, so a longer column is
  // never cut down. Unlike ensureColumn, a failed probe stops here.
  if (!len || *len <= 0 || *len >= min_length) return;
  applyStructural(ctx, db,
                  {fmt::format("ALTER TABLE {} MODIFY {} {}", quoteIdent(table), quoteIdent(column), definition),
                   fmt::format("coluna {}.{} (alargada)", table, column), "SCHEMA_ALTER_FAIL"});
}

// `index` must be the name that `create_sql` gives the index; with a different name the probe
// would keep missing it and each run would try to create it again.
void ensureIndex(const core::Context& ctx, Executor& db, std::string_view table, std::string_view index,
                 std::string_view create_sql) {
  if (indexExists(ctx, db, table, index)) return;
  applyStructural(ctx, db, {std::string(create_sql), fmt::format("índice {}.{}", table, index), "SCHEMA_INDEX_FAIL"});
}

void EnsureIFoodColumns(const core::Context& ctx, Executor& db) {
  ensureColumn(ctx, db, "configplataforma", "AUTORIZATIONCODE", "VARCHAR(500) NULL DEFAULT NULL");
  ensureColumn(ctx, db, "configplataforma", "AUTORIZATIONCODEVERIFIER", "VARCHAR(500) NULL DEFAULT NULL");
  ensureColumn(ctx, db, "configplataforma", "USERCODE", "VARCHAR(100) NULL DEFAULT NULL");
  ensureColumn(ctx, db, "configplataforma", "SENHA", "VARCHAR(200) NULL DEFAULT NULL");
  ensureColumn(ctx, db, "configplataforma", "TOKENAA", "TEXT NULL DEFAULT NULL");
}

void EnsureAuditLogColumns(const core::Context& ctx, Executor& db) {
  ensureColumn(ctx, db, "ifoodlogs", "ACAO", "VARCHAR(50) NULL DEFAULT NULL");
  ensureColumn(ctx, db, "ifoodlogs", "DIRECAO", "CHAR(3) NULL DEFAULT NULL");
  ensureColumn(ctx, db, "ifoodlogs", "STATUS_DE", "VARCHAR(30) NULL DEFAULT NULL");
  ensureColumn(ctx, db, "ifoodlogs", "STATUS_PARA", "VARCHAR(30) NULL DEFAULT NULL");
  ensureColumn(ctx, db, "ifoodlogs", "DURACAO_MS", "INT NULL DEFAULT NULL");
  ensureColumn(ctx, db, "ifoodlogs", "REQUEST_ID", "VARCHAR(50) NULL DEFAULT NULL");
  ensureIndex(ctx, db, "ifoodlogs", "idx_ifoodlogs_codpedido",
              "CREATE INDEX idx_ifoodlogs_codpedido ON ifoodlogs (CODPEDIDO)");
}

void EnsureMultiStoreSchema(const core::Context& ctx, Executor& db) {
  // The table comes first because the next two steps work on it. On a fresh database they find
  // nothing to do, since the CREATE already declares both columns; they matter for a table made
  // earlier with a shorter PLATAFORMA or without AUTOATENDIMENTO.
  ensureTable(ctx, db, "configplataformaloja", kConfigPlataformaLojaDDL);
  ensureColumnAtLeast(ctx, db, "configplataformaloja", "PLATAFORMA", "VARCHAR(20) NOT NULL", 20);
  ensureColumn(ctx, db, "configplataformaloja", "AUTOATENDIMENTO", "CHAR(1) NOT NULL DEFAULT 'N'");
  ensureColumn(ctx, db, "ifoodmovimento", "IDCONTA", "VARCHAR(60) NULL DEFAULT NULL");
  ensureColumn(ctx, db, "ifoodmovimentoam", "IDCONTA", "VARCHAR(60) NULL DEFAULT NULL");
  ensureColumn(ctx, db, "ifoodmovimento", "AGENDADO", "CHAR(1) NULL DEFAULT NULL");
}

void enqueueSQLLog(const core::Context& ctx, Executor& db, std::string_view statement) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::string_view s = statement;
  const auto b = s.find_first_not_of(kSpace);
  // The npos check is needed because substr throws when its start lies past the end. Outer
  // whitespace goes before the semicolons are stripped, so a ';' followed by a newline is still
  // found at the end.
  s = b == std::string_view::npos ? std::string_view{} : s.substr(b, s.find_last_not_of(kSpace) - b + 1);
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  std::string text(s);
  text.push_back(';');
  // The statement is bound as a value, so quotes inside it need no further escaping. DATAHORA
  // takes the clock of the database server.
  if (auto r = db.Exec(ctx, "INSERT INTO sqllog (SQLTEXT, DATAHORA) VALUES (?, NOW())", text); !r) {
    // The error is passed through withoutQuotedValue before logging, because a queued statement
    // can contain passwords or tokens and server errors may quote part of what they were given.
    logging::WithComponentCtx(ctx, "mysql")
        .Warn("falha ao enfileirar sqllog para replicação",
              {{"op", "enqueue_sqllog"}, {"err", withoutQuotedValue(r.error())}, {"code", "DB_EXEC_FAIL"}});
  }
}

}  // namespace quintaro::mysql
