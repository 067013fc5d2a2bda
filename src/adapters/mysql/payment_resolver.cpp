/*
 * Answers from cache_ when it can. On a miss it takes paymentConfigMutex, looks again, writes the
 * missing form and mapping through the payment_defaults functions, and reloads the cache from the
 * database. Two locks are in play: mu_ guards cache_ and is held just for a find, a size or a
 * swap, while paymentConfigMutex is held across the SQL that finds and creates rows. When both are
 * needed, paymentConfigMutex is taken first; keep that order to avoid a deadlock.
 */
#include "adapters/mysql/payment_resolver.hpp"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "adapters/mysql/payment_code.hpp"
#include "adapters/mysql/schema.hpp"
#include "adapters/mysql/sql_quote.hpp"
#include "adapters/mysql/text_sanitize.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {
namespace {

logging::Logger mysql_log(const core::Context& ctx) { return logging::WithComponentCtx(ctx, "mysql"); }

}  // namespace

PaymentTypeResolver::PaymentTypeResolver(std::shared_ptr<Executor> db) : db_(std::move(db)) {}

std::size_t PaymentTypeResolver::CacheSize() const {
  std::shared_lock lock(mu_);
  return cache_.size();
}

// Returns a copy, so the answer stays valid when a Reload swaps the map after the lock is
// released.
std::optional<ResolvedPayment> PaymentTypeResolver::lookup(const std::string& key) const {
  std::shared_lock lock(mu_);
  const auto it = cache_.find(key);
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

// Builds the new map without holding mu_, so lookups wait only for the swap and not for the query.
bool PaymentTypeResolver::Reload(const core::Context& ctx) {
  const auto start = std::chrono::steady_clock::now();
  const auto log = mysql_log(ctx);
  // The INNER JOIN drops mappings whose form was deleted. Their codes then miss in the cache,
  // which sends them to upsertDePara to be re-pointed.
  auto rows = db_->Query(ctx,
                         "SELECT COALESCE(i.CODEPAGAMENTO, '') AS CODEPAGAMENTO, COALESCE(i.PLATAFORMA, '') AS "
                         "PLATAFORMA, i.CODTIPOPAG AS CODTIPOPAG, COALESCE(t.TIPO, 'P') AS TIPO "
                         "FROM integracaotipospag i INNER JOIN tipospagamento t ON t.COD = i.CODTIPOPAG");
  if (!rows) {
    log.Warn("falha ao recarregar cache de pagamentos", {{"err", rows.error()}, {"code", "PAYMENT_RELOAD_FAIL"}});
    return false;
  }
  std::unordered_map<std::string, ResolvedPayment> fresh;
  for (const auto& r : *rows) {
    auto code = r.Get<std::string>("CODEPAGAMENTO");
    auto plat = r.Get<std::string>("PLATAFORMA");
    auto cod = r.Get<std::int64_t>("CODTIPOPAG");
    auto tipo = r.Get<std::string>("TIPO");
    if (!code || !plat || !cod || !tipo) continue;
    // Rows whose platform and code give the same key share one entry, and the last one read wins.
    fresh[makePaymentKey(*plat, *code)] = ResolvedPayment{*cod, *tipo};
  }
  // Counted before the swap, because afterwards `fresh` holds the old entries.
  const auto entries = fresh.size();
  {
    std::unique_lock lock(mu_);
    // The old map is freed when `fresh` goes out of scope, after mu_ has been released.
    cache_.swap(fresh);
  }
  log.Info("cache de pagamentos carregado",
           {{"entries", entries},
            {"duration_ms", std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  start)
                                .count()}});
  return true;
}

