/*
 * Builds the account configurations of the delivery platforms by laying database rows over a base
 * configuration. For five platforms load_fixed lists the account ids and calls one override
 * function per id, each on its own copy of the base. LoadODAccountConfigs instead reads the active
 * rows at once, falls back to the configplataforma table and then to the bare base, and merges
 * with mergeAccountIntoConfig. The two Merge...FromConfigPlataforma functions change the caller's
 * configuration in place from the 'default' row. Whether a blank column clears, keeps or fills a
 * field differs by function, so check that rule before changing one.
 */
#include "adapters/mysql/loaders_accounts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "adapters/mysql/account_rows.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {
namespace {

using domain::TimePoint;

logging::Logger db_log(const core::Context& ctx) { return logging::WithComponentCtx(ctx, "mysql"); }

// A nullable text column, trimmed.
core::Result<std::optional<std::string>> text_col(const Row& r, std::string_view col) {
  auto v = r.Get<std::optional<std::string>>(col);
  if (!v) return std::unexpected(v.error());
  // NULL stays apart from blank text here; texts() is what joins the two.
  if (!*v) return std::optional<std::string>{};
  return std::optional<std::string>(core::TrimSpace(**v));
}

// Reads the listed columns as trimmed texts (NULL as empty) into the outputs, in order.
template <class... S>
core::Result<void> texts(const Row& r, std::initializer_list<std::string_view> cols, S&... outs) {
  // Pass one output for each column, in the same order, because i indexes this array without a
  // check. When a column fails, the outputs before it are already written, which is why callers
  // pass locals and not configuration fields.
  std::string* targets[] = {&outs...};
  std::size_t i = 0;
  for (auto col : cols) {
    auto v = text_col(r, col);
    if (!v) return std::unexpected(v.error());
    *targets[i++] = v->value_or("");
  }
  return {};
}

// The second argument tells readActiveFlag whether the column held a value, since NULL and ''
// arrive as the same text.
core::Result<bool> active_col(const Row& r) {
  auto v = r.Get<std::optional<std::string>>("ATIVO");
  if (!v) return std::unexpected(v.error());
  return readActiveFlag(v->value_or(""), v->has_value());
}

// NULL gives a default Time, which the caller then stores over the expiry of the base. set_expiry
// differs: it leaves the old value.
core::Result<TimePoint> time_col(const Row& r, std::string_view col) {
  auto v = r.Get<std::optional<Time>>(col);
  if (!v) return std::unexpected(v.error());
  return v->value_or(Time{});
}

// The first row of the platform for this account (stored empty or NULL id read as "default").
core::Result<std::optional<Row>> account_row(const core::Context& ctx, Executor& db, std::string_view platform,
                                             std::string_view acct, std::string_view columns) {
  // When several rows match the account, the lowest COD wins. The columns are pasted in as SQL
  // text and must be constants; platform and account are bound, the account to the placeholder
  // inside kAccountMatchSQL.
  return db.QueryRow(ctx,
                     fmt::format("SELECT {} FROM configplataformaloja WHERE PLATAFORMA = ? AND {} ORDER BY COD LIMIT 1",
                                 columns, kAccountMatchSQL),
                     platform, accountOrDefault(acct));
}

// The ids of the platform's rows, distinct, in COD order; "default" alone when there are none.
core::Result<std::vector<std::string>> account_ids(const core::Context& ctx, Executor& db, std::string_view platform) {
  auto rows = db.Query(ctx,
                       "SELECT COALESCE(NULLIF(IDCONTA, ''), 'default') FROM configplataformaloja "
                       "WHERE PLATAFORMA = ? ORDER BY COD",
                       platform);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> ids;
  for (const Row& r : *rows) {
    auto id = r.Get<std::string>(0);
    if (!id) return std::unexpected(id.error());
    // Rows with ids 'x', NULL, 'default' and 'x' give 'x' and 'default': the first sighting sets
    // the place, and a later row with the same id adds no second account.
    if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(std::move(*id));
  }
  // The list is never empty, so load_fixed returns at least one record even for a platform without
  // rows.
  if (ids.empty()) ids.emplace_back(kDefaultAccount);
  return ids;
}

// Every id starts from a fresh copy of base, so nothing read for one account leaks into the next.
// The first failing override ends the load with its error and no partial list. For a platform
// without rows the override finds nothing and the record is the unchanged base under the default
// id.
template <class Record, class Cfg, class Override>
core::Result<std::vector<Record>> load_fixed(const core::Context& ctx, Executor& db, std::string_view platform,
                                             const Cfg& base, Override override_row) {
  auto ids = account_ids(ctx, db, platform);
  if (!ids) return std::unexpected(ids.error());
  std::vector<Record> out;
  for (const auto& id : *ids) {
    Cfg cfg = base;
    if (auto r = override_row(ctx, db, id, cfg); !r) return std::unexpected(r.error());
    out.push_back(Record{id, std::move(cfg)});
  }
  return out;
}

// Read as text so that set_expiry can parse the dates leniently: a zero date is then skipped and
// does not fail the row. The aliases are needed because the columns are looked up by name.
constexpr std::string_view kExpiryTexts =
    "CAST(DATAEXPIRATOKEN AS CHAR) AS DATAEXPIRATOKEN, CAST(DATAEXPIRAREFRESHTOKEN AS CHAR) AS DATAEXPIRAREFRESHTOKEN";

// A read error, NULL or a text that does not parse leaves out as it was, so the previous expiry
// stays in force.
void set_expiry(const Row& r, std::string_view col, TimePoint& out) {
  auto v = r.Get<std::optional<std::string>>(col);
  if (!v || !*v) return;
  if (auto t = parseMySQLDateTime(**v, true)) out = *t;
}

// A blank IDLOJA keeps the merchant of the base, but the tokens are taken as they are, so a blank
// column clears the base token. With no matching row cfg stays unchanged and the call succeeds.
core::Result<void> overrideIFoodAccount(const core::Context& ctx, Executor& db, std::string_view acct,
                                        config::IFoodConfig& cfg) {
  auto row = account_row(ctx, db, "IF", acct,
                         fmt::format("COD, IDLOJA, TOKEN, REFRESHTOKEN, {}, ATIVO", kExpiryTexts));
  if (!row) return std::unexpected(row.error());
  if (!*row) return {};
  const Row& r = **row;
  // The required columns are read into locals before cfg is touched, so an error up to this point
  // leaves it unchanged.
  std::string merchant, token, refresh;
  if (auto s = texts(r, {"IDLOJA", "TOKEN", "REFRESHTOKEN"}, merchant, token, refresh); !s) return s;
  auto active = active_col(r);
  if (!active) return std::unexpected(active.error());
  if (!merchant.empty()) cfg.MerchantID = merchant;
  cfg.AccessToken = token;
  cfg.RefreshToken = refresh;
  set_expiry(r, "DATAEXPIRATOKEN", cfg.AccessTokenExpiry);
  set_expiry(r, "DATAEXPIRAREFRESHTOKEN", cfg.RefreshTokenExpiry);
  cfg.Active = *active;

  // The authorization codes are an optional extra read by the row's COD. If COD, the query or one
  // of the three columns cannot be read, all three code fields keep their base values and the
  // account still loads.
  auto cod = r.Get<std::int64_t>("COD");
  if (!cod) return {};
  auto codes = db.QueryRow(ctx,
                           "SELECT AUTORIZATIONCODE, AUTORIZATIONCODEVERIFIER, USERCODE FROM configplataformaloja "
                           "WHERE COD = ?",
                           *cod);
  if (codes && *codes) {
    std::string code, verifier, user;
    if (texts(**codes, {"AUTORIZATIONCODE", "AUTORIZATIONCODEVERIFIER", "USERCODE"}, code, verifier, user)) {
      cfg.AuthorizationCode = code;
      cfg.AuthorizationCodeVerifier = verifier;
      cfg.UserCode = user;
    }
  }
  return {};
}

// Here the row replaces the base: blank merchant, login, password and tokens overwrite it, and a
// NULL expiry becomes a default time. Only the client id and secret can survive from the base.
core::Result<void> overrideDeliveryDiretoAccount(const core::Context& ctx, Executor& db, std::string_view acct,
                                                 config::DeliveryDiretoConfig& cfg) {
  auto row = account_row(ctx, db, "DD", acct,
                         "IDLOJA, LOGIN, SENHA, CLIENTID, CLIENTSECRET, TOKEN, REFRESHTOKEN, DATAEXPIRATOKEN, "
                         "DATAEXPIRAREFRESHTOKEN, ATIVO");
  if (!row) return std::unexpected(row.error());
  if (!*row) return {};
  const Row& r = **row;
  std::string merchant, login, senha, client, secret, token, refresh;
  if (auto s = texts(r, {"IDLOJA", "LOGIN", "SENHA", "CLIENTID", "CLIENTSECRET", "TOKEN", "REFRESHTOKEN"}, merchant,
                     login, senha, client, secret, token, refresh);
      !s) {
    return s;
  }
  // Both dates and the active flag are checked before the first assignment, so cfg is never left
  // half updated.
  auto access_exp = time_col(r, "DATAEXPIRATOKEN");
  if (!access_exp) return std::unexpected(access_exp.error());
  auto refresh_exp = time_col(r, "DATAEXPIRAREFRESHTOKEN");
  if (!refresh_exp) return std::unexpected(refresh_exp.error());
  auto active = active_col(r);
  if (!active) return std::unexpected(active.error());
  cfg.MerchantID = merchant;
  cfg.Username = login;
  cfg.Password = senha;
  cfg.AccessToken = token;
  cfg.RefreshToken = refresh;
  // Id and secret are replaced only as a pair. A row with a CLIENTID but a blank CLIENTSECRET
  // keeps both from the base, because an id with another client's secret could not log in.
  if (!client.empty() && !secret.empty()) {
    cfg.ClientID = client;
    cfg.ClientSecret = secret;
  }
  cfg.AccessTokenExpiry = *access_exp;
  cfg.RefreshTokenExpiry = *refresh_exp;
  cfg.Active = *active;
  return {};
}

// Follows the rules of overrideDeliveryDiretoAccount, but selects neither IDLOJA nor a refresh
// token expiry, so nothing is written for those two.
core::Result<void> overrideDeliveryMuchAccount(const core::Context& ctx, Executor& db, std::string_view acct,
                                               config::DeliveryMuchConfig& cfg) {
  auto row = account_row(ctx, db, "DM", acct,
                         "LOGIN, SENHA, CLIENTID, CLIENTSECRET, TOKEN, REFRESHTOKEN, DATAEXPIRATOKEN, ATIVO");
  if (!row) return std::unexpected(row.error());
  if (!*row) return {};
  const Row& r = **row;
  std::string login, senha, client, secret, token, refresh;
  if (auto s = texts(r, {"LOGIN", "SENHA", "CLIENTID", "CLIENTSECRET", "TOKEN", "REFRESHTOKEN"}, login, senha, client,
                     secret, token, refresh);
      !s) {
    return s;
  }
  auto access_exp = time_col(r, "DATAEXPIRATOKEN");
  if (!access_exp) return std::unexpected(access_exp.error());
  auto active = active_col(r);
  if (!active) return std::unexpected(active.error());
  cfg.Username = login;
  cfg.Password = senha;
  cfg.AccessToken = token;
  cfg.RefreshToken = refresh;
  if (!client.empty() && !secret.empty()) {
    cfg.ClientID = client;
    cfg.ClientSecret = secret;
  }
  cfg.AccessTokenExpiry = *access_exp;
  cfg.Active = *active;
  return {};
}

core::Result<void> overrideAnotaAiAccount(const core::Context& ctx, Executor& db, std::string_view acct,
                                          config::AnotaAiConfig& cfg) {
  auto row = account_row(ctx, db, "AA", acct, "TOKENAA, TOKEN, ATIVO");
  if (!row) return std::unexpected(row.error());
  if (!*row) return {};
  std::string tokenaa, token;
  if (auto s = texts(**row, {"TOKENAA", "TOKEN"}, tokenaa, token); !s) return s;
  auto active = active_col(**row);
  if (!active) return std::unexpected(active.error());
  // TOKENAA comes first and TOKEN is used only when it is blank. With both blank the token of the
  // base is cleared.
  cfg.Token = tokenaa.empty() ? token : tokenaa;
  cfg.Active = *active;
  return {};
}

// Login and password always come from the row when there is one, blank values included; the base
// is kept only when the account has no row.
core::Result<void> overrideAiqFomeAccount(const core::Context& ctx, Executor& db, std::string_view acct,
                                          config::AiqFomeConfig& cfg) {
  auto row = account_row(ctx, db, "AF", acct, "LOGIN, SENHA, ATIVO");
  if (!row) return std::unexpected(row.error());
  if (!*row) return {};
  std::string login, senha;
  if (auto s = texts(**row, {"LOGIN", "SENHA"}, login, senha); !s) return s;
  auto active = active_col(**row);
  if (!active) return std::unexpected(active.error());
  cfg.Username = login;
  cfg.Password = senha;
  cfg.Active = *active;
  return {};
}

// scan_credentials reads these by position, so a column added or moved here must be added or moved
// there too. The expiry is cast to text and parsed later by mergeAccountIntoConfig.
constexpr std::string_view kODColumns =
    "IDCONTA, ATIVO, AUTOATENDIMENTO, IDLOJA, LOGIN, CLIENTID, CLIENTSECRET, AUTORIZATIONCODE, TOKEN, REFRESHTOKEN, "
    "CAST(DATAEXPIRATOKEN AS CHAR)";

// NULLs are kept as empty optionals and nothing is trimmed yet, because the merge treats NULL and
// blank text differently. Only the id turns NULL into '', which accountOrDefault handles later.
core::Result<platformCredentials> scan_credentials(const Row& r) {
  platformCredentials c;
  std::optional<std::string> id;
  if (auto s = r.Scan(id, c.Ativo, c.AutoAtendimento, c.IDLoja, c.Login, c.ClientID, c.ClientSecret, c.AuthCode,
                      c.Token, c.RefreshToken, c.TokenExpiry);
      !s) {
    return std::unexpected(s.error());
  }
  c.IDConta = id.value_or("");
  return c;
}

// Empty rows with has_any true means that the platform has accounts but all are switched off.
// LoadODAccountConfigs relies on this to tell that case from a platform without rows.
struct ActiveAccounts {
  std::vector<platformCredentials> rows;
  bool has_any = false;
};

core::Result<ActiveAccounts> loadActiveLojaAccounts(const core::Context& ctx, Executor& db, std::string_view code) {
  ActiveAccounts out;
  // A NULL ATIVO counts as active, and ' n ' counts as off because the text is trimmed and put in
  // upper case first.
  auto rows = db.Query(ctx,
                       fmt::format("SELECT {} FROM configplataformaloja WHERE PLATAFORMA = ? AND "
                                   "(ATIVO IS NULL OR UPPER(TRIM(ATIVO)) <> 'N') ORDER BY COD",
                                   kODColumns),
                       code);
  // A failed query is logged and not returned as an error: the empty result with has_any false
  // sends the caller on to resolvePlatformCredentials. A row that arrives but cannot be scanned
  // does end the load.
  if (!rows) {
    db_log(ctx).Debug("configplataformaloja indisponível, usando configplataforma",
                      {{"platform", code}, {"err", rows.error()}});
    return out;
  }
  for (const Row& r : *rows) {
    auto c = scan_credentials(r);
    if (!c) return std::unexpected(c.error());
    out.rows.push_back(std::move(*c));
  }
  if (!out.rows.empty()) {
    out.has_any = true;
    return out;
  }
  // Counts the platform's rows without the ATIVO filter, and only when no active one was found. If
  // the count fails, has_any stays false and the caller goes on to the fallback.
  auto n = db.QueryRow(ctx, "SELECT COUNT(*) FROM configplataformaloja WHERE PLATAFORMA = ?", code);
  if (n && *n) {
    auto v = (*n)->Get<std::int64_t>(0);
    out.has_any = v && *v > 0;
  }
  return out;
}

// nullopt: neither table has the platform.
core::Result<std::optional<platformCredentials>> resolvePlatformCredentials(const core::Context& ctx, Executor& db,
                                                                            std::string_view code) {
  // Tries the per-account table once more, for its first active row, before turning to
  // configplataforma.
  auto row = db.QueryRow(ctx,
                         fmt::format("SELECT {} FROM configplataformaloja WHERE PLATAFORMA = ? AND "
                                     "(ATIVO IS NULL OR UPPER(TRIM(ATIVO)) <> 'N') ORDER BY COD LIMIT 1",
                                     kODColumns),
                         code);
  if (row && *row) {
    auto c = scan_credentials(**row);
    // A row that does not scan is passed over here, and the lookup goes on with configplataforma.
    if (c) return std::optional<platformCredentials>(std::move(*c));
  } else if (!row) {
    db_log(ctx).Debug("configplataformaloja indisponível, usando configplataforma",
                      {{"platform", code}, {"err", row.error()}});
  }
  // This table is the last source, so its failure is returned. It supplies no tokens, expiry,
  // authorization code or self-service flag; those optionals stay empty, and the merge then keeps
  // the tokens, expiry and code of the base.
  auto legacy = db.QueryRow(ctx,
                            "SELECT IDLOJA, LOGIN, CLIENTID, CLIENTSECRET, ATIVO FROM configplataforma "
                            "WHERE PLATAFORMA = ? LIMIT 1",
                            code);
  if (!legacy) return std::unexpected(legacy.error());
  if (!*legacy) return std::optional<platformCredentials>{};
  platformCredentials c;
  c.IDConta = std::string(kDefaultAccount);
  // The order follows the SELECT above, with ATIVO last, and differs from that of kODColumns.
  if (auto s = (*legacy)->Scan(c.IDLoja, c.Login, c.ClientID, c.ClientSecret, c.Ativo); !s) {
    return std::unexpected(s.error());
  }
  return std::optional<platformCredentials>(std::move(c));
}

std::optional<std::string> trimmed(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return core::TrimSpace(*v);
}

}  // namespace

