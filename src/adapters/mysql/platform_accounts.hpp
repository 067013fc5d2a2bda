#pragma once
// The marketplace accounts as the settings screens list, save and remove them (rows of
// configplataformaloja), and which platforms have an active account. The ERP order store forwards
// its PlatformAccountStore and platform-active operations here.
//
// The store never hands out a password, a token or an authorisation code (only whether one is
// stored); it does hand out the stored client secret, which the local API blanks.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/platform_account.hpp"

namespace quintaro::mysql {

// The platform's accounts in COD order; Plataforma is the code passed in.
core::Result<std::vector<domain::PlatformAccount>> ListPlatformAccounts(const core::Context& ctx, Executor& db,
                                                                        std::string_view platform);

// Creates or updates the account (platform and id trimmed, both required). On update an empty
// secret, merchants text, token, login, password or authorisation code keeps the stored value; a
// new authorisation code clears the stored access token, refresh token and access expiry.
// Replicated with NULL written as NULL.
core::Result<void> UpsertPlatformAccount(const core::Context& ctx, Executor& db, const domain::PlatformAccount& a);

// Removes the account whose id is exactly the one given; false (nothing queued) when none was.
core::Result<bool> DeletePlatformAccount(const core::Context& ctx, Executor& db, std::string_view platform,
                                         std::string_view acct);

// Platform code (trimmed, upper case) -> whether any of its rows is active. Platforms without rows
// are absent.
core::Result<std::map<std::string, bool>> ListActivePlatforms(const core::Context& ctx, Executor& db);

}  // namespace quintaro::mysql
