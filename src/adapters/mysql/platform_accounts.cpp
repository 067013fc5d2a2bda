/*
 * Reads and writes the rows of configplataformaloja. Reads fold NULL text into empty strings and
 * report passwords and tokens as flags only. Writes go the other way: input is trimmed and
 * checked, most empty fields become NULL, and the upsert statement reads that NULL as "keep what
 * is stored" for some columns and as "clear" for others. After a write succeeds, the same change
 * is queued through enqueueSQLLog as SQL text with its values written in, so bound and literal
 * forms must stay equal.
 */
#include "adapters/mysql/platform_accounts.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "adapters/mysql/account_rows.hpp"
#include "adapters/mysql/account_text.hpp"
#include "adapters/mysql/schema.hpp"
#include "adapters/mysql/sql_quote.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"
#include "ports/errors.hpp"

namespace quintaro::mysql {
namespace {

constexpr std::string_view kRequired = "plataforma e id_conta são obrigatórios";

// NULL is how an absent value reaches the upsert, where COALESCE then falls back to the stored
// column. An empty string would pass through COALESCE and overwrite it.
std::optional<std::string> null_if_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Keeps NULL unquoted, so that the queued statement takes the same branches as the bound one; a
// quoted 'NULL' would be stored as text.
std::string literal(const std::optional<std::string>& v) { return v ? sqlQuote(*v) : "NULL"; }

}  // namespace

// The platform is compared as given, without the trimming that the upsert and the delete apply.
// One row that fails to scan fails the whole list; a platform without rows gives an empty one.
core::Result<std::vector<domain::PlatformAccount>> ListPlatformAccounts(const core::Context& ctx, Executor& db,
                                                                        std::string_view platform) {
  auto rows = db.Query(ctx,
                       "SELECT IDCONTA, NOMELOJA, AUTHMODE, IDLOJA, CLIENTID, CLIENTSECRET, MERCHANTS, ATIVO, TOKEN, "
                       "TOKENAA, AUTOATENDIMENTO, LOGIN, SENHA, AUTORIZATIONCODE FROM configplataformaloja "
                       "WHERE PLATAFORMA = ? ORDER BY COD",
                       platform);
  if (!rows) return core::WrapFail("list configplataformaloja", rows.error());
  std::vector<domain::PlatformAccount> out;
  out.reserve(rows->size());
  for (const Row& r : *rows) {
    // Optionals receive the columns because any of them may be NULL, and their order must match
    // the SELECT list.
    std::optional<std::string> id, nome, authmode, idloja, clientid, secret, merchants, ativo, token, tokenaa, autoat,
        login, senha, authcode;
    if (auto s = r.Scan(id, nome, authmode, idloja, clientid, secret, merchants, ativo, token, tokenaa, autoat, login,
                        senha, authcode);
        !s) {
      return core::WrapFail("list configplataformaloja", s.error());
    }
    domain::PlatformAccount a;
    a.Plataforma = std::string(platform);
    a.IDConta = id.value_or("");
    a.NomeLoja = nome.value_or("");
    a.AuthMode = authmode.value_or("");
    a.IDLoja = idloja.value_or("");
    a.ClientID = clientid.value_or("");
    a.ClientSecret = secret.value_or("");
    a.Merchants = merchants.value_or("");
    // value_or makes NULL and an empty string look alike, so the flag readers are also told
    // whether the column held a value.
    a.Ativo = readActiveFlag(ativo.value_or(""), ativo.has_value());
    a.AutoAtendimento = readAutoAtendimentoFlag(autoat.value_or(""), autoat.has_value());
    a.Login = login.value_or("");
    // A value in any one of TOKEN, TOKENAA or AUTORIZATIONCODE sets the flag. The values
    // themselves are not copied into the account.
    a.HasToken = !token.value_or("").empty() || !tokenaa.value_or("").empty() || !authcode.value_or("").empty();
    a.HasSenha = !senha.value_or("").empty();
    out.push_back(std::move(a));
  }
  return out;
}

// One statement serves both creation and update, so there is no gap between a lookup and a write.
// An empty name, store id or client id clears its column on update, unlike an empty secret, which
// keeps the stored one.
core::Result<void> UpsertPlatformAccount(const core::Context& ctx, Executor& db, const domain::PlatformAccount& a) {
  const std::string platform = core::TrimSpace(a.Plataforma);
  const std::string id = core::TrimSpace(a.IDConta);
  if (platform.empty() || id.empty()) return core::Fail(ports::SettingRefused(std::string(kRequired)));
  // Runs before the database is touched, so a refused text leaves both the row and the replication
  // queue as they were. Platform and id are checked in their trimmed form, the one that is stored;
  // the other texts are checked and stored untrimmed.
  if (auto ok = checkAccountTexts({{"PLATAFORMA", platform},
                                   {"IDCONTA", id},
                                   {"NOMELOJA", a.NomeLoja},
                                   {"AUTHMODE", a.AuthMode},
                                   {"IDLOJA", a.IDLoja},
                                   {"CLIENTID", a.ClientID},
                                   {"CLIENTSECRET", a.ClientSecret},
                                   {"MERCHANTS", a.Merchants},
                                   {"TOKENAA", a.Token},
                                   {"LOGIN", a.Login},
                                   {"SENHA", a.Senha},
                                   {"AUTORIZATIONCODE", a.AuthorizationCode}});
      !ok) {
    return ok;
  }

  // The order must match the column list in kHead, since both the placeholders and the literals
  // are built by position. AuthMode stays an empty string instead of NULL because the update
  // clause tests it against ''. The two flags carry "S" or "N" on every save, so they have no
  // "keep" form.
  const std::vector<std::optional<std::string>> values{
      platform,
      id,
      null_if_empty(a.NomeLoja),
      a.AuthMode,
      null_if_empty(a.IDLoja),
      null_if_empty(a.ClientID),
      null_if_empty(a.ClientSecret),
      null_if_empty(a.Merchants),
      std::string(a.Ativo ? "S" : "N"),
      null_if_empty(a.Token),
      std::string(a.AutoAtendimento ? "S" : "N"),
      null_if_empty(a.Login),
      null_if_empty(a.Senha),
      null_if_empty(a.AuthorizationCode),
  };
  // A new authorisation code, login or password makes the tokens issued under the old ones worthless;
  // a repeated login keeps them. The token assignments come before LOGIN and SENHA because the update
  // applies left to right: they must compare against the stored login, not the one just written.
  // BINARY so that a change of case alone counts as a change.
  constexpr std::string_view kLoginChanged =
      "((VALUES(LOGIN) IS NOT NULL AND NOT (BINARY VALUES(LOGIN) <=> BINARY LOGIN)) OR "
      "(VALUES(SENHA) IS NOT NULL AND NOT (BINARY VALUES(SENHA) <=> BINARY SENHA)))";
  constexpr std::string_view kHead =
      "INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, NOMELOJA, AUTHMODE, IDLOJA, CLIENTID, CLIENTSECRET, "
      "MERCHANTS, ATIVO, TOKENAA, AUTOATENDIMENTO, LOGIN, SENHA, AUTORIZATIONCODE) VALUES (";
  // {0} is the login-changed test, placed in four assignments. It uses <=> because a plain =
  // against a stored NULL gives NULL: a first login "x" over NULL must count as a change, and NOT
  // ('x' <=> NULL) is 1. A new authorisation code alone clears TOKEN, REFRESHTOKEN and
  // DATAEXPIRATOKEN but leaves DATAEXPIRAREFRESHTOKEN; a changed login or password clears all
  // four.
  const std::string tail = fmt::format(
      ") ON DUPLICATE KEY UPDATE "
      "NOMELOJA = VALUES(NOMELOJA), IDLOJA = VALUES(IDLOJA), CLIENTID = VALUES(CLIENTID), "
      "AUTHMODE = IF(VALUES(AUTHMODE) = '', AUTHMODE, VALUES(AUTHMODE)), "
      "CLIENTSECRET = COALESCE(VALUES(CLIENTSECRET), CLIENTSECRET), "
      "MERCHANTS = COALESCE(VALUES(MERCHANTS), MERCHANTS), "
      "TOKENAA = COALESCE(VALUES(TOKENAA), TOKENAA), "
      "ATIVO = VALUES(ATIVO), AUTOATENDIMENTO = VALUES(AUTOATENDIMENTO), "
      "TOKEN = IF(VALUES(AUTORIZATIONCODE) IS NULL AND NOT {0}, TOKEN, NULL), "
      "REFRESHTOKEN = IF(VALUES(AUTORIZATIONCODE) IS NULL AND NOT {0}, REFRESHTOKEN, NULL), "
      "DATAEXPIRATOKEN = IF(VALUES(AUTORIZATIONCODE) IS NULL AND NOT {0}, DATAEXPIRATOKEN, NULL), "
      "DATAEXPIRAREFRESHTOKEN = IF({0}, NULL, DATAEXPIRAREFRESHTOKEN), "
      "LOGIN = COALESCE(VALUES(LOGIN), LOGIN), "
      "SENHA = COALESCE(VALUES(SENHA), SENHA), "
      "AUTORIZATIONCODE = COALESCE(VALUES(AUTORIZATIONCODE), AUTORIZATIONCODE)",
      kLoginChanged);

  // One pass builds the bound arguments, their question marks and the literal list, so the
  // executed and the queued statement cannot differ in number or order of values.
  Args args;
  std::string placeholders, literals;
  for (const auto& v : values) {
    args.emplace_back(v);
    placeholders += placeholders.empty() ? "?" : ", ?";
    if (!literals.empty()) literals += ", ";
    literals += literal(v);
  }
  const std::string head(kHead);
  // A database message can quote the value it rejected, and here that may be a password or secret,
  // so the error goes through withoutQuotedValue first.
  if (auto r = db.ExecArgs(ctx, head + placeholders + tail, args); !r) {
    return core::WrapFail("upsert configplataformaloja", withoutQuotedValue(r.error()));
  }
  // Carries the same update clause as the executed statement, so a replay compares against the
  // login stored where it runs. Reached only once the upsert has succeeded.
  enqueueSQLLog(ctx, db, head + literals + tail);
  return {};
}

// Platform and id are trimmed first, and a blank one is refused, so an account stored with an
// empty id cannot be removed through this call.
core::Result<bool> DeletePlatformAccount(const core::Context& ctx, Executor& db, std::string_view platform,
                                         std::string_view acct) {
  const std::string p = core::TrimSpace(platform);
  const std::string id = core::TrimSpace(acct);
  if (p.empty() || id.empty()) return core::Fail(ports::SettingRefused(std::string(kRequired)));
  auto r = db.Exec(ctx, "DELETE FROM configplataformaloja WHERE PLATAFORMA = ? AND IDCONTA = ?", p, id);
  if (!r) return core::WrapFail("delete configplataformaloja", r.error());
  // No matching row is an answer, not an error, and there is then no change to replicate.
  if (r->rows_affected == 0) return false;
  enqueueSQLLog(ctx, db,
                fmt::format("DELETE FROM configplataformaloja WHERE PLATAFORMA = {} AND IDCONTA = {}", sqlQuote(p),
                            sqlQuote(id)));
  return true;
}

// Activity is folded twice: MAX in the query merges the rows of one group, then the loop merges
// groups whose codes become equal after trimming and upper-casing.
core::Result<std::map<std::string, bool>> ListActivePlatforms(const core::Context& ctx, Executor& db) {
  const auto start = std::chrono::steady_clock::now();
  // Only an N, in either case and with blanks around it, counts as inactive. NULL and empty text
  // count as active, and one active row gives its group a 1.
  auto rows = db.Query(ctx,
                       "SELECT PLATAFORMA, MAX(CASE WHEN ATIVO IS NULL OR UPPER(TRIM(ATIVO)) <> 'N' THEN 1 ELSE 0 END) "
                       "FROM configplataformaloja GROUP BY PLATAFORMA");
  if (!rows) return core::WrapFail("list configplataformaloja ativo", rows.error());
  std::map<std::string, bool> out;
  for (const Row& r : *rows) {
    std::optional<std::string> code;
    std::int64_t active = 0;
    if (auto s = r.Scan(code, active); !s) return core::WrapFail("list configplataformaloja ativo", s.error());
    std::string key = core::ToUpper(core::TrimSpace(code.value_or("")));
    // Rows with a NULL or blank platform code belong to no platform and are left out.
    if (key.empty()) continue;
    // Codes that differ only in case or blanks fold into one key: any active row makes it active.
    out[key] = out[key] || active != 0;
  }
  logging::WithComponentCtx(ctx, "mysql")
      .Debug("db query", {{"op", "list_active_platforms"},
                          {"table", "configplataformaloja"},
                          {"row_count", out.size()},
                          {"duration_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count()}});
  return out;
}

}  // namespace quintaro::mysql
