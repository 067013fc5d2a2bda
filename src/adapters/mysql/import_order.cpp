/*
 * Turns the placeholder row of a received order in ifoodmovimento into a complete order with its
 * lines and payments. applyReceivedOrder first cleans, prices and resolves everything in memory,
 * then takes a lock within the process and one in the database, and inside a transaction replaces
 * the detail and payment rows before updating the header. The header goes last because its STATUS
 * turns from "X" to "P" there, so an attempt that stops earlier can be repeated and its deletes
 * clear what was left. ImportPolicy carries the differences between platforms. bumpTentativas
 * counts attempts separately, outside that transaction.
 */
#include "adapters/mysql/import_order.hpp"

#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "adapters/mysql/account_rows.hpp"
#include "adapters/mysql/cardapio_infos.hpp"
#include "adapters/mysql/import_values.hpp"
#include "adapters/mysql/normalize_lines.hpp"
#include "adapters/mysql/schema.hpp"
#include "adapters/mysql/text_records.hpp"
#include "adapters/mysql/text_sanitize.hpp"
#include "core/utf8.hpp"
#include "domain/erp_limits.hpp"
#include "logging/logger.hpp"
#include "ports/errors.hpp"

namespace quintaro::mysql {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds the counting update, which does not inherit the import's deadline.
constexpr auto kBumpDeadline = std::chrono::seconds(5);

// Measured on the steady clock, so a change of the system time cannot distort a duration.
std::int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Binds the converted bytes as a Blob rather than as text, and SQL NULL when taveloBlob returns
// nothing.
Value blobOrNull(std::string_view s) {
  auto b = taveloBlob(s);
  if (!b) return Value();
  return Value(Blob{std::move(*b)});
}

// The WHERE fragment and arguments that find the order's header row.
struct HeaderKey {
  // Holds placeholders only, never the values. The text and args must keep the same order, since
  // one select and two updates append both at their end.
  std::string where;
  Args args;
};

// With key_by_account, a row whose IDCONTA is NULL or '' is compared as 'default', so rows without
// an account can still be found. Without it the account is ignored and platform plus order code
// identify the row.
HeaderKey headerKey(const ImportPolicy& p, std::string_view platform, std::string_view acct, std::string_view order) {
  if (!p.key_by_account) return {"CODPEDIDO = ? AND PLATAFORMA = ?", {Value(order), Value(platform)}};
  return {"CODPEDIDO = ? AND PLATAFORMA = ? AND COALESCE(NULLIF(IDCONTA, ''), 'default') = ?",
          {Value(order), Value(platform), Value(accountOrDefault(acct))}};
}

struct ResolvedPay {
  // Stays NULL when the resolver gives no positive code.
  Value codpag;
  std::string tipo;
};

// The type letter is chosen in three steps: the payment's own Tipo if the policy allows it and it
// is not blank, else the resolver's, else "P". With own_payment_tipo set, a Tipo of " A " wins as
// "A" over whatever was resolved.
ResolvedPay resolvePayment(const core::Context& ctx, const ImportDeps& deps, const ImportPolicy& policy,
                           std::string_view platform, const domain::IFoodPayment& pay, const std::string& code) {
  // The store-card lookup needs both the policy and a card type of at least 1; other payments take
  // the general path.
  const ResolvedPayment r = policy.store_card && pay.TipoCartao >= 1
                                ? deps.payRes.ResolveStoreCard(ctx, platform, code, pay.TipoCartao, pay.Prepago)
                                : deps.payRes.ResolveOrCreate(ctx, platform, code, pay.Prepago);
  ResolvedPay out;
  if (r.CodTipoPag > 0) out.codpag = Value(r.CodTipoPag);
  out.tipo = r.Tipo.empty() ? "P" : r.Tipo;
  if (policy.own_payment_tipo) {
    std::string own = core::TrimSpace(pay.Tipo);
    if (!own.empty()) out.tipo = std::move(own);
  }
  return out;
}

struct HeaderCol {
  // Pasted into the SQL text as it stands and held as a view, so it has to be a constant that
  // outlives the statement.
  std::string_view name;
  Value value;
};

// Builds the SET list of the header update in order. A column the policy switches off is left out
// altogether rather than set to NULL, so the row keeps the value it had there.
std::vector<HeaderCol> headerColumns(const ImportPolicy& policy, std::string_view raw,
                                     const domain::OpenDeliveryOrderPatch& p,
                                     const std::vector<domain::IFoodPayment>& payments, const std::string& servidor,
                                     const std::optional<std::string>& logistica) {
  std::vector<HeaderCol> c;
  // Enough for the 36 columns added when every policy switch is on.
  c.reserve(40);
  // Stores the document as received, not the cleaned patch.
  c.push_back({"JSONPEDIDO", Value(Blob{std::string(raw)})});
  c.push_back({"CODPEDIDOCURTO", textOrNull(p.DisplayID)});
  c.push_back({"CLIENTE", textOrNull(cutChars(p.Cliente, 44))});
  c.push_back({"VALOR", p.Valor});
  c.push_back({"DATAHORAPEDIDO", Value(p.CreatedAt)});
  if (policy.writes_entrega) c.push_back({"DATAHORAENTREGA", Value(p.DataHoraEntrega)});
  c.push_back({"TIPOATENDIMENTO", textOrNull(p.TipoAtendimento)});
  c.push_back({"TIPOPEDIDO", textOrNull(p.TipoPedido)});
  c.push_back({"ENTREGAR", textOrNull(p.Entregar)});
  if (policy.writes_mesa) c.push_back({"MESA", Value(nullMesaNumber(p.Mesa))});
  if (policy.writes_comanda) c.push_back({"COMANDA", Value(nullMesaNumber(p.Comanda))});
  c.push_back({"DDD", textOrNull(p.DDD)});
  c.push_back({"FONE", textOrNull(p.Fone)});
  c.push_back({"OBS", blobOrNull(p.Observacao)});
  // The backticks belong to the name, because END is an SQL keyword and the name goes into the
  // statement unchanged.
  c.push_back({"`END`", textOrNull(p.Endereco)});
  c.push_back({"NUM", textOrNull(p.Num)});
  c.push_back({"COMPL", textOrNull(p.Compl)});
  c.push_back({"BAIRRO", textOrNull(p.Bairro)});
  c.push_back({"CIDADE", textOrNull(p.Cidade)});
  c.push_back({"UF", textOrNull(p.UF)});
  c.push_back({"CEP", textOrNull(p.CEP)});
  c.push_back({"REFERENCIA", blobOrNull(p.Referencia)});
  c.push_back({"PRODUTOS", p.Produtos});
  c.push_back({"SERVICO", p.Servico});
  c.push_back({"DESCONTO", p.Desconto});
  c.push_back({"TAXAS", p.Taxas});
  // Both totals come from the same list that is inserted into ifoodpagamentos, after cleaning, so
  // header and payment rows share one source.
  c.push_back({"VALORPAGO", domain::TotalPaid(payments)});
  c.push_back({"TROCO", domain::TotalChange(payments)});
  c.push_back({"NDOC", textOrNull(p.NDOC)});
  c.push_back({"CODCLIIFOOD", textOrNull(p.CodCliPlataforma)});
  if (policy.writes_localizador) c.push_back({"IDPEDIDOTMP", textOrNull(p.Localizador)});
  // An absent label is written as NULL.
  c.push_back({"TIPOLOGISTICA", Value(logistica)});
  c.push_back({"ETAPA", 3});
  c.push_back({"STATUSIFOOD", Value(policy.status_ifood)});
  c.push_back({"SERVIDOR", Value(servidor)});
  // Last, so the row turns "P" only together with everything above.
  c.push_back({"STATUS", Value("P")});
  return c;
}

// The partner-logistics label cut to its column's declared length, which some ERPs keep below the
// longest label: a label the column cannot hold would fail the header update on every attempt.
std::optional<std::string> fittedLogistica(const core::Context& ctx, Executor& db, std::string_view platform,
                                           const domain::OpenDeliveryOrderPatch& p) {
  auto label = tipoLogistica(platform, p);
  if (!label) return label;
  // Looked up only when there is a label to fit.
  const auto len = columnLength(ctx, db, "ifoodmovimento", "TIPOLOGISTICA");
  // An unknown or non-positive length leaves the label uncut.
  if (len && *len > 0) *label = cutChars(*label, static_cast<std::size_t>(*len));
  return label;
}

// How long an import waits for another program's import of the same order.
constexpr int kImportLockWaitSeconds = 10;
// Used for taking and for releasing with the same key, so both name the same lock. The prefix has
// 16 characters and SHA1 gives 40 hex digits, 56 in all.
constexpr std::string_view kImportLockName = "CONCAT('quintaro:import:', SHA1(?))";

// The database-wide lock of one order's import, held by the transaction's session until it ends.
// Two programs on one ERP database (two terminals) meet here; the name is hashed because the
// server bounds lock names to 64 characters.
core::Result<void> lockOrderImport(const core::Context& ctx, Tx& tx, std::string_view platform,
                                   std::string_view account, std::string_view order) {
  // The control character between the parts keeps them distinct: without it "ab" + "c" and "a" +
  // "bc" would give the same key.
  const std::string key = fmt::format("{}\x1f{}\x1f{}", platform, account, order);
  int wait = kImportLockWaitSeconds;
  if (auto rem = ctx.Remaining()) {
    // Never asks the server to wait much beyond the caller's deadline. Rounding up matters for
    // short remainders: 400 ms left becomes 1 second, not a wait of 0.
    wait = static_cast<int>(std::min<std::int64_t>(wait, std::chrono::ceil<std::chrono::seconds>(*rem).count()));
  }
  auto row = tx.QueryRow(ctx, fmt::format("SELECT GET_LOCK({}, ?)", kImportLockName), key, std::int64_t{wait});
  if (!row) return std::unexpected(row.error());
  std::optional<std::int64_t> got;
  if (*row) {
    auto v = (*row)->Get<std::optional<std::int64_t>>(0);
    if (!v) return std::unexpected(v.error());
    got = *v;
  }
  // GET_LOCK answers 1 when taken, 0 on timeout and NULL on an error. An empty optional also
  // differs from 1, so a missing row and NULL are refused along with 0.
  if (got != 1) return core::Fail("another import of this order is still running");
  // Registered only once the lock is held. MySQL does not free such a lock at commit or rollback,
  // so without this it would stay with the session after the transaction.
  tx.AfterFinish(fmt::format("SELECT RELEASE_LOCK({})", kImportLockName), {Value(key)});
  return {};
}

}  // namespace