// Returns nullopt for everything that gives no usable time: NULL (not_null false), blank text, a
// zero date or an unknown format. Callers then keep the expiry they have.
std::optional<TimePoint> parseMySQLDateTime(std::string_view text, bool not_null) {
  if (!not_null) return std::nullopt;
  const std::string t = core::TrimSpace(text);
  if (t.empty()) return std::nullopt;
  // MySQL can hold '0000-00-00 00:00:00' as a date. It has the plain form's length and layout, so
  // it is sorted out before parsing.
  if (t.size() >= 4 && t.starts_with("0000")) return std::nullopt;
  // The plain form is exactly "YYYY-MM-DD HH:MM:SS".
  if (t.size() == 19 && t[10] == ' ') {
    if (auto r = core::ParseDateTime(t, false)) return *r;
  }
  // Text in another layout, such as '2024-01-02T03:04:05Z' with its 'T' and zone, is tried as RFC
  // 3339.
  if (auto r = core::ParseRFC3339(t)) return r->time;
  return std::nullopt;
}

// Three rules apply to three groups of fields. LOGIN carries the base URL and replaces it unless
// BaseFromEnv is set or the column is blank. Merchant, client and authorization code only fill
// fields that are still empty. Tokens and flags come from the row.
void mergeAccountIntoConfig(config::ODPlatformConfig& cfg, const platformCredentials& row) {
  const auto login = trimmed(row.Login);
  if (!cfg.BaseFromEnv && login && !login->empty()) cfg.BaseURL = *login;
  // A value already in the configuration wins over the database for these four fields.
  auto fill_if_empty = [](std::string& field, const std::optional<std::string>& v) {
    if (field.empty() && v) field = core::TrimSpace(*v);
  };
  fill_if_empty(cfg.MerchantID, row.IDLoja);
  fill_if_empty(cfg.ClientID, row.ClientID);
  fill_if_empty(cfg.ClientSecret, row.ClientSecret);
  fill_if_empty(cfg.AuthorizationCode, row.AuthCode);
  // NULL keeps the token of the base, but an empty or blank column clears it. The refresh token
  // follows the same rule.
  if (row.Token) cfg.AccessToken = core::TrimSpace(*row.Token);
  if (row.RefreshToken) cfg.RefreshToken = core::TrimSpace(*row.RefreshToken);
  if (row.TokenExpiry) {
    if (auto t = parseMySQLDateTime(*row.TokenExpiry, true)) cfg.TokenExpiry = *t;
  }
  cfg.Active = readActiveFlag(row.Ativo.value_or(""), row.Ativo.has_value());
  cfg.AutoAtendimento = readAutoAtendimentoFlag(row.AutoAtendimento.value_or(""), row.AutoAtendimento.has_value());
}

