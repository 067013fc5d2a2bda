#include "adapters/mysql/archive_order.hpp"

#include <chrono>

#include <fmt/format.h>

#include "adapters/mysql/account_rows.hpp"
#include "adapters/mysql/schema.hpp"
#include "core/utf8.hpp"
#include "domain/order_status.hpp"
#include "logging/logger.hpp"
#include "ports/errors.hpp"

namespace quintaro::mysql {
namespace {

constexpr std::string_view kHeaderColumns =
    "COD, CODPEDIDO, CODPEDIDOCURTO, DATAHORAPEDIDO, DATAHORAENTREGA, PRODUTOS, SERVICO, DESCONTO, TAXAS, VALOR, "
    "VALORPAGO, TROCO, FORMAPAGAMENTO, OBS, DDD, FONE, CODCLIIFOOD, NDOC, CLIENTE, EMAIL, CLIENTENOVO, `END`, NUM, "
    "COMPL, BAIRRO, REFERENCIA, CIDADE, UF, CEP, CODFORNECEDOR, NOMEFORNECEDOR, STATUS, STATUSIFOOD, IDPEDIDO, "
    "IDPEDIDOTMP, PLATAFORMA, ENTREGAR, CODEND, FORMAENTREGA, LATITUDE, LONGITUDE, PAGONLINE, TIPOATENDIMENTO, "
    "JSONPEDIDO, TIPOPEDIDO, CODMOVTAVELO, IDEVENTOPLATAFORMA, ETAPA, MSGETAPA, NUMTENTATIVAS, RAZAOCANCELAMENTO, "
    "MOTIVOCANCELAMENTO, CODMOTIVOCANCELAMENTO, MESA, COMANDA, SERVIDOR, TIPOLOGISTICA, IDCONTA";

constexpr std::string_view kLineColumns =
    "COD, CODITEM, NOME, VALOR, CODMOV, QUANT, CODCARDAPIO, CODPAI, OBS, TIPO, IFOOD, PLATAFORMA, PRODMODO, "
    "CALCPRECOPROD, IDITEMPLATAFORMA";

constexpr std::string_view kPaymentColumns =
    "COD, CODMOV, NOME, CODE, VALOR, VALORPAGO, PREPAGO, CODPAGTAVELO, TROCO, NSU, CODAUTORIZACAOTRANSACAO, CNPJREDE, "
    "BANDEIRA, PLATAFORMA, TIPO";

using Ms = std::chrono::milliseconds;

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count();
}

core::Result<std::int64_t> count(const core::Context& ctx, Executor& db, std::string_view sql, const Args& args) {
  auto row = db.QueryRowArgs(ctx, sql, args);
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  return (*row)->Get<std::int64_t>(0);
}

// Clears `dest`'s rows of this COD and copies `source`'s into it, but only while `source` still
// holds some: when it holds none, an earlier run already moved them and `dest` has the only copy.
core::Result<void> move_children(const core::Context& ctx, Executor& db, std::string_view source,
                                 std::string_view dest, std::string_view insert_list, std::string_view select_list,
                                 std::int64_t cod, std::string_view clean_ctx, std::string_view copy_ctx) {
  auto n = count(ctx, db, fmt::format("SELECT COUNT(*) FROM {} WHERE CODMOV = ?", source), {Value(cod)});
  if (!n) return core::WrapFail(copy_ctx, n.error());
  if (*n == 0) return {};
  if (auto r = db.Exec(ctx, fmt::format("DELETE FROM {} WHERE CODMOV = ?", dest), cod); !r) {
    return core::WrapFail(clean_ctx, r.error());
  }
  if (auto r = db.Exec(ctx,
                       fmt::format("INSERT INTO {} ({}) SELECT {} FROM {} WHERE CODMOV = ?", dest, insert_list,
                                   select_list, source),
                       cod);
      !r) {
    return core::WrapFail(copy_ctx, r.error());
  }
  return {};
}

// The header list with STATUS read as "P": the held letter of an order on its way back.
const std::string& heldHeaderSelect() {
  static const std::string s = [] {
    std::string list(kHeaderColumns);
    const std::string_view needle = ", STATUS, ";
    list.replace(list.find(needle), needle.size(), ", 'P', ");
    return list;
  }();
  return s;
}

}  // namespace

