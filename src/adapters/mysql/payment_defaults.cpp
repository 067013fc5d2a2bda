/*
 * Finds or creates payment forms in tipospagamento and their mapping rows in integracaotipospag.
 * After a direct write succeeds, the same change goes to enqueueSQLLog as self-contained SQL text
 * with its values quoted in. Queued mappings look the form up by name, because the queued form
 * insert carries no COD. Forms come before mappings, since a mapping row needs the COD that
 * ensureTipoPagamento or defaultFormCODTipo returns. Errors are logged and turned into 0, an empty
 * value or an early return, so callers test the COD before going on.
 */
#include "adapters/mysql/payment_defaults.hpp"

#include <fmt/format.h>

#include "adapters/mysql/payment_icon.hpp"
#include "adapters/mysql/schema.hpp"
#include "adapters/mysql/sql_quote.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {
namespace {

// Shared by all warnings here as their `code` field; the message and `err` tell the failing steps
// apart.
constexpr std::string_view kCode = "PAYMENT_CONFIG_FAIL";

logging::Logger mysql_log(const core::Context& ctx) { return logging::WithComponentCtx(ctx, "mysql"); }

// Writes the picture as text for the queued SQL, where no parameter can be bound: the bytes 0x89
// 0x50 become X'8950'. Empty input gives NULL.
std::string hex_literal(std::string_view bytes) {
  if (bytes.empty()) return "NULL";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "X'";
  for (const char c : bytes) {
    // Plain char may be signed, and a byte such as 0x89 would then give a negative index. As
    // unsigned it splits into 8 and 9.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  out.push_back('\'');
  return out;
}

// Stops at the open parenthesis so that the bound statement and the queued text share one column
// list. Values are matched by position: 20 columns here need 20 values from the two places that
// complete it.
constexpr std::string_view kInsertForm =
    "INSERT INTO tipospagamento (NOME, ORDEM, IMAGE, SISTEMA, PRAZO, CONFIRMAAUTO, TAXA, ATALHO, TIPOPAGAMENTO, "
    "BANDEIRA, CODFORN, TIPOCARTAO, VENDACLIENTE, DEL, VINCULADOTEF, NOMEBANDEIRA, CODTIPOPAG, PAGAMENTOONLINE, "
    "VENDAMAQUINETA, TIPO) VALUES (";

}  // namespace

// One mutex for the whole process, built on the first call, which C++ makes thread-safe. It is not
// recursive: code that holds it must not call anything that locks it again, such as
// EnsureDefaultPaymentTypes.
std::mutex& paymentConfigMutex() {
  static std::mutex mu;
  return mu;
}

// Has to run before the offline form is ensured. Otherwise a new row would take the new name, the
// count would be above 0 from then on, and the old row would keep its old name. The rename leaves
// COD alone, so mapping rows that point to the form still do.
void migrateLegacyOfflineName(const core::Context& ctx, Executor& db) {
  const auto log = mysql_log(ctx);
  auto count = db.QueryRow(ctx, "SELECT COUNT(*) FROM tipospagamento WHERE NOME = ?", kFormaOfflinePadrao);
  std::int64_t n = 0;
  if (count && *count) {
    auto v = (*count)->Get<std::int64_t>(0);
    // A column that can't be read is folded into `count`, so one warning below covers both kinds
    // of failure.
    if (!v) count = std::unexpected(v.error());
    else n = *v;
  }
  if (!count) {
    log.Warn("falha ao checar forma de pagamento offline", {{"err", count.error()}, {"code", kCode}});
    return;
  }
  if (n > 0) return;
  auto res = db.Exec(ctx, "UPDATE tipospagamento SET NOME = ? WHERE NOME = ?", kFormaOfflinePadrao,
                     kFormaOfflineLegada);
  if (!res) {
    log.Warn("falha ao renomear forma de pagamento offline legada", {{"err", res.error()}, {"code", kCode}});
    return;
  }
  // No row had the old name, as on a new database, so there is nothing to replicate.
  if (res->rows_affected == 0) return;
  enqueueSQLLog(ctx, db,
                fmt::format("UPDATE tipospagamento SET NOME = {} WHERE NOME = {}", sqlQuote(kFormaOfflinePadrao),
                            sqlQuote(kFormaOfflineLegada)));
  log.Info("forma de pagamento offline renomeada",
           {{"de", kFormaOfflineLegada}, {"para", kFormaOfflinePadrao}, {"rows", res->rows_affected}});
}

// Keeps three outcomes apart: a failed read returns 0, a found row returns its COD, and only a
// successful read without a row leads to the insert. Treating a failed read as absence could
// create a second form with the same name.
std::int64_t ensureTipoPagamento(const core::Context& ctx, Executor& db, std::string_view nome) {
  const auto log = mysql_log(ctx);
  auto row = db.QueryRow(ctx, "SELECT COD FROM tipospagamento WHERE NOME = ? LIMIT 1", nome);
  if (!row) {
    log.Warn("falha ao consultar tipospagamento padrão", {{"nome", nome}, {"err", row.error()}, {"code", kCode}});
    return 0;
  }
  if (*row) {
    auto cod = (*row)->Get<std::int64_t>("COD");
    if (!cod) {
      log.Warn("falha ao consultar tipospagamento padrão", {{"nome", nome}, {"err", cod.error()}, {"code", kCode}});
      return 0;
    }
    return *cod;
  }

  // Only the exact online name sets PAGAMENTOONLINE to 'S'; a form with another name gets 'N'.
  const std::string online = nome == kFormaOnlinePadrao ? "S" : "N";
  const std::string_view icon = paymentFormIcon();
  // The 14 values from SISTEMA to CODTIPOPAG, kept in one string so that the executed and the
  // queued insert can't drift apart. With three values before it and three after, they fill the 20
  // columns.
  const std::string tail = "'N', 1, 'N', 0, 0, 3, '99', -1, 1, 'S', 'N', 'N', 'OUTROS', NULL, ";
  const std::string local = std::string(kInsertForm) + "?, 20, ?, " + tail + "?, 'N', 'P')";
  auto ins = db.Exec(ctx, local, nome, Blob{std::string(icon)}, online);
  if (!ins) {
    log.Warn("falha ao criar tipospagamento padrão", {{"nome", nome}, {"err", ins.error()}, {"code", kCode}});
    return 0;
  }
  const auto cod = static_cast<std::int64_t>(ins->last_insert_id);
  // COD is left out of the queued text, so the database that replays it assigns its own number,
  // which may differ from `cod`.
  enqueueSQLLog(ctx, db,
                std::string(kInsertForm) + sqlQuote(nome) + ", 20, " + hex_literal(icon) + ", " + tail +
                    sqlQuote(online) + ", 'N', 'P')");
  log.Info("forma de pagamento padrão criada", {{"nome", nome}, {"cod", cod}});
  return cod;
}

// Reads COD and TIPO in one query and takes a NULL TIPO as 'P'. A missing form is handed to
// ensureTipoPagamento, which looks once more before it inserts.
FormaPagamento defaultFormCODTipo(const core::Context& ctx, Executor& db, std::string_view nome) {
  auto row = db.QueryRow(ctx, "SELECT COD, COALESCE(TIPO, 'P') AS TIPO FROM tipospagamento WHERE NOME = ? LIMIT 1",
                         nome);
  // Filled by the branches that fail; the others return before the shared warning below reads it.
  core::Result<void> failed;
  if (row && *row) {
    auto cod = (*row)->Get<std::int64_t>("COD");
    auto tipo = (*row)->Get<std::string>("TIPO");
    if (cod && tipo) return {*cod, *tipo};
    failed = std::unexpected(cod ? tipo.error() : cod.error());
  } else if (row) {
    // "P" matches the TIPO that the insert writes, which saves reading the new row back.
    return {ensureTipoPagamento(ctx, db, nome), "P"};
  } else {
    failed = std::unexpected(row.error());
  }
  mysql_log(ctx).Warn("falha ao consultar forma de pagamento padrão",
                      {{"nome", nome}, {"err", failed.error()}, {"code", kCode}});
  return {};
}

// One query sorts the mapping into three cases. The LEFT JOIN keeps rows whose form is gone, and
// COUNT(t.COD) skips their NULL. No row gives TOTAL 0 and leads to an insert; one row naming a
// deleted form gives TOTAL 1, VALIDOS 0 and leads to an update; VALIDOS 1 or more changes nothing.
// `forma` and `cod` must describe the same form, since the direct write uses the number and the
// queued one the name.
void upsertDePara(const core::Context& ctx, Executor& db, std::string_view platform, std::string_view code,
                  std::string_view nome, std::string_view tipo, std::string_view forma, std::int64_t cod) {
  const auto log = mysql_log(ctx);
  auto counts = db.QueryRow(ctx,
                            "SELECT COUNT(*) AS TOTAL, COUNT(t.COD) AS VALIDOS FROM integracaotipospag i "
                            "LEFT JOIN tipospagamento t ON t.COD = i.CODTIPOPAG "
                            "WHERE i.CODEPAGAMENTO = ? AND i.PLATAFORMA = ?",
                            code, platform);
  std::int64_t total = 0;
  std::int64_t valid = 0;
  core::Result<void> read;
  if (!counts) {
    read = std::unexpected(counts.error());
  } else if (*counts) {
    auto t = (*counts)->Get<std::int64_t>("TOTAL");
    auto v = (*counts)->Get<std::int64_t>("VALIDOS");
    if (!t) read = std::unexpected(t.error());
    else if (!v) read = std::unexpected(v.error());
    else total = *t, valid = *v;
  }
  if (!read) {
    log.Warn("falha ao consultar integracaotipospag",
             {{"platform", platform}, {"payment_code", code}, {"err", read.error()}, {"code", kCode}});
    return;
  }
  if (valid > 0) return;

  if (total == 0) {
    auto ins = db.Exec(ctx,
                       "INSERT INTO integracaotipospag (CODEPAGAMENTO, NOME, TIPO, PLATAFORMA, CODTIPOPAG, SEL) "
                       "VALUES (?, ?, ?, ?, ?, 'N')",
                       code, nome, tipo, platform, cod);
    if (!ins) {
      log.Warn("falha ao criar integracaotipospag",
               {{"platform", platform}, {"payment_code", code}, {"err", ins.error()}, {"code", kCode}});
      return;
    }
    enqueueSQLLog(ctx, db,
                  fmt::format("INSERT INTO integracaotipospag (CODEPAGAMENTO, NOME, TIPO, PLATAFORMA, CODTIPOPAG, SEL) "
                              "VALUES ({}, {}, {}, {}, (SELECT COD FROM tipospagamento WHERE NOME = {} LIMIT 1), 'N')",
                              sqlQuote(code), sqlQuote(nome), sqlQuote(tipo), sqlQuote(platform), sqlQuote(forma)));
    log.Info("de-para de pagamento criado",
             {{"platform", platform}, {"payment_code", code}, {"forma", forma}, {"cod_tipo_pag", cod}});
    return;
  }

  // NOT EXISTS tests again at the moment of writing, so a row that became valid after the count
  // keeps its form. The queued copy carries the same test for the database that replays it.
  auto upd = db.Exec(ctx,
                     "UPDATE integracaotipospag SET CODTIPOPAG = ? WHERE CODEPAGAMENTO = ? AND PLATAFORMA = ? "
                     "AND NOT EXISTS (SELECT 1 FROM tipospagamento WHERE COD = integracaotipospag.CODTIPOPAG)",
                     cod, code, platform);
  if (!upd) {
    log.Warn("falha ao reapontar integracaotipospag órfão",
             {{"platform", platform}, {"payment_code", code}, {"err", upd.error()}, {"code", kCode}});
    return;
  }
  enqueueSQLLog(ctx, db,
                fmt::format("UPDATE integracaotipospag SET CODTIPOPAG = (SELECT COD FROM tipospagamento WHERE NOME = {} "
                            "LIMIT 1) WHERE CODEPAGAMENTO = {} AND PLATAFORMA = {} AND NOT EXISTS (SELECT 1 FROM "
                            "tipospagamento WHERE COD = integracaotipospag.CODTIPOPAG)",
                            sqlQuote(forma), sqlQuote(code), sqlQuote(platform)));
  log.Info("de-para de pagamento órfão reapontado",
           {{"platform", platform}, {"payment_code", code}, {"forma", forma}, {"cod_tipo_pag", cod}});
}

// The form's own name serves as the payment code. Any `forma` other than the offline default takes
// the online branch.
void ensureIntegracaoTipoPag(const core::Context& ctx, Executor& db, std::string_view platform,
                             std::string_view forma, std::int64_t cod) {
  if (forma == kFormaOfflinePadrao) {
    upsertDePara(ctx, db, platform, kFormaOfflinePadrao, kFormaOfflinePadrao, "OFFLINE", forma, cod);
  } else {
    upsertDePara(ctx, db, platform, forma, "CRÉDITO PLATAFORMA", "ONLINE", forma, cod);
  }
}

std::vector<std::string> paymentPlatforms(const core::Context& ctx, Executor& db) {
  std::vector<std::string> out;
  auto rows =
      db.Query(ctx, "SELECT DISTINCT PLATAFORMA FROM configplataformaloja WHERE COALESCE(PLATAFORMA, '') <> ''");
  if (!rows) {
    mysql_log(ctx).Warn("falha ao listar plataformas para formas de pagamento padrão",
                        {{"err", rows.error()}, {"code", kCode}});
    return out;
  }
  for (const auto& r : *rows) {
    // A row whose value can't be read is skipped, and the other platforms are still returned.
    auto p = r.Get<std::string>(0);
    if (p) out.push_back(std::move(*p));
  }
  return out;
}

// Holds the mutex from the rename to the last mapping, as the steps it calls don't lock for
// themselves.
void EnsureDefaultPaymentTypes(const core::Context& ctx, Executor& db) {
  std::lock_guard lock(paymentConfigMutex());
  migrateLegacyOfflineName(ctx, db);
  const auto online = ensureTipoPagamento(ctx, db, kFormaOnlinePadrao);
  const auto offline = ensureTipoPagamento(ctx, db, kFormaOfflinePadrao);
  // Without both CODs no mapping is written, so no row can end up with CODTIPOPAG 0.
  if (online == 0 || offline == 0) return;
  for (const auto& platform : paymentPlatforms(ctx, db)) {
    ensureIntegracaoTipoPag(ctx, db, platform, kFormaOnlinePadrao, online);
    ensureIntegracaoTipoPag(ctx, db, platform, kFormaOfflinePadrao, offline);
  }
}

}  // namespace quintaro::mysql
