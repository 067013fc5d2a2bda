/*
 * Looks up the menu facts of a set of order lines in one query and hands them to line
 * normalisation. Codes are gathered without repeats, bound as arguments of an IN list, and the
 * rows read back into a map from code to upper-cased facts. A code with no live row, an unreadable
 * row and a failed query all look the same to the caller: the code is missing from the map.
 */
#include "adapters/mysql/cardapio_infos.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "adapters/mysql/text_sanitize.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {
namespace {

// Changes only a to z, so accented bytes pass through as they are: " p " becomes "P".
std::string upper_trimmed(std::string_view s) {
  std::string out(trimSpace(s));
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

CardapioInfos cardapioInfos(const core::Context& ctx, Executor& db,
                            const std::vector<domain::VovAzuvivizOrderLine>& lines) {
  std::vector<std::int64_t> codes;
  for (const auto& l : lines) {
    if (!l.CodCardapio || *l.CodCardapio == 0) continue;
    // A linear search keeps first-seen order; codes 1, 2, 2, 3 give three entries.
    if (std::find(codes.begin(), codes.end(), *l.CodCardapio) == codes.end()) codes.push_back(*l.CodCardapio);
  }
  CardapioInfos infos;
  // MySQL rejects an empty IN () list, so this return must come before the SQL is built.
  if (codes.empty()) return infos;

  std::string sql =
      "SELECT CODPERS, TIPO, COALESCE(PRODMODO, 'N') AS PRODMODO, "
      "COALESCE(NAOMEDIASUPERIOR, 'N') AS NAOMEDIASUPERIOR FROM produtos WHERE CODPERS IN (";
  Args args;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // Placeholders and args grow together, since the prepared statement refuses a differing count.
    // Three codes give "?, ?, ?".
    sql += i == 0 ? "?" : ", ?";
    args.emplace_back(codes[i]);
  }
  sql += ") AND DEL = 'N'";

  const auto start = std::chrono::steady_clock::now();
  const auto log = logging::WithComponentCtx(ctx, "mysql");
  auto rows = db.QueryArgs(ctx, sql, args);
  if (!rows) {
    log.Warn("falha ao consultar o cardápio", {{"code", "DB_QUERY_FAIL"},
                                                {"op", "cardapio_infos_query"},
                                                {"table", "produtos"},
                                                {"err", rows.error()}});
    return infos;
  }
  for (const auto& row : *rows) {
    auto cod = row.Get<std::int64_t>("CODPERS");
    auto tipo = row.Get<std::string>("TIPO");
    auto modo = row.Get<std::string>("PRODMODO");
    auto nms = row.Get<std::string>("NAOMEDIASUPERIOR");
    if (!cod || !tipo || !modo || !nms) continue;  // an unreadable row (NULL TIPO) is no fact
    // Assignment through the key means a later row with the same code replaces the earlier one.
    infos[*cod] = cardapioInfo{upper_trimmed(*tipo), upper_trimmed(*modo), upper_trimmed(*nms) == "S"};
  }
  if (log.Enabled(logging::Level::Debug)) {
    log.Debug("db query", {{"op", "cardapio_infos"},
                           {"table", "produtos"},
                           {"duration_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()}});
  }
  return infos;
}

void normalizeTaveloLines(const core::Context& ctx, Executor* db, std::vector<domain::VovAzuvivizOrderLine>& lines,
                          NormalizeFlags flags) {
  if (lines.empty() || db == nullptr) return;
  normalizeTaveloLinesWith(lines, cardapioInfos(ctx, *db, lines), flags);
}

}  // namespace quintaro::mysql
