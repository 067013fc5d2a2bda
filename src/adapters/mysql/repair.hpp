#pragma once
// Start-up check and repair of the ERP's MyISAM tables, which the server can find crashed.
#include <string>
#include <string_view>
#include <vector>

#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"

namespace quintaro::mysql {

// The tables examined, in order.
const std::vector<std::string>& RepairedTableNames();

// Checks each table and repairs those the server reports as damaged; a missing table is skipped.
// Returns the tables repaired (possibly none). Never fails: problems are logged.
std::vector<std::string> RepairCrashedTables(const core::Context& ctx, Executor& db);

bool tableNeedsRepair(const core::Context& ctx, Executor& db, std::string_view table);
bool repairTable(const core::Context& ctx, Executor& db, std::string_view table);
bool repairOK(const core::Context& ctx, Executor& db, std::string_view statement);

}  // namespace quintaro::mysql
