#pragma once
// First-run copies of the ERP's legacy marketplace settings into per-account rows, and the two
// clean-ups that run at every start. None of them fails: each logs its outcome and returns.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"

namespace quintaro::mysql {

// First start only (configplataformaloja did not exist before the schema steps), in this order.
void SeedDefaultAccounts(const core::Context& ctx, Executor& db);
void SeedIFoodStoresFromConfigPlataformas(const core::Context& ctx, Executor& db);
void SeedAnotaAiFromConfigPlataformas(const core::Context& ctx, Executor& db);
void SeedDeliveryMuchFromConfigPlataformas(const core::Context& ctx, Executor& db);
void SeedDeliveryInboxFromConfigPlataformas(const core::Context& ctx, Executor& db);
void SeedWideStoreIDsFromConfigPlataformas(const core::Context& ctx, Executor& db);

// Every start.
void BackfillDefaultIDConta(const core::Context& ctx, Executor& db);
void CleanupOrphanPlatformRows(const core::Context& ctx, Executor& db);

// The legacy iFood store list: cut at ',', line breaks removed, trimmed, empty and repeated
// entries dropped, first occurrence order kept.
std::vector<std::string> splitMerchantsIF(std::string_view list);

// The "exp" claim of a JWT, read without checking its signature; nullopt when there is none.
std::optional<Time> jwtExp(std::string_view token);

void seedWideStoreID(const core::Context& ctx, Executor& db, std::string_view platform, std::string_view column);

}  // namespace quintaro::mysql