// Picks the form from `prepago` alone; the code only decides the kind word stored in the mapping
// row. A cached mapping wins over both.
ResolvedPayment PaymentTypeResolver::ResolveOrCreate(const core::Context& ctx, std::string_view platform_in,
                                                     std::string_view code_in, std::string_view prepago) {
  // The platform is stored trimmed and in upper case, so "td " is written as "TD". The code is
  // only trimmed and keeps its spelling in the row.
  const std::string platform = upperText(trimSpace(platform_in));
  const std::string code(trimSpace(code_in));
  const std::string key = makePaymentKey(platform, code);
  // An empty code has no mapping of its own, so it skips the cache and gets the default form.
  if (!code.empty()) {
    if (auto hit = lookup(key)) return *hit;
  }

  // Not recursive, so no caller may hold it already; ResolveStoreCard releases it before it comes
  // here.
  std::lock_guard create(paymentConfigMutex());
  // Another worker may have mapped this code while we waited.
  if (!code.empty()) {
    if (auto hit = lookup(key)) return *hit;
  }

  const bool online = upperText(prepago) == "S";
  const std::string_view forma = online ? kFormaOnlinePadrao : kFormaOfflinePadrao;
  const std::string_view kind = online ? "ONLINE" : (cashLikeCode(code) ? "DINHEIRO" : "OFFLINE");

  const FormaPagamento form = defaultFormCODTipo(ctx, *db_, forma);
  // No form means nothing to map to, so no mapping row is written.
  if (form.cod == 0) return {};
  ensureIntegracaoTipoPag(ctx, *db_, platform, forma, form.cod);
  // A code that equals the default form's name already got its row from the call above, whatever
  // its case.
  if (!code.empty() && upperText(code) != upperText(forma)) {
    upsertDePara(ctx, *db_, platform, code, code, kind, forma, form.cod);
  }
  // Makes the new mapping visible to later lookups. The result can be ignored: the form is already
  // known, and after a failed reload the next call finds the row in the database and writes no
  // second one.
  Reload(ctx);
  return {form.cod, form.tipo};
}

// Asks the database each time, because the cache doesn't hold this flag. A failed read or a
// missing form counts as not linked, which leaves the cached mapping in use.
bool PaymentTypeResolver::formaVinculadaTEF(const core::Context& ctx, std::int64_t cod) {
  auto row = db_->QueryRow(ctx, "SELECT COALESCE(VINCULADOTEF, 'N') FROM tipospagamento WHERE COD = ?", cod);
  if (!row || !*row) return false;
  auto v = (*row)->Get<std::string>(0);
  return v && upperText(trimSpace(*v)) == "S";
}

std::optional<PaymentTypeResolver::StoreCard> PaymentTypeResolver::storeCardForm(const core::Context& ctx,
                                                                                 int tipo_cartao) {
  // The default names are excluded because ensureTipoPagamento creates forms with TIPOCARTAO 1,
  // not linked to TEF and with TIPO 'P'; for type 1 the offline default would otherwise pass as a
  // store card form. NULL flags count as 'N', and a NULL or empty TIPO as 'P'. LIMIT 2 is enough
  // to tell a single match from several.
  auto rows = db_->Query(ctx,
                         "SELECT COD, NOME, CASE WHEN TIPO IS NULL OR TIPO = '' THEN 'P' ELSE TIPO END AS TIPO "
                         "FROM tipospagamento WHERE TIPOCARTAO = ? AND COALESCE(DEL, 'N') = 'N' "
                         "AND COALESCE(VINCULADOTEF, 'N') <> 'S' AND COALESCE(PAGAMENTOONLINE, 'N') <> 'S' "
                         "AND (TIPO IS NULL OR TIPO = '' OR TIPO = 'P') AND NOME NOT IN (?, ?, ?) LIMIT 2",
                         tipo_cartao, kFormaOnlinePadrao, kFormaOfflinePadrao, kFormaOfflineLegada);
  if (!rows) {
    mysql_log(ctx).Warn("falha ao consultar forma de cartão da loja",
                        {{"tipo_cartao", tipo_cartao}, {"err", rows.error()}, {"code", "PAYMENT_CONFIG_FAIL"}});
    return std::nullopt;
  }
  if (rows->size() != 1) return std::nullopt;  // none, or more than one candidate: no answer
  const auto& r = rows->front();
  auto cod = r.Get<std::int64_t>("COD");
  auto nome = r.Get<std::string>("NOME");
  auto tipo = r.Get<std::string>("TIPO");
  if (!cod || !nome || !tipo) return std::nullopt;
  return StoreCard{*cod, *nome, *tipo};
}

