#pragma once
// Moving a concluded order (header, lines, payments) to the archive twins ifoodmovimentoam,
// ifooddetmovimentoam and ifoodpagamentosam, keeping its COD, and bringing an archived order back
// approved. Neither move is replicated.
//
// The ERP's tables are MyISAM: ROLLBACK undoes nothing, so a move that fails half-way leaves part
// of it done. Both moves are therefore written to be re-run: each first clears what an earlier,
// interrupted run of the same move left at its destination, but only for a table whose source
// still holds the order's rows (once a source table has been emptied, the destination holds the
// only copy).
#include <cstdint>
#include <string>
#include <string_view>

#include "adapters/mysql/montagem.hpp"
#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::mysql {

// The column lists of the moves, joined with ", ".
std::string_view archiveHeaderColumns();   // 58 columns, `END` in backticks, AGENDADO left out
std::string_view archiveLineColumns();     // 15 columns
std::string_view archivePaymentColumns();  // 15 columns

struct DetCopy {
  std::string insert_list;
  std::string select_list;  // NOME read through CONVERT(NOME USING latin1)
};

// The line lists, with CODMONTAGEM when both line tables have it (the active table by the cached
// probe, the archive by a fresh probe; a failed probe counts as no).
DetCopy archiveDetCopy(const core::Context& ctx, Executor& db, CodMontagemProbe& probe);

// Moves the order with this key (account blank = "default") and COD into the archive tables.
// An order no longer in the active table fails with "archive: pedido <id> (<platform>) ausente da
// ativa — já arquivado por outro processo?".
core::Result<void> ArchiveOrder(const core::Context& ctx, Pool& pool, CodMontagemProbe& probe, std::string_view order,
                                std::string_view platform, std::string_view acct, std::int64_t cod);

// Copies the archived order back to the active tables (its header held at "P"), removes it from
// the archive and, last, approves it (status "A", no attempts, no step message, the stored server
// or `own_server` when blank). A rerun after an interruption finishes the move; an order found live
// at "A" or past it (the ERP may have taken it) is left alone and reported with
// ports::ErrOrderAlreadyLive.
core::Result<void> UnarchiveAndApproveOrder(const core::Context& ctx, Pool& pool, CodMontagemProbe& probe,
                                            std::string_view own_server, std::int64_t cod);

}  // namespace quintaro::mysql