std::string_view archiveHeaderColumns() { return kHeaderColumns; }
std::string_view archiveLineColumns() { return kLineColumns; }
std::string_view archivePaymentColumns() { return kPaymentColumns; }

DetCopy archiveDetCopy(const core::Context& ctx, Executor& db, CodMontagemProbe& probe) {
  std::string insert_list(kLineColumns);
  std::string select_list(kLineColumns);
  // The first NOME of the list is the line name (the list starts "COD, CODITEM, NOME").
  if (auto at = select_list.find("NOME"); at != std::string::npos) {
    select_list.replace(at, 4, "CONVERT(NOME USING latin1)");
  }
  if (probe.hasCodMontagem(ctx)) {
    auto archived = columnExistsErr(ctx, db, "ifooddetmovimentoam", "CODMONTAGEM");
    if (archived && *archived) {
      insert_list += ", CODMONTAGEM";
      select_list += ", CODMONTAGEM";
    }
  }
  return {std::move(insert_list), std::move(select_list)};
}

core::Result<void> ArchiveOrder(const core::Context& ctx, Pool& pool, CodMontagemProbe& probe, std::string_view order,
                                std::string_view platform, std::string_view acct, std::int64_t cod) {
  const auto start = std::chrono::steady_clock::now();
  const std::string id = accountOrDefault(acct);
  const std::string key = fmt::format("CODPEDIDO = ? AND PLATAFORMA = ? AND {}", kAccountMatchSQL);
  const Args key_args{Value(order), Value(platform), Value(id)};

  // Probed before the transaction pins its connection: the probe may need a pooled connection of
  // its own, and with the pool exhausted it would wait for the one this move holds.
  const DetCopy det = archiveDetCopy(ctx, pool, probe);

  auto tx = pool.Begin(ctx);
  if (!tx) return core::WrapFail("archive order tx", tx.error());

  auto live = count(ctx, *tx, "SELECT COUNT(*) FROM ifoodmovimento WHERE " + key, key_args);
  if (!live) return core::WrapFail("archive source check", live.error());
  if (*live == 0) {
    return core::Fail("archive: pedido {} ({}) ausente da ativa — já arquivado por outro processo?", order, platform);
  }

  // What an earlier, interrupted move of this order left in the archive.
  if (auto r = tx->Exec(ctx, "DELETE FROM ifoodmovimentoam WHERE COD = ? AND CODPEDIDO = ? AND PLATAFORMA = ?", cod,
                        order, platform);
      !r) {
    return core::WrapFail("clean ifoodmovimentoam", r.error());
  }
  auto residue = count(ctx, *tx, "SELECT COUNT(*) FROM ifoodmovimentoam WHERE COD = ?", {Value(cod)});
  if (!residue) return core::WrapFail("archive residue check", residue.error());

  std::string header_sql = fmt::format("INSERT INTO ifoodmovimentoam ({0}) SELECT {0} FROM ifoodmovimento WHERE {1}",
                                       kHeaderColumns, key);
  if (auto r = tx->ExecArgs(ctx, header_sql, key_args); !r) return core::WrapFail("archive ifoodmovimento", r.error());

  if (*residue == 0) {
    if (auto r = move_children(ctx, *tx, "ifooddetmovimento", "ifooddetmovimentoam", det.insert_list,
                               det.select_list, cod, "clean ifooddetmovimentoam", "archive ifooddetmovimento");
        !r) {
      return r;
    }
    if (auto r = move_children(ctx, *tx, "ifoodpagamentos", "ifoodpagamentosam", kPaymentColumns, kPaymentColumns,
                               cod, "clean ifoodpagamentosam", "archive ifoodpagamentos");
        !r) {
      return r;
    }
  } else {
    // Another archived order carries this COD: its lines and payments are not ours to clear.
    if (auto r = tx->Exec(ctx,
                          fmt::format("INSERT INTO ifooddetmovimentoam ({}) SELECT {} FROM ifooddetmovimento "
                                      "WHERE CODMOV = ?",
                                      det.insert_list, det.select_list),
                          cod);
        !r) {
      return core::WrapFail("archive ifooddetmovimento", r.error());
    }
    if (auto r = tx->Exec(ctx,
                          fmt::format("INSERT INTO ifoodpagamentosam ({0}) SELECT {0} FROM ifoodpagamentos "
                                      "WHERE CODMOV = ?",
                                      kPaymentColumns),
                          cod);
        !r) {
      return core::WrapFail("archive ifoodpagamentos", r.error());
    }
  }

  if (auto r = tx->Exec(ctx, "DELETE FROM ifoodpagamentos WHERE CODMOV = ?", cod); !r) {
    return core::WrapFail("delete ifoodpagamentos", r.error());
  }
  if (auto r = tx->Exec(ctx, "DELETE FROM ifooddetmovimento WHERE CODMOV = ?", cod); !r) {
    return core::WrapFail("delete ifooddetmovimento", r.error());
  }
  if (auto r = tx->ExecArgs(ctx, "DELETE FROM ifoodmovimento WHERE " + key, key_args); !r) {
    return core::WrapFail("delete ifoodmovimento", r.error());
  }
  if (auto r = tx->Commit(); !r) return core::WrapFail("archive commit", r.error());

  logging::WithComponentCtx(ctx, "mysql")
      .Debug("db tx committed",
             {{"op", "archive_order"}, {"order_id", order}, {"cod_mov", cod}, {"duration_ms", elapsed_ms(start)}});
  return {};
}

