#pragma once
// The ERP menu facts line normalisation needs, read once per import.
#include <vector>

#include "adapters/mysql/normalize_lines.hpp"
#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"
#include "domain/parsed_order.hpp"

namespace quintaro::mysql {

// The facts of every distinct non-zero menu code among `lines` (live products only). No query
// runs when there is no code. A failed query is logged and gives no facts: the import goes on
// with the lines priced as normal products.
CardapioInfos cardapioInfos(const core::Context& ctx, Executor& db,
                            const std::vector<domain::VovAzuvivizOrderLine>& lines);

// Line normalisation with the menu read from `db`; nothing happens to an empty list or without a
// database (db == nullptr).
void normalizeTaveloLines(const core::Context& ctx, Executor* db, std::vector<domain::VovAzuvivizOrderLine>& lines,
                          NormalizeFlags flags);

}  // namespace quintaro::mysql