core::Result<std::vector<IFoodAccountConfig>> LoadIFoodAccountConfigs(const core::Context& ctx, Executor& db,
                                                                      config::IFoodConfig base) {
  // The code passed here selects the ids, and overrideIFoodAccount repeats it to find each row.
  // The two must agree, or every account would keep the plain base. The same holds for the four
  // loaders below.
  return load_fixed<IFoodAccountConfig>(ctx, db, "IF", base, overrideIFoodAccount);
}

core::Result<std::vector<DeliveryDiretoAccountConfig>> LoadDeliveryDiretoAccountConfigs(
    const core::Context& ctx, Executor& db, config::DeliveryDiretoConfig base) {
  return load_fixed<DeliveryDiretoAccountConfig>(ctx, db, "DD", base, overrideDeliveryDiretoAccount);
}

core::Result<std::vector<DeliveryMuchAccountConfig>> LoadDeliveryMuchAccountConfigs(const core::Context& ctx,
                                                                                    Executor& db,
                                                                                    config::DeliveryMuchConfig base) {
  return load_fixed<DeliveryMuchAccountConfig>(ctx, db, "DM", base, overrideDeliveryMuchAccount);
}

core::Result<std::vector<AnotaAiAccountConfig>> LoadAnotaAiAccountConfigs(const core::Context& ctx, Executor& db,
                                                                          config::AnotaAiConfig base) {
  return load_fixed<AnotaAiAccountConfig>(ctx, db, "AA", base, overrideAnotaAiAccount);
}