core::Result<void> UnarchiveAndApproveOrder(const core::Context& ctx, Pool& pool, CodMontagemProbe& probe,
                                            std::string_view own_server, std::int64_t cod) {
  const auto start = std::chrono::steady_clock::now();
  // The way back copies NOME as stored. Probed before Begin, as in ArchiveOrder.
  const DetCopy det = archiveDetCopy(ctx, pool, probe);

  auto tx = pool.Begin(ctx);
  if (!tx) return core::WrapFail("unarchive order tx", tx.error());

  auto archived = tx->QueryRow(ctx, "SELECT CODPEDIDO, PLATAFORMA FROM ifoodmovimentoam WHERE COD = ? LIMIT 1", cod);
  if (!archived) return core::WrapFail("unarchive ifoodmovimento", archived.error());
  std::optional<std::string> order, platform;
  if (*archived) {
    if (auto s = (*archived)->Scan(order, platform); !s) return core::WrapFail("unarchive ifoodmovimento", s.error());
  }

  // What is live under this COD: nothing, the held copy of an earlier interrupted run ("P"; "X" or
  // blank from older runs), or an order the ERP may already have taken. Only the first two are ours
  // to touch.
  auto live = *archived ? tx->QueryRow(ctx,
                                       "SELECT STATUS, CODPEDIDO, PLATAFORMA FROM ifoodmovimento WHERE COD = ? AND "
                                       "CODPEDIDO <=> ? AND PLATAFORMA <=> ? LIMIT 1",
                                       cod, order, platform)
                        : tx->QueryRow(ctx, "SELECT STATUS, CODPEDIDO, PLATAFORMA FROM ifoodmovimento WHERE COD = ? "
                                            "LIMIT 1", cod);
  if (!live) return core::WrapFail("unarchive live check", live.error());
  if (*live) {
    std::optional<std::string> status;
    std::optional<std::string> live_order, live_platform;
    if (auto s = (*live)->Scan(status, live_order, live_platform); !s) {
      return core::WrapFail("unarchive live check", s.error());
    }
    const std::string letter = core::TrimSpace(status.value_or(""));
    const int rank = domain::OrderStatusRank(letter);
    if (!letter.empty() && rank != domain::OrderStatusRank("X") && rank != domain::OrderStatusRank("P")) {
      return core::WrapFail(fmt::format("unarchive: pedido COD {} (status {})", cod, letter),
                            ports::ErrOrderAlreadyLive);
    }
    if (!*archived) {
      // An earlier run moved everything and stopped before the approval: only that is left.
      order = live_order;
      platform = live_platform;
    }
  } else if (!*archived) {
    return core::Fail("unarchive: pedido COD {} ausente do arquivo", cod);
  }

  if (*archived) {
    // The held copy an earlier, interrupted run put back. Matching the order's own key keeps a
    // different live order that happens to hold this COD out of reach (its insert below then fails).
    if (auto r = tx->Exec(ctx, "DELETE FROM ifoodmovimento WHERE COD = ? AND CODPEDIDO <=> ? AND PLATAFORMA <=> ?",
                          cod, order, platform);
        !r) {
      return core::WrapFail("clean ifoodmovimento", r.error());
    }
    // The header comes back held at "P" (seen by the operator, not by the ERP) until the approval.
    if (auto r = tx->Exec(ctx,
                          fmt::format("INSERT INTO ifoodmovimento ({}) SELECT {} FROM ifoodmovimentoam WHERE COD = ?",
                                      kHeaderColumns, heldHeaderSelect()),
                          cod);
        !r) {
      return core::WrapFail("unarchive ifoodmovimento", r.error());
    }
    if (auto r = move_children(ctx, *tx, "ifooddetmovimentoam", "ifooddetmovimento", det.insert_list,
                               det.insert_list, cod, "clean ifooddetmovimento", "unarchive ifooddetmovimento");
        !r) {
      return r;
    }
    if (auto r = move_children(ctx, *tx, "ifoodpagamentosam", "ifoodpagamentos", kPaymentColumns, kPaymentColumns,
                               cod, "clean ifoodpagamentos", "unarchive ifoodpagamentos");
        !r) {
      return r;
    }
    if (auto r = tx->Exec(ctx, "DELETE FROM ifoodpagamentosam WHERE CODMOV = ?", cod); !r) {
      return core::WrapFail("delete ifoodpagamentosam", r.error());
    }
    if (auto r = tx->Exec(ctx, "DELETE FROM ifooddetmovimentoam WHERE CODMOV = ?", cod); !r) {
      return core::WrapFail("delete ifooddetmovimentoam", r.error());
    }
    if (auto r = tx->Exec(ctx, "DELETE FROM ifoodmovimentoam WHERE COD = ?", cod); !r) {
      return core::WrapFail("delete ifoodmovimentoam", r.error());
    }
  }

  // Last: once "A" is written the ERP may take the order at any moment, so nothing may follow it
  // that could fail and lead to a retry.
  if (auto r = tx->Exec(ctx,
                        "UPDATE ifoodmovimento SET STATUS = 'A', NUMTENTATIVAS = 0, MSGETAPA = NULL, "
                        "SERVIDOR = IF(TRIM(COALESCE(SERVIDOR, '')) = '', ?, TRIM(SERVIDOR)) "
                        "WHERE COD = ? AND CODPEDIDO <=> ? AND PLATAFORMA <=> ?",
                        own_server, cod, order, platform);
      !r) {
    return core::WrapFail("approve unarchived", r.error());
  }
  if (auto r = tx->Commit(); !r) return core::WrapFail("unarchive commit", r.error());

  logging::WithComponentCtx(ctx, "mysql")
      .Debug("db tx committed", {{"op", "unarchive_approve_order"}, {"cod_mov", cod}, {"duration_ms", elapsed_ms(start)}});
  return {};
}

}  // namespace quintaro::mysql
