#pragma once
// The per-platform lookups and writes of an order's header row by the marketplace's order id.
// One generic routine per operation over an order key; the store's IFood*/OD*/AF*/AA*/DD*/DM*
// members are thin wrappers that only choose the key.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "ports/order_store_results.hpp"

namespace quintaro::mysql {

// Which header rows an operation works on: platform and order id, and the account unless absent.
// A blank account, given or stored, counts as "default". Platform and order id are used exactly as
// received.
struct OrderKey {
  std::string platform;
  std::optional<std::string> account;  // nullopt: any account (iFood)
  std::string order;

  std::string where() const;
  Args args() const;
};

OrderKey anyAccountKey(std::string_view platform, std::string_view order);
OrderKey accountKey(std::string_view platform, std::string_view acct, std::string_view order);

// A row with the key exists in `table` (ifoodmovimento or ifoodmovimentoam).
core::Result<bool> orderRowExists(const core::Context& ctx, Executor& db, const OrderKey& key,
                                  std::string_view table = "ifoodmovimento");
// STATUS (NULL as empty) and COD of the first row; empty and 0 without a row.
core::Result<ports::OrderStatusRef> orderStatus(const core::Context& ctx, Executor& db, const OrderKey& key);
// IDCONTA (NULL as empty; "default" for a blank one when `blank_as_default`) of the first row with
// the platform and order id, whatever its account; nullopt without a row.
core::Result<std::optional<std::string>> orderConta(const core::Context& ctx, Executor& db, std::string_view platform,
                                                    std::string_view order, bool blank_as_default = false);
// UPDATE ifoodmovimento SET <set_clause> on the key's rows; true when a row changed. `set_clause`
// is fixed text from this folder; `args` bind its placeholders.
core::Result<bool> updateOrderRows(const core::Context& ctx, Executor& db, const OrderKey& key,
                                   std::string_view set_clause, Args args);
// STATUS "R", STATUSIFOOD "CANCELLED".
core::Result<bool> markOrderCancelled(const core::Context& ctx, Executor& db, const OrderKey& key);
// Fills each of DDD, FONE and NDOC that is empty with the given non-empty value, only while FONE
// or NDOC is empty.
core::Result<bool> backfillContact(const core::Context& ctx, Executor& db, const OrderKey& key, std::string_view ddd,
                                   std::string_view phone, std::string_view document);
// Anota AI: order ids in "P"/"X" placed in the last 8 hours or without a time.
core::Result<std::vector<std::string>> pendingOrderIDs(const core::Context& ctx, Executor& db,
                                                       std::string_view platform, std::string_view acct);
// Anota AI: order ids in A, I, C, T, V placed in the last 8 hours, newest COD first, at most 50.
core::Result<std::vector<std::string>> importedOpenOrderIDs(const core::Context& ctx, Executor& db,
                                                            std::string_view platform, std::string_view acct);

}  // namespace quintaro::mysql
