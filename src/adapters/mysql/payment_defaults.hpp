#pragma once
// The two default ERP payment forms, and the mapping rows that let every platform's payments name
// them. Every row created or repaired here is also queued for the ERP's replication.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"

namespace quintaro::mysql {

inline constexpr std::string_view kFormaOnlinePadrao = "PAGAMENTO ONLINE PADRAO";    // paid on the marketplace
inline constexpr std::string_view kFormaOfflinePadrao = "PAGAMENTO OFFLINE PADRAO";  // paid on delivery
inline constexpr std::string_view kFormaOfflineLegada = "INTEGRACOES PADRAO";        // the offline form's old name

// A payment form: its COD in tipospagamento (0: none) and its TIPO.
struct FormaPagamento {
  std::int64_t cod = 0;
  std::string tipo;
  bool operator==(const FormaPagamento&) const = default;
};

// Held around every find-then-create of a form or a mapping row, so two workers that meet the same
// new payment code at once create one row, not two. Callers of the ensure/upsert steps below hold it.
std::mutex& paymentConfigMutex();

// At every start with a database: renames the legacy offline form, makes sure both default forms
// exist and, when both do, gives every platform with account settings its two default mappings.
// Never fails; each failed step is logged.
void EnsureDefaultPaymentTypes(const core::Context& ctx, Executor& db);

// The form's COD and TIPO by name, creating the form when it does not exist; COD 0 and empty TIPO
// when it could be neither read nor created.
FormaPagamento defaultFormCODTipo(const core::Context& ctx, Executor& db, std::string_view nome);

// The form's COD by name, creating it (with the default form's columns) when it does not exist;
// 0 on failure.
std::int64_t ensureTipoPagamento(const core::Context& ctx, Executor& db, std::string_view nome);

// The default form's own mapping row for `platform`.
void ensureIntegracaoTipoPag(const core::Context& ctx, Executor& db, std::string_view platform,
                             std::string_view forma, std::int64_t cod);

// Makes sure a mapping row (platform, code) exists and names an existing form: inserts one when
// there is none, re-points orphans (rows whose form was deleted) to `cod`, and leaves valid rows.
void upsertDePara(const core::Context& ctx, Executor& db, std::string_view platform, std::string_view code,
                  std::string_view nome, std::string_view tipo, std::string_view forma, std::int64_t cod);

// Platform codes that have account settings, as stored; empty when the read fails.
std::vector<std::string> paymentPlatforms(const core::Context& ctx, Executor& db);

// "INTEGRACOES PADRAO" takes the name "PAGAMENTO OFFLINE PADRAO" once, unless that name exists.
void migrateLegacyOfflineName(const core::Context& ctx, Executor& db);

}  // namespace quintaro::mysql
