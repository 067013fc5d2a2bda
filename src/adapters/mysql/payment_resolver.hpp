#pragma once
// Maps a marketplace's payment code onto an ERP payment form, from an in-memory copy of the ERP's
// mapping table. A code seen for the first time is mapped to one of the two default forms (or, for
// a card paid on the store's own kiosk, to the store's own card form), and the new mapping row is
// created and queued for replication.
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "adapters/mysql/payment_defaults.hpp"
#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"

namespace quintaro::mysql {

struct ResolvedPayment {
  std::int64_t CodTipoPag = 0;  // COD in tipospagamento; 0: no form
  std::string Tipo;             // that form's TIPO
  bool operator==(const ResolvedPayment&) const = default;
};

class PaymentTypeResolver {
 public:
  // Starts with an empty cache; call Reload to load it.
  explicit PaymentTypeResolver(std::shared_ptr<Executor> db);

  // Reads every mapping row that names an existing form into a new cache. A failed read is logged
  // and keeps the current cache; false then.
  bool Reload(const core::Context& ctx);

  // The form for a payment; `prepago` "S" (any case) marks one already paid on the marketplace.
  // Never fails: {0, ""} when no form could be found or created.
  ResolvedPayment ResolveOrCreate(const core::Context& ctx, std::string_view platform, std::string_view code,
                                  std::string_view prepago);

  // A card paid on the store's own terminal (`tipo_cartao` 1 or more): mapped to the store's single
  // card form of that type that is not linked to the card terminal (TEF), so the ERP's point of sale
  // does not charge it again. Falls back to ResolveOrCreate.
  ResolvedPayment ResolveStoreCard(const core::Context& ctx, std::string_view platform, std::string_view code,
                                   int tipo_cartao, std::string_view prepago);

  std::size_t CacheSize() const;

 private:
  struct StoreCard {
    std::int64_t cod = 0;
    std::string nome;
    std::string tipo;
  };

  std::optional<ResolvedPayment> lookup(const std::string& key) const;
  bool formaVinculadaTEF(const core::Context& ctx, std::int64_t cod);
  std::optional<StoreCard> storeCardForm(const core::Context& ctx, int tipo_cartao);
  ResolvedPayment repointStoreCardFromTEF(const core::Context& ctx, const std::string& platform,
                                          const std::string& code, int tipo_cartao, const ResolvedPayment& cached);

  std::shared_ptr<Executor> db_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, ResolvedPayment> cache_;
};

}  // namespace quintaro::mysql