core::Result<std::vector<AiqFomeAccountConfig>> LoadAiqFomeAccountConfigs(const core::Context& ctx, Executor& db,
                                                                          config::AiqFomeConfig base) {
  return load_fixed<AiqFomeAccountConfig>(ctx, db, "AF", base, overrideAiqFomeAccount);
}

// Looks in three places in turn: the active account rows, the single row found by
// resolvePlatformCredentials, then base alone. Each active row gives one entry, and ids are not
// reduced to distinct ones as in account_ids.
core::Result<std::vector<ODAccountConfig>> LoadODAccountConfigs(const core::Context& ctx, Executor& db,
                                                                std::string_view code,
                                                                config::ODPlatformConfig base) {
  auto active = loadActiveLojaAccounts(ctx, db, code);
  if (!active) return std::unexpected(active.error());
  std::vector<platformCredentials> accounts = std::move(active->rows);
  if (accounts.empty()) {
    // Every account of the platform is switched off: none runs.
    if (active->has_any) return std::vector<ODAccountConfig>{};
    auto resolved = resolvePlatformCredentials(ctx, db, code);
    if (!resolved) return std::unexpected(resolved.error());
    // Without a row in either table the platform still gets one account, the default one, with the
    // settings of base unchanged.
    if (!*resolved) return std::vector<ODAccountConfig>{{std::string(kDefaultAccount), base}};
    accounts.push_back(std::move(**resolved));
  }
  std::vector<ODAccountConfig> out;
  for (const auto& a : accounts) {
    config::ODPlatformConfig cfg = base;
    mergeAccountIntoConfig(cfg, a);
    // The id can be empty after a NULL IDCONTA, so accountOrDefault is applied before it reaches
    // the caller.
    out.push_back({accountOrDefault(a.IDConta), std::move(cfg)});
  }
  return out;
}

