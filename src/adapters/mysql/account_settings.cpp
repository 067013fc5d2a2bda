/*
 * Reads and writes each delivery platform's settings in configplataformaloja, where PLATAFORMA
 * picks the platform and IDCONTA the account. Settings entered by a person and on/off switches go
 * through the upserts, which create a missing row and are replicated. Tokens and codes obtained
 * while running go through updateAccountColumns, which needs an existing row and stays local. The
 * readers return an error for a failed query, an empty optional for a missing row, and empty
 * fields for NULL columns. Saving Delivery Direto or Delivery Much credentials also clears the
 * stored tokens.
 */
#include "adapters/mysql/account_settings.hpp"

#include <string>

#include "adapters/mysql/account_rows.hpp"
#include "core/time.hpp"

namespace quintaro::mysql {
namespace {

using ports::TimePoint;

// The result carries a query failure and the optional inside it a missing row, so callers must
// test the two in that order.
core::Result<std::optional<Row>> read_one(const core::Context& ctx, Executor& db, std::string_view sql,
                                          const Args& args) {
  return db.QueryRowArgs(ctx, sql, args);
}

// Reads one column and turns NULL into T's empty value: an empty string, or TimePoint{} for an
// expiry. Callers therefore cannot tell NULL from a stored empty string. If the column is missing
// or cannot be converted, the error is returned and out stays as it was.
template <class T>
core::Result<void> get(const Row& row, std::string_view col, T& out) {
  auto v = row.Get<std::optional<T>>(col);
  if (!v) return std::unexpected(v.error());
  out = v->value_or(T{});
  return {};
}

}  // namespace

// ---- iFood ----

core::Result<std::optional<ports::IFoodSettingsRow>> AccountSettings::GetIFoodFullSettings(const core::Context& ctx,
                                                                                           std::string_view acct) {
  // Both sides of the id comparison are normalised: accountOrDefault turns a blank argument into
  // default, and kAccountMatchSQL does the same for a stored empty or NULL id. A row saved without
  // an id is thus found when the default account is asked for.
  auto row = read_one(ctx, *db_,
                      std::string("SELECT IDLOJA, CLIENTID, CLIENTSECRET, TOKEN, REFRESHTOKEN, DATAEXPIRATOKEN, "
                                  "DATAEXPIRAREFRESHTOKEN, AUTORIZATIONCODE, AUTORIZATIONCODEVERIFIER, USERCODE "
                                  "FROM configplataformaloja WHERE PLATAFORMA = 'IF' AND ") +
                          std::string(kAccountMatchSQL) + " LIMIT 1",
                      {Value(accountOrDefault(acct))});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  ports::IFoodSettingsRow s;
  const Row& r = **row;
  // The whole list is evaluated, left to right, before the loop starts, so every column is read
  // even if an early one fails. The loop then returns the first error in list order, and the
  // partly filled s is dropped.
  for (auto st : {get(r, "IDLOJA", s.MerchantID), get(r, "CLIENTID", s.ClientID), get(r, "CLIENTSECRET", s.ClientSecret),
                  get(r, "TOKEN", s.AccessToken), get(r, "REFRESHTOKEN", s.RefreshToken),
                  get(r, "DATAEXPIRATOKEN", s.AccessTokenExpiry), get(r, "DATAEXPIRAREFRESHTOKEN", s.RefreshTokenExpiry),
                  get(r, "AUTORIZATIONCODE", s.AuthorizationCode),
                  get(r, "AUTORIZATIONCODEVERIFIER", s.AuthorizationCodeVerifier), get(r, "USERCODE", s.UserCode)}) {
    if (!st) return std::unexpected(st.error());
  }
  return s;
}

core::Result<void> AccountSettings::UpsertIFoodActive(const core::Context& ctx, std::string_view acct, bool active) {
  return UpsertPlatformActiveAccount(ctx, *db_, "IF", acct, active);
}

core::Result<void> AccountSettings::UpsertIFoodAuthCode(const core::Context& ctx, std::string_view acct,
                                                        std::string_view authorization_code,
                                                        std::string_view code_verifier, std::string_view user_code) {
  // Despite the method's name, no row is created: for an unknown account this logs a warning and
  // still returns success. The three values belong to one authorisation attempt, so a single
  // statement replaces them together.
  return updateAccountColumns(ctx, *db_, "IF", acct, "ifood_authcode_update",
                              "AUTORIZATIONCODE = ?, AUTORIZATIONCODEVERIFIER = ?, USERCODE = ?",
                              {Value(authorization_code), Value(code_verifier), Value(user_code)});
}

core::Result<void> AccountSettings::UpsertIFoodCredentials(const core::Context& ctx, std::string_view acct,
                                                           std::string_view merchant_id, std::string_view client_id,
                                                           std::string_view client_secret) {
  // Only the secret is kept when it arrives empty. An empty merchant or client id overwrites the
  // stored one, so callers must pass the current values of both.
  return upsertAccount(ctx, *db_, "IF", acct,
                       {{"IDLOJA", std::string(merchant_id)},
                        {"CLIENTID", std::string(client_id)},
                        {"CLIENTSECRET", std::string(client_secret), true}});
}

core::Result<void> AccountSettings::UpsertIFoodMerchant(const core::Context& ctx, std::string_view acct,
                                                        std::string_view merchant_id) {
  // On an existing row only IDLOJA changes, and an empty merchant id clears it. A missing row is
  // created active, with the columns not named here left to their table defaults.
  return upsertAccount(ctx, *db_, "IF", acct, {{"IDLOJA", std::string(merchant_id)}});
}

core::Result<void> AccountSettings::SaveIFoodPanel(const core::Context& ctx, std::string_view acct,
                                                   const ports::IFoodPanelSave& save) {
  // Without with_code the three code columns stay out of the statement, so an attempt already
  // stored survives a plain save. With it they are overwritten even by empty values, which is how
  // a caller can clear them.
  std::vector<accCol> cols{{"IDLOJA", save.merchant_id}};
  if (save.with_code) {
    cols.push_back({"AUTORIZATIONCODE", save.authorization_code});
    cols.push_back({"AUTORIZATIONCODEVERIFIER", save.code_verifier});
    cols.push_back({"USERCODE", save.user_code});
  }
  // The flag travels in the same statement as the columns, so the panel's save is applied as a
  // whole or not at all.
  return upsertAccount(ctx, *db_, "IF", acct, cols, save.active);
}

core::Result<void> AccountSettings::UpsertIFoodTokens(const core::Context& ctx, std::string_view acct,
                                                      std::string_view access_token, std::string_view refresh_token,
                                                      TimePoint access_expiry, TimePoint refresh_expiry) {
  // One UPDATE replaces both tokens and both expiries, so a reader cannot pair a new access token
  // with the previous refresh token. The arguments are bound by position and must keep the order
  // of the SET clause.
  return updateAccountColumns(ctx, *db_, "IF", acct, "ifood_tokens_update",
                              "TOKEN = ?, REFRESHTOKEN = ?, DATAEXPIRATOKEN = ?, DATAEXPIRAREFRESHTOKEN = ?",
                              {Value(access_token), Value(refresh_token), Value(access_expiry), Value(refresh_expiry)});
}

// ---- Open Delivery ----

core::Result<std::optional<ports::ODFullSettings>> AccountSettings::GetODFullSettings(const core::Context& ctx,
                                                                                       std::string_view platform) {
  // The id is compared literally, so unlike the iFood read this does not find a row whose stored
  // id is empty or NULL. LOGIN holds the base URL here, as UpsertODFullSettings stores it.
  auto row = db_->QueryRow(ctx,
                           "SELECT LOGIN, IDLOJA, CLIENTID, CLIENTSECRET FROM configplataformaloja "
                           "WHERE PLATAFORMA = ? AND IDCONTA = 'default' LIMIT 1",
                           platform);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  ports::ODFullSettings s;
  const Row& r = **row;
  for (auto st : {get(r, "LOGIN", s.BaseURL), get(r, "IDLOJA", s.MerchantID), get(r, "CLIENTID", s.ClientID),
                  get(r, "CLIENTSECRET", s.ClientSecret)}) {
    if (!st) return std::unexpected(st.error());
  }
  return s;
}

core::Result<void> AccountSettings::UpsertODActive(const core::Context& ctx, std::string_view platform, bool active) {
  return UpsertPlatformActiveAccount(ctx, *db_, platform, kDefaultAccount, active);
}

// The base URL and merchant id are replaced even when they arrive empty, unlike the client id and
// secret. Since upsertAccount is called without a flag, saving settings does not switch a disabled
// platform back on.
core::Result<void> AccountSettings::UpsertODFullSettings(const core::Context& ctx, std::string_view platform,
                                                         std::string_view /*display_name*/, std::string_view base_url,
                                                         std::string_view merchant_id, std::string_view client_id,
                                                         std::string_view client_secret) {
  // Both kept when empty: platforms whose credentials belong to the integration save without them.
  return upsertAccount(ctx, *db_, platform, kDefaultAccount,
                       {{"LOGIN", std::string(base_url)},
                        {"IDLOJA", std::string(merchant_id)},
                        {"CLIENTID", std::string(client_id), true},
                        {"CLIENTSECRET", std::string(client_secret), true}});
}

core::Result<void> AccountSettings::UpsertODAccountTokens(const core::Context& ctx, std::string_view platform,
                                                          std::string_view acct, std::string_view access_token,
                                                          std::string_view refresh_token, TimePoint expiry) {
  // Written as UTC wall-clock text, the form the account loader reads this column back in; an
  // instant bound as such would be written in the connection's zone and read back hours off.
  const Value when = expiry == TimePoint{} ? Value(expiry) : Value(core::FormatDateTime(expiry, false));
  // For a real expiry, when is text and not a time value. TimePoint{} skips the formatting and is
  // bound as a TimePoint. The blank-id rule still applies to acct, so a blank account updates the
  // default row.
  return updateAccountColumns(ctx, *db_, platform, acct, "od_tokens_update",
                              "TOKEN = ?, REFRESHTOKEN = ?, DATAEXPIRATOKEN = ?",
                              {Value(access_token), Value(refresh_token), when});
}

// ---- aiqfome ----

core::Result<void> AccountSettings::UpsertAFActive(const core::Context& ctx, bool active) {
  return UpsertPlatformActiveAccount(ctx, *db_, "AF", kDefaultAccount, active);
}

core::Result<void> AccountSettings::UpsertAFCredentials(const core::Context& ctx, std::string_view username,
                                                        std::string_view password) {
  std::vector<accCol> cols{{"LOGIN", std::string(username)}};
  // With an empty password the column is left out altogether. An existing row keeps its password,
  // and a new one gets the table's default instead of an empty string. LOGIN is written in both
  // cases, even when empty.
  if (!password.empty()) cols.push_back({"SENHA", std::string(password), true});
  return upsertAccount(ctx, *db_, "AF", kDefaultAccount, cols);
}

// ---- Anota AI ----

core::Result<std::optional<ports::AnotaAiSettingsRow>> AccountSettings::GetAASettings(const core::Context& ctx) {
  auto row = db_->QueryRow(ctx,
                           "SELECT TOKENAA, TOKEN FROM configplataformaloja "
                           "WHERE PLATAFORMA = 'AA' AND IDCONTA = 'default' LIMIT 1");
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  std::string tokenaa, token;
  if (auto st = get(**row, "TOKENAA", tokenaa); !st) return std::unexpected(st.error());
  if (auto st = get(**row, "TOKEN", token); !st) return std::unexpected(st.error());
  // TOKENAA wins, and TOKEN is used only when TOKENAA is NULL or empty, since get turns both into
  // an empty string. If both are empty the row is still returned, with an empty token, so a caller
  // must check for that separately from a missing row.
  return ports::AnotaAiSettingsRow{tokenaa.empty() ? token : tokenaa};
}

core::Result<void> AccountSettings::UpsertAAActive(const core::Context& ctx, bool active) {
  return UpsertPlatformActiveAccount(ctx, *db_, "AA", kDefaultAccount, active);
}

core::Result<void> AccountSettings::UpsertAAToken(const core::Context& ctx, std::string_view token) {
  // Writes TOKENAA only, which takes precedence over TOKEN when GetAASettings reads the row back.
  // An empty token leaves the stored one in place, so this call cannot clear it.
  return upsertAccount(ctx, *db_, "AA", kDefaultAccount, {{"TOKENAA", std::string(token), true}});
}

// ---- Delivery Direto ----

core::Result<std::optional<ports::DeliveryDiretoSettingsRow>> AccountSettings::GetDDFullSettings(
    const core::Context& ctx) {
  // Reads the row with the literal id default, the one the credential save writes to. The column
  // names differ from the field names: LOGIN becomes Username, SENHA Password and IDLOJA
  // MerchantID.
  auto row = db_->QueryRow(ctx,
                           "SELECT IDLOJA, LOGIN, SENHA, CLIENTID, CLIENTSECRET, TOKEN, REFRESHTOKEN, "
                           "DATAEXPIRATOKEN, DATAEXPIRAREFRESHTOKEN FROM configplataformaloja "
                           "WHERE PLATAFORMA = 'DD' AND IDCONTA = 'default' LIMIT 1");
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  ports::DeliveryDiretoSettingsRow s;
  const Row& r = **row;
  for (auto st : {get(r, "IDLOJA", s.MerchantID), get(r, "LOGIN", s.Username), get(r, "SENHA", s.Password),
                  get(r, "CLIENTID", s.ClientID), get(r, "CLIENTSECRET", s.ClientSecret),
                  get(r, "TOKEN", s.AccessToken), get(r, "REFRESHTOKEN", s.RefreshToken),
                  get(r, "DATAEXPIRATOKEN", s.AccessTokenExpiry),
                  get(r, "DATAEXPIRAREFRESHTOKEN", s.RefreshTokenExpiry)}) {
    if (!st) return std::unexpected(st.error());
  }
  return s;
}

core::Result<void> AccountSettings::UpsertDDActive(const core::Context& ctx, bool active) {
  return UpsertPlatformActiveAccount(ctx, *db_, "DD", kDefaultAccount, active);
}

// Saves the credentials first and clears the tokens second. The reset runs on every save, even if
// the credentials are the same as before, so each save forces new tokens to be obtained. The
// upsert is queued for replication, but the reset is not.
core::Result<void> AccountSettings::UpsertDDCredentials(const core::Context& ctx, std::string_view merchant_id,
                                                        std::string_view username, std::string_view password,
                                                        std::string_view client_id, std::string_view client_secret) {
  // Client id and secret kept when empty: the panel saves without the integration's own credentials.
  auto up = upsertAccount(ctx, *db_, "DD", kDefaultAccount,
                          {{"IDLOJA", std::string(merchant_id)},
                           {"LOGIN", std::string(username)},
                           {"SENHA", std::string(password), true},
                           {"CLIENTID", std::string(client_id), true},
                           {"CLIENTSECRET", std::string(client_secret), true}});
  // If the credentials were refused or not written, the tokens stay, as they still match what is
  // stored. After a successful upsert the default row exists, so a reset that finds the tokens
  // already NULL logs a debug line, not the missing-row warning.
  if (!up) return up;
  // Tokens issued for the old credentials are worthless now.
  return updateAccountColumns(
      ctx, *db_, "DD", kDefaultAccount, "dd_credentials_token_reset",
      "TOKEN = NULL, REFRESHTOKEN = NULL, DATAEXPIRATOKEN = NULL, DATAEXPIRAREFRESHTOKEN = NULL", {});
}

core::Result<void> AccountSettings::UpsertDDTokens(const core::Context& ctx, std::string_view acct,
                                                   std::string_view access_token, std::string_view refresh_token,
                                                   TimePoint access_expiry, TimePoint refresh_expiry) {
  // Takes an account id, whereas the credentials and the switch of this platform use the default
  // account; a blank id comes to the same row.
  return updateAccountColumns(ctx, *db_, "DD", acct, "dd_tokens_update",
                              "TOKEN = ?, REFRESHTOKEN = ?, DATAEXPIRATOKEN = ?, DATAEXPIRAREFRESHTOKEN = ?",
                              {Value(access_token), Value(refresh_token), Value(access_expiry), Value(refresh_expiry)});
}

// ---- Delivery Much ----

core::Result<void> AccountSettings::UpsertDMActive(const core::Context& ctx, bool active) {
  return UpsertPlatformActiveAccount(ctx, *db_, "DM", kDefaultAccount, active);
}

core::Result<void> AccountSettings::UpsertDMCredentials(const core::Context& ctx, std::string_view username,
                                                        std::string_view password) {
  std::vector<accCol> cols{{"LOGIN", std::string(username)}};
  // Same rule as for aiqfome: an empty password is left out of the statement, so the stored one
  // stays. The token reset below still runs in that case.
  if (!password.empty()) cols.push_back({"SENHA", std::string(password), true});
  auto up = upsertAccount(ctx, *db_, "DM", kDefaultAccount, cols);
  if (!up) return up;
  // Clears three columns where Delivery Direto clears four, matching the ones UpsertDMToken
  // writes. An error here is returned although the upsert before it succeeded; saving again
  // repeats both steps.
  return updateAccountColumns(ctx, *db_, "DM", kDefaultAccount, "dm_credentials_token_reset",
                              "TOKEN = NULL, REFRESHTOKEN = NULL, DATAEXPIRATOKEN = NULL", {});
}

core::Result<void> AccountSettings::UpsertDMToken(const core::Context& ctx, std::string_view acct,
                                                  std::string_view access_token, TimePoint expiry,
                                                  std::string_view refresh_token) {
  // The expiry comes before the refresh token here, unlike in the other token updates. The
  // arguments follow the SET clause of this statement, so copying the order from another platform
  // would put each value in the wrong column.
  return updateAccountColumns(ctx, *db_, "DM", acct, "dm_token_update",
                              "TOKEN = ?, DATAEXPIRATOKEN = ?, REFRESHTOKEN = ?",
                              {Value(access_token), Value(expiry), Value(refresh_token)});
}

}  // namespace quintaro::mysql