// Patch, lines and payments are taken by value because they are rewritten here before being
// stored. Each error return carries the policy's prefix and the failing step, and none of those
// before the end reaches a successful Commit. The numbers in the step comments are labels; the
// order in the code is the one that counts.
core::Result<void> applyReceivedOrder(const core::Context& ctx, const ImportDeps& deps, const ImportPolicy& policy,
                                      std::string_view platform_arg, std::string_view acct, std::string_view order,
                                      std::string_view raw, domain::OpenDeliveryOrderPatch patch,
                                      std::vector<domain::VovAzuvivizOrderLine> lines,
                                      std::vector<domain::IFoodPayment> payments) {
  const auto start = Clock::now();
  // The policy's code, when set, replaces the caller's platform for the keys, the locks and the
  // stored rows.
  const std::string platform(policy.code.empty() ? platform_arg : policy.code);
  const std::string prefix = importErrPrefix(policy, platform);
  const auto log = logging::WithComponentCtx(ctx, "mysql");
  auto fail = [&](std::string_view step, const core::Error& cause) {
    return core::WrapFail(fmt::format("{} {}", prefix, step), cause);
  };

  // 1-4: everything that only reads or computes, before any write. The clamps below only round:
  // an amount beyond the ERP's columns would make another order of it, and is refused (the
  // connectors refuse it while parsing already; this holds every other caller to it).
  if (auto fits = domain::CheckERPLimits(patch, lines, payments); !fits) return fail("apply order", fits.error());
  sanitizeOrderPatch(patch);
  sanitizeODLines(lines);
  sanitizePayments(payments);
  // Splitting comes before normalizing, so the lines it produces are normalized and checked
  // against the limits like the others.
  if (policy.split_montagens) lines = prepareMontagens(ctx, deps.montagem, lines);
  normalizeTaveloLines(ctx, &deps.pool, lines, policy.flags);
  // The pricing multiplies values by quantities: what it computes must fit the columns too.
  if (auto fits = domain::CheckERPLimits(patch, lines, payments); !fits) return fail("apply order", fits.error());
  if (policy.note_unimportable) noteUnimportableInObs(lines);
  // A scheduled order keeps its type only if the callback exists and returns true; a missing
  // callback counts as no. Only TipoAtendimento changes here, while the AGENDADO mark below still
  // follows patch.Agendado.
  if (policy.scheduling_routing && patch.TipoAtendimento == domain::kAtendimentoScheduled &&
      !(deps.rotearAgendamento && deps.rotearAgendamento())) {
    patch.TipoAtendimento = std::string(domain::kAtendimentoOrdinary);
  }
  if (policy.order_count_note) {
    avisoPedidosNaLoja(patch, deps.exibirPedidosNaLoja && deps.exibirPedidosNaLoja());
  }
  const std::string servidor = servidorForTipo(ctx, deps.pool, deps.servidor, patch.TipoPedido);
  // Stays empty when the policy has no card columns, and the payment insert then has its fixed
  // columns only.
  const std::vector<paymentTxColumn> tx_cols =
      policy.card_tx_columns ? paymentTxColumns(ctx, deps.pool, payments) : std::vector<paymentTxColumn>{};
  // Payment forms resolve on their own connections and may create mapping rows whatever becomes
  // of the import; doing it here keeps the transaction short.
  std::vector<std::string> codes;
  // Runs parallel to codes and payments by index, so payments must not be reordered or shortened
  // after this loop.
  std::vector<ResolvedPay> resolved;
  for (const auto& pay : payments) {
    codes.push_back(cutChars(core::TrimSpace(pay.Code), 50));
    // Resolves with the trimmed and cut code, the same text that is later stored in CODE.
    resolved.push_back(resolvePayment(ctx, deps, policy, platform, pay, codes.back()));
  }
  const HeaderKey key = headerKey(policy, platform, acct, order);
  // Read through the pool before Begin, so the lookup does not lengthen the transaction or the
  // time the locks are held.
  const std::optional<std::string> logistica = fittedLogistica(ctx, deps.pool, platform, patch);

  // Two imports of one order at once would interleave their deletes and inserts (MyISAM has no
  // isolation) and double the lines: one import per order at a time, in this process and across
  // programs sharing the database, and only while the row is still the placeholder.
  auto held = deps.locks.Lock(ctx, platform, order);
  // held is declared before tx and so is destroyed after it: the next import in this process gets
  // its turn only once this transaction object is gone.
  if (!held) return fail("apply order lock", held.error());

  // 5
  auto tx = deps.pool.Begin(ctx);
  if (!tx) return fail("apply order tx", tx.error());
  // The account enters the lock key under the same condition as in headerKey. Where it does not
  // identify the row, programs passing different accounts must still meet on one lock.
  if (auto l = lockOrderImport(ctx, *tx, platform, policy.key_by_account ? accountOrDefault(acct) : "", order); !l) {
    return fail("apply order lock", l.error());
  }

  // 9: the header's COD; no placeholder row, no import.
  auto codrow =
      tx->QueryRowArgs(ctx, "SELECT COD, STATUS FROM ifoodmovimento WHERE " + key.where + " LIMIT 1", key.args);
  if (!codrow) return fail("apply order cod", codrow.error());
  if (!*codrow) return fail("apply order cod", core::Error("sql: no rows in result set"));
  std::int64_t cod = 0;
  std::optional<std::string> status;
  if (auto s = (*codrow)->Scan(cod, status); !s) return fail("apply order cod", s.error());
  // Read with both locks held and before any delete. A caller that waited for another import finds
  // "P" and stops here with the stored lines untouched. The comparison ignores case and
  // surrounding spaces; a NULL status counts as empty and is refused.
  if (!core::EqualFold(core::TrimSpace(status.value_or("")), "X")) {
    return fail("apply order", ports::ErrOrderAlreadyImported);
  }

  // 10
  auto del = tx->Exec(ctx, "DELETE FROM ifooddetmovimento WHERE CODMOV = ? AND PLATAFORMA = ?", cod, platform);
  // Removing rows left by an earlier attempt keeps a repeated import from doubling the lines.
  if (!del) return fail("clear det", del.error());
  if (!policy.clear_det_op.empty() && log.Enabled(logging::Level::Debug)) {
    std::vector<logging::Attr> attrs{{"op", policy.clear_det_op}};
    // Bit mask of the attributes this platform's log entry carries.
    const unsigned want = policy.clear_det_attrs;
    if (want & kLogPlatform) attrs.emplace_back("platform", platform);
    if (want & kLogTable) attrs.emplace_back("table", "ifooddetmovimento");
    if (want & kLogCodMov) attrs.emplace_back("cod_mov", cod);
    if (want & kLogRowsDeleted) attrs.emplace_back("rows_deleted", del->rows_affected);
    log.Log(logging::Level::Debug, "db exec", attrs);
  }

  // 11, 12
  std::vector<std::int64_t> ids(lines.size(), 0);
  // Inserted one by one and in order, because a child needs the generated id of its parent, which
  // ids holds by line index.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    std::string tipo = cutChars(core::TrimSpace(l.Tipo), 1);
    if (tipo.empty()) tipo = "P";
    const bool is_x = tipo == domain::kLineNotSold;
    const bool has_parent = l.ParentIndex >= 0 && static_cast<std::size_t>(l.ParentIndex) < i;
    std::string nome = cutChars(core::TrimSpace(l.Nome), 255);
    if (nome.empty()) nome = "Item";
    // A line not sold has no price at the top level, but keeps its value under a parent.
    Value valor = (is_x && !has_parent) ? Value() : Value(l.Valor);
    // The line's own code wins. Without one, an unsold child gets 0 and any other line gets NULL.
    Value cardapio = l.CodCardapio ? Value(*l.CodCardapio) : (is_x && has_parent ? Value(0) : Value());
    Value codpai(0);
    if (has_parent) {
      const std::int64_t parent = ids[static_cast<std::size_t>(l.ParentIndex)];
      codpai = is_x ? Value() : Value(parent > 0 ? parent : 0);
    }
    auto ins = tx->Exec(ctx,
                        "INSERT INTO ifooddetmovimento (CODMOV, CODITEM, NOME, VALOR, QUANT, CODCARDAPIO, CODPAI, OBS, "
                        "TIPO, IFOOD, PLATAFORMA, IDITEMPLATAFORMA, PRODMODO, CALCPRECOPROD) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'N', 'N')",
                        cod, static_cast<std::int64_t>(i + 1), nome, valor, l.Quant, cardapio, codpai,
                        blobOrNull(l.Obs), tipo, l.Ifood == "N" ? "N" : "S", platform,
                        textOrNull(cutChars(core::TrimSpace(l.IDItemPlataforma), 150)));
    // The message counts lines from 0, while the CODITEM stored for the same line is i + 1.
    if (!ins) return fail(fmt::format("{} {}", policy.insert_det_text, i), ins.error());
    // Without an id, children could not point to this line. Policies that tolerate this go on, and
    // the children then get 0 as their parent.
    if (ins->last_insert_id == 0 && policy.fail_on_line_id) {
      return fail("lastinsert det", core::Error("no id for the inserted line"));
    }
    ids[i] = static_cast<std::int64_t>(ins->last_insert_id);
    // A separate update by the new id, for product lines only. Its failure is logged and the line
    // stays, so the order is still imported without that code.
    if (policy.montagem_code && l.CodMontagem && tipo == domain::kLineProduct && ids[i] > 0) {
      auto m = tx->Exec(ctx, "UPDATE ifooddetmovimento SET CODMONTAGEM = ? WHERE COD = ?", *l.CodMontagem, ids[i]);
      if (!m) {
        log.Warn("falha ao gravar CODMONTAGEM", {{"op", "od_det_montagem"},
                                                 {"platform", platform},
                                                 {"order_id", order},
                                                 {"err", m.error()},
                                                 {"code", "DB_EXEC_FAIL"}});
      }
    }
  }

  // 13
  auto delp = tx->Exec(ctx, "DELETE FROM ifoodpagamentos WHERE CODMOV = ? AND PLATAFORMA = ?", cod, platform);
  // Cleared for the same reason as the detail rows, after the lines are in place.
  if (!delp) return fail("clear pag", delp.error());
  if (!policy.clear_pag_op.empty() && log.Enabled(logging::Level::Debug)) {
    log.Debug("db exec", {{"op", policy.clear_pag_op},
                          {"table", "ifoodpagamentos"},
                          {"cod_mov", cod},
                          {"rows_deleted", delp->rows_affected}});
  }

  // 14, 15
  std::string pay_sql =
      "INSERT INTO ifoodpagamentos (CODMOV, NOME, CODE, VALOR, VALORPAGO, PREPAGO, TROCO, BANDEIRA, PLATAFORMA, "
      "CODPAGTAVELO, TIPO";
  // Names, placeholders and arguments are each produced by a walk over tx_cols in the same order,
  // which keeps them aligned: two extra columns make 11 + 2 = 13 of each.
  for (const auto& c : tx_cols) pay_sql += fmt::format(", {}", c.name);
  pay_sql += ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?";
  for (std::size_t i = 0; i < tx_cols.size(); ++i) pay_sql += ", ?";
  pay_sql += ")";
  for (std::size_t i = 0; i < payments.size(); ++i) {
    const auto& pay = payments[i];
    // In the order of the column list above. VALORPAGO takes Troco when that is above zero and
    // Valor otherwise: Valor 45 with Troco 50 stores 50, and with Troco 0 stores 45.
    Args args{Value(cod),
              Value(cutChars(core::TrimSpace(pay.Nome), 100)),
              Value(codes[i]),
              Value(pay.Valor),
              Value(pay.Troco > 0 ? pay.Troco : pay.Valor),
              textOrNull(pay.Prepago),
              Value(pay.Troco),
              textOrNull(cutChars(core::TrimSpace(pay.Bandeira), 50)),
              Value(platform),
              resolved[i].codpag,
              Value(resolved[i].tipo)};
    for (const auto& c : tx_cols) args.push_back(c.fit(pay));
    auto ins = tx->ExecArgs(ctx, pay_sql, args);
    if (!ins) return fail(fmt::format("{} {}", policy.insert_pag_text, i), ins.error());
  }

  // 8: the scheduled mark may fail (an ERP without the column) without stopping the import.
  if (policy.writes_agendado) {
    // An order that is not scheduled writes NULL, which also clears an older mark.
    Args args{patch.Agendado ? Value("S") : Value()};
    // The SET value comes first and the key's arguments after it, following the placeholders from
    // left to right.
    args.insert(args.end(), key.args.begin(), key.args.end());
    auto ag = tx->ExecArgs(ctx, "UPDATE ifoodmovimento SET AGENDADO = ? WHERE " + key.where, args);
    if (!ag) {
      log.Warn("pedido gravado sem a marca de agendado",
               {{"op", "grava_agendado"}, {"err", ag.error()}, {"code", "DB_EXEC_FAIL"}});
    }
  }

  // 7: the header, last.
  auto cols = headerColumns(policy, raw, patch, payments, servidor, logistica);
  std::string sql = "UPDATE ifoodmovimento SET ";
  Args args;
  args.reserve(cols.size() + key.args.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i > 0) sql += ", ";
    // Safe to join as text only because the names are the literals of headerColumns; the values go
    // through placeholders.
    sql += cols[i].name;
    sql += " = ?";
    args.push_back(std::move(cols[i].value));  // the raw document is the one large value: moved, not copied
  }
  sql += " WHERE " + key.where;
  args.insert(args.end(), key.args.begin(), key.args.end());
  auto hdr = tx->ExecArgs(ctx, sql, args);
  // Failing here leaves the header unchanged by this statement, so its status does not become "P".
  if (!hdr) return fail("apply order", hdr.error());

  // 16
  if (auto c = tx->Commit(); !c) {
    // The one failure logged here at error level as well as returned; the earlier steps only
    // return theirs.
    std::vector<logging::Attr> attrs{{"op", policy.op}};
    if (policy.failed_names_platform) attrs.emplace_back("platform", platform);
    attrs.emplace_back("order_id", order);
    attrs.emplace_back("err", c.error());
    attrs.emplace_back("duration_ms", msSince(start));
    attrs.emplace_back("code", "DB_TX_FAIL");
    log.Log(logging::Level::Error, "db tx failed", attrs);
    return fail("apply commit", c.error());
  }
  // The level is tested first so that the attributes are not built when nobody would see them.
  if (log.Enabled(logging::Level::Debug)) {
    std::vector<logging::Attr> attrs{{"op", policy.op}};
    const unsigned want = policy.committed_attrs;
    if (want & kLogPlatform) attrs.emplace_back("platform", platform);
    if (want & kLogOrderID) attrs.emplace_back("order_id", order);
    if (want & kLogItemCount) attrs.emplace_back("item_count", static_cast<std::int64_t>(lines.size()));
    if (want & kLogPaymentCount) attrs.emplace_back("payment_count", static_cast<std::int64_t>(payments.size()));
    if (want & kLogDuration) attrs.emplace_back("duration_ms", msSince(start));
    log.Log(logging::Level::Debug, "db tx committed", attrs);
  }
  return {};
}

