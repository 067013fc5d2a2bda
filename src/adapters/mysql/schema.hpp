#pragma once
// Probes of the current database's structure, the start-up schema steps that bring the ERP's
// schema up to what the backend needs, and the replication queue every configuration or structure
// change is copied into. None of the steps fails: each logs what went wrong and the start goes on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"

namespace quintaro::mysql {

// ---- Probes (on information_schema, restricted to DATABASE()) ----

// False also when the probe fails.
bool tableExists(const core::Context& ctx, Executor& db, std::string_view table);
// Whether the column exists, or the probe's error.
core::Result<bool> columnExistsErr(const core::Context& ctx, Executor& db, std::string_view table,
                                   std::string_view column);
// The column's declared maximum length in characters (0 for a column without one, such as a number
// or a date); nullopt when the probe failed or the column does not exist.
std::optional<std::int64_t> columnLength(const core::Context& ctx, Executor& db, std::string_view table,
                                         std::string_view column);
// False also when the probe fails.
bool indexExists(const core::Context& ctx, Executor& db, std::string_view table, std::string_view index);

// ---- Structural changes ----

struct StructuralChange {
  std::string statement;
  std::string object;  // "tabela x", "coluna t.c", "coluna t.c (alargada)", "índice t.i"
  std::string code;    // "SCHEMA_ALTER_FAIL" or "SCHEMA_INDEX_FAIL"
};

// Executes the change; on success queues it for replication and logs it, on failure logs a warning.
// True when the statement succeeded.
bool applyStructural(const core::Context& ctx, Executor& db, const StructuralChange& change);

void ensureTable(const core::Context& ctx, Executor& db, std::string_view table, std::string_view create_sql);
void ensureColumn(const core::Context& ctx, Executor& db, std::string_view table, std::string_view column,
                  std::string_view definition);
// Widens a column whose declared length is above 0 and below `min_length`; a missing column or a
// failed probe leaves it alone.
void ensureColumnAtLeast(const core::Context& ctx, Executor& db, std::string_view table, std::string_view column,
                         std::string_view definition, std::int64_t min_length);
void ensureIndex(const core::Context& ctx, Executor& db, std::string_view table, std::string_view index,
                 std::string_view create_sql);

// ---- The start-up schema steps, in the order they run ----

void EnsureIFoodColumns(const core::Context& ctx, Executor& db);
void EnsureAuditLogColumns(const core::Context& ctx, Executor& db);
void EnsureMultiStoreSchema(const core::Context& ctx, Executor& db);

// The CREATE TABLE statement of the per-account settings table.
std::string_view ConfigPlataformaLojaDDL();

// ---- Replication queue ----

// Queues one self-contained statement (no placeholders: values written with sqlQuote) in `sqllog`,
// normalised to end in exactly one ';'. A failure is logged (never with the statement text) and
// not returned: the change already made stands, unreplicated.
void enqueueSQLLog(const core::Context& ctx, Executor& db, std::string_view statement);

}  // namespace quintaro::mysql