// Merges into the caller's cfg and, unlike overrideIFoodAccount, lets no blank text column clear a
// value. A missing row is logged and counts as success, with cfg unchanged; a failed query is
// logged and returned.
core::Result<void> MergeIFoodFromConfigPlataforma(const core::Context& ctx, Executor& db, config::IFoodConfig& cfg) {
  // Only a row whose IDCONTA is the word 'default' matches; NULL or an empty id is not read as
  // default in this query.
  auto row = db.QueryRow(ctx,
                         fmt::format("SELECT COD, IDLOJA, CLIENTID, CLIENTSECRET, TOKEN, REFRESHTOKEN, {}, ATIVO "
                                     "FROM configplataformaloja WHERE PLATAFORMA = 'IF' AND IDCONTA = 'default' "
                                     "ORDER BY COD LIMIT 1",
                                     kExpiryTexts));
  if (!row) {
    db_log(ctx).Warn("falha ao consultar configplataformaloja",
                     {{"platform", "IF"}, {"err", row.error()}, {"code", "CONFIG_LOAD_FAIL"}});
    return std::unexpected(row.error());
  }
  if (!*row) {
    db_log(ctx).Info("sem conta default em configplataformaloja", {{"platform", "IF"}, {"code", "CONFIG_MISSING"}});
    return {};
  }
  const Row& r = **row;
  std::string merchant, client, secret, token, refresh;
  if (auto s = texts(r, {"IDLOJA", "CLIENTID", "CLIENTSECRET", "TOKEN", "REFRESHTOKEN"}, merchant, client, secret,
                     token, refresh);
      !s) {
    return s;
  }
  auto active = active_col(r);
  if (!active) return std::unexpected(active.error());
  // Logs only whether each column is filled, which keeps the credentials themselves out of the
  // log.
  db_log(ctx).Debug("configplataformaloja carregada", {{"platform", "IF"},
                                                       {"has_idloja", !merchant.empty()},
                                                       {"has_clientid", !client.empty()},
                                                       {"has_clientsecret", !secret.empty()},
                                                       {"has_token", !token.empty()},
                                                       {"has_refreshtoken", !refresh.empty()}});
  // Merchant and client settings already present win over the row. For the tokens below it is the
  // other way round: a filled column replaces the configured token, and a blank one leaves it.
  if (cfg.MerchantID.empty()) cfg.MerchantID = merchant;
  if (cfg.ClientID.empty()) cfg.ClientID = client;
  if (cfg.ClientSecret.empty()) cfg.ClientSecret = secret;
  if (!token.empty()) cfg.AccessToken = token;
  if (!refresh.empty()) cfg.RefreshToken = refresh;
  // The dates are handled apart from the tokens, so an expiry that parses is stored even when its
  // token column is blank.
  set_expiry(r, "DATAEXPIRATOKEN", cfg.AccessTokenExpiry);
  set_expiry(r, "DATAEXPIRAREFRESHTOKEN", cfg.RefreshTokenExpiry);
  cfg.Active = *active;

  auto cod = r.Get<std::int64_t>("COD");
  if (!cod) return {};
  // As in overrideIFoodAccount, a failure in this second read is ignored and the merge still
  // succeeds. Here each code replaces its field only when it is not blank.
  auto codes = db.QueryRow(ctx,
                           "SELECT AUTORIZATIONCODE, AUTORIZATIONCODEVERIFIER, USERCODE FROM configplataformaloja "
                           "WHERE COD = ?",
                           *cod);
  if (codes && *codes) {
    std::string code, verifier, user;
    if (texts(**codes, {"AUTORIZATIONCODE", "AUTORIZATIONCODEVERIFIER", "USERCODE"}, code, verifier, user)) {
      if (!code.empty()) cfg.AuthorizationCode = code;
      if (!verifier.empty()) cfg.AuthorizationCodeVerifier = verifier;
      if (!user.empty()) cfg.UserCode = user;
    }
  }
  return {};
}

// Without a 'default' row cfg keeps its token and its active flag, and the call succeeds.
core::Result<void> MergeAnotaAiFromConfigPlataforma(const core::Context& ctx, Executor& db,
                                                    config::AnotaAiConfig& cfg) {
  auto row = db.QueryRow(ctx,
                         "SELECT TOKENAA, TOKEN, ATIVO FROM configplataformaloja "
                         "WHERE PLATAFORMA = 'AA' AND IDCONTA = 'default' ORDER BY COD LIMIT 1");
  if (!row) return std::unexpected(row.error());
  if (!*row) return {};
  std::string tokenaa, token;
  if (auto s = texts(**row, {"TOKENAA", "TOKEN"}, tokenaa, token); !s) return s;
  auto active = active_col(**row);
  if (!active) return std::unexpected(active.error());
  // A configured token wins; otherwise TOKENAA is taken, then TOKEN. With an empty configuration,
  // a blank TOKENAA and TOKEN 'abc', the token becomes 'abc'. The active flag below is replaced in
  // every case.
  if (cfg.Token.empty()) cfg.Token = !tokenaa.empty() ? tokenaa : token;
  cfg.Active = *active;
  return {};
}

}  // namespace quintaro::mysql