// The caller must hold paymentConfigMutex, since the fallback may create the online default form.
// That fallback applies when the store has no single matching card form.
ResolvedPayment PaymentTypeResolver::repointStoreCardFromTEF(const core::Context& ctx, const std::string& platform,
                                                             const std::string& code, int tipo_cartao,
                                                             const ResolvedPayment& cached) {
  StoreCard target;
  if (auto card = storeCardForm(ctx, tipo_cartao)) {
    target = std::move(*card);
  } else {
    const auto online = defaultFormCODTipo(ctx, *db_, kFormaOnlinePadrao);
    target = StoreCard{online.cod, std::string(kFormaOnlinePadrao), online.tipo};
  }
  if (target.cod == 0) return cached;

  const auto log = mysql_log(ctx);
  // Unlike the orphan update in upsertDePara, this one has no NOT EXISTS test: the row's current
  // form does exist and is replaced on purpose.
  auto upd = db_->Exec(ctx, "UPDATE integracaotipospag SET CODTIPOPAG = ? WHERE CODEPAGAMENTO = ? AND PLATAFORMA = ?",
                       target.cod, code, platform);
  if (!upd) {
    log.Warn("falha ao reapontar de-para do cartão vinculado ao TEF",
             {{"platform", platform}, {"payment_code", code}, {"err", upd.error()}, {"code", "PAYMENT_CONFIG_FAIL"}});
    // The row was not changed, so the answer stays the form it still names.
    return cached;
  }
  enqueueSQLLog(ctx, *db_,
                fmt::format("UPDATE integracaotipospag SET CODTIPOPAG = (SELECT COD FROM tipospagamento WHERE NOME = {} "
                            "LIMIT 1) WHERE CODEPAGAMENTO = {} AND PLATAFORMA = {}",
                            sqlQuote(target.nome), sqlQuote(code), sqlQuote(platform)));
  log.Warn("cartão do totem estava numa forma vinculada ao TEF; de-para reapontado para não cobrar de novo no PDV",
           {{"platform", platform},
            {"payment_code", code},
            {"cod_tipo_pag_antigo", cached.CodTipoPag},
            {"forma", target.nome},
            {"cod_tipo_pag", target.cod},
            {"code", "PAYMENT_CONFIG_FAIL"}});
  Reload(ctx);
  return {target.cod, target.tipo};
}

ResolvedPayment PaymentTypeResolver::ResolveStoreCard(const core::Context& ctx, std::string_view platform_in,
                                                      std::string_view code_in, int tipo_cartao,
                                                      std::string_view prepago) {
  const std::string platform = upperText(trimSpace(platform_in));
  const std::string code(trimSpace(code_in));
  if (!code.empty()) {
    const std::string key = makePaymentKey(platform, code);
    if (auto hit = lookup(key)) {
      // Checked before locking, so a card with a usable mapping never waits for a worker that is
      // creating rows.
      if (!formaVinculadaTEF(ctx, hit->CodTipoPag)) return *hit;
      std::lock_guard create(paymentConfigMutex());
      // Re-pointed by another worker while we waited: take its answer.
      if (auto again = lookup(key); again && again->CodTipoPag != hit->CodTipoPag) return *again;
      return repointStoreCardFromTEF(ctx, platform, code, tipo_cartao, *hit);
    }
    // Released at the end of this block, before the ResolveOrCreate call below locks the same
    // mutex; holding it longer would deadlock.
    std::unique_lock create(paymentConfigMutex());
    if (auto hit = lookup(key)) return *hit;
    if (auto card = storeCardForm(ctx, tipo_cartao)) {
      upsertDePara(ctx, *db_, platform, code, code, "CARTAO", card->nome, card->cod);
      Reload(ctx);
      return {card->cod, card->tipo};
    }
  }
  // Reached with an empty code or without a single matching card form. The untrimmed arguments are
  // fine, as ResolveOrCreate normalises them itself.
  return ResolveOrCreate(ctx, platform_in, code_in, prepago);
}

}  // namespace quintaro::mysql