// Adds one to the order's attempt count, taking NULL as 0, so the first failure stores 1. The
// addition happens in the statement itself, so two programs counting at once do not overwrite each
// other's value.
void bumpTentativas(const core::Context& ctx, Executor& db, std::string_view platform, std::string_view order) {
  // Not the import's context: when that one ended (the usual way an import dies on a slow
  // database) the count must still go up, or the stale rule never learns of the failures.
  core::Context own = core::Context::Background();
  // The request id is the one value carried over, which keeps this statement tied to the request
  // it came from.
  if (auto id = ctx.Value(core::kRequestIDKey)) own = core::WithValue(own, std::string(core::kRequestIDKey), *id);
  auto [bctx, cancel] = core::WithTimeout(own, kBumpDeadline);
  auto r = db.Exec(bctx,
                   "UPDATE ifoodmovimento SET NUMTENTATIVAS = COALESCE(NUMTENTATIVAS, 0) + 1 "
                   "WHERE PLATAFORMA = ? AND CODPEDIDO = ?",
                   platform, order);
  cancel();
  // Nothing is returned to the caller; a failed count only leaves a warning.
  if (!r) {
    logging::WithComponentCtx(ctx, "mysql")
        .Warn("falha ao incrementar NUMTENTATIVAS", {{"platform", platform}, {"order_id", order}, {"err", r.error()}});
  }
}

}  // namespace quintaro::mysql
