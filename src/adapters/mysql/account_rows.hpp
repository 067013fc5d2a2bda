#pragma once
// The write primitives every writer of configplataformaloja rests on, and the two flag readings.
//
// An account is (PLATAFORMA, IDCONTA). Writers trim the id and use "default" when nothing is left.
// Updates and per-account reads treat a stored empty or NULL id as "default"; inserts go by the
// exact key, so an insert for "default" never meets a row stored with an empty id.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::mysql {

inline constexpr std::string_view kDefaultAccount = "default";

// The WHERE fragment matching a stored id against one bound id under the "empty or NULL is
// default" rule.
inline constexpr std::string_view kAccountMatchSQL = "COALESCE(NULLIF(IDCONTA, ''), 'default') = ?";

// Trimmed; "default" when blank.
std::string accountOrDefault(std::string_view acct);

// Active unless the value, trimmed and upper-cased, is exactly "N" (NULL is active).
bool readActiveFlag(std::string_view value, bool not_null);
// On only when the trimmed value is "S" in either case (NULL is off).
bool readAutoAtendimentoFlag(std::string_view value, bool not_null);

// One column of an upsert. A `preserve` column keeps the stored value on update when `value` is
// empty.
struct accCol {
  std::string name;
  std::string value;
  bool preserve = false;
};

// Creates the account's row or updates the given columns of the existing one, in one statement,
// then queues the same statement for replication. A new row is active unless `active` says
// otherwise; an existing row's flag changes only when `active` is given. Every value is checked
// against its column first: a refusal (ports::ErrSettingRefused) writes nothing. Other errors are
// returned as the connection reports them.
core::Result<void> upsertAccount(const core::Context& ctx, Executor& db, std::string_view platform,
                                 std::string_view acct, const std::vector<accCol>& cols,
                                 std::optional<bool> active = std::nullopt);

// Writes back what a running client learned into an existing row (never creates one, never
// replicated). `set_clause` is fixed text ("TOKEN = ?, DATAEXPIRATOKEN = NULL"); `args` bind its
// placeholders in order. A write-back that changes no row returns success and logs a warning.
core::Result<void> updateAccountColumns(const core::Context& ctx, Executor& db, std::string_view platform,
                                        std::string_view acct, std::string_view op, std::string_view set_clause,
                                        const Args& args);

// Switches an account on or off, creating its row when missing; replicated.
core::Result<void> UpsertPlatformActiveAccount(const core::Context& ctx, Executor& db, std::string_view platform,
                                               std::string_view acct, bool active);

}  // namespace quintaro::mysql
