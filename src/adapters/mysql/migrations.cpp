/*
 * Carries platform settings from the older tables configplataforma and configplataformas into
 * accounts in configplataformaloja, and tidies two other tables. The public seeding and clean-up
 * functions return nothing: a failed step is logged or passed over, and the caller goes on.
 * Inserts leave an account whose key is already taken as it is, so the steps can be repeated, and
 * the order of the calls decides which older table supplies a "default" account. The
 * configplataformas seeds share one path: read_legacy fetches the row, the values are trimmed, and
 * blank ones end the seed before anything is written.
 */
#include "adapters/mysql/migrations.hpp"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "adapters/mysql/schema.hpp"
#include "adapters/mysql/sql_quote.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {
namespace {

// The op attribute tells the steps apart in the log, as they all log under the same component.
logging::Logger op_log(const core::Context& ctx, std::string_view op) {
  return logging::WithComponentCtx(ctx, "mysql").With({{"op", op}});
}

constexpr std::string_view kSpace = " \t\r\n\v\f";

// Blank input returns early, so the second search is sure to find a character. For " r1 " the
// first is at 1 and the last at 2, giving a length of 2 and "r1".
std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(kSpace) - b + 1));
}

// Drops CR and LF wherever they stand, which trim cannot do inside a value: "12\r\n34" becomes
// "1234".
std::string without_line_breaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// The legacy single-row table, read through its row with the lowest COD.
struct LegacyRead {
  // False without an error means that the table is there but empty; callers then stop without
  // logging.
  bool found = false;
  std::vector<std::string> values;  // NULL read as ""
};

// The select list goes into the statement as it stands, so callers must pass fixed text or quoted
// identifiers. The columns argument must match the number of expressions in it, because it sets
// how many values are read.
core::Result<LegacyRead> read_legacy(const core::Context& ctx, Executor& db, std::string_view select_list,
                                     std::size_t columns) {
  auto row = db.QueryRow(ctx, fmt::format("SELECT {} FROM configplataformas ORDER BY COD LIMIT 1", select_list));
  if (!row) return std::unexpected(row.error());
  LegacyRead out;
  if (!*row) return out;
  out.found = true;
  for (std::size_t i = 0; i < columns; ++i) {
    // Reading through optional lets a NULL column pass as an empty string. Callers therefore
    // cannot tell NULL from empty, and treat both as nothing to migrate.
    auto v = (*row)->Get<std::optional<std::string>>(i);
    if (!v) return std::unexpected(v.error());
    out.values.push_back(v->value_or(""));
  }
  return out;
}

// Takes an unsigned char so that bytes above 127 stay positive and fall through to -1. The '+' and
// '/' of ordinary base64 are refused as well; '=' is left to the caller.
int base64url_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Padded URL-safe base64; nullopt on any malformed input.
std::optional<std::string> base64url_decode(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    // Each group of four characters gives 24 bits, less one byte for each fill character. For
    // "QQ==" the values are 16, 16, 0, 0, so n is 0x410000; with pad at 2 only the top byte 0x41,
    // 'A', is written.
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + static_cast<std::size_t>(k)];
      if (c == '=') {
        // Fill characters only at the end of the last group, in its last two places.
        if (i + 4 != in.size() || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
      } else {
        // Once a fill character has been seen only more of them may follow, so "QQ=A" is refused.
        if (pad > 0) return std::nullopt;
        v[k] = base64url_value(static_cast<unsigned char>(c));
        if (v[k] < 0) return std::nullopt;
      }
    }
    const unsigned n = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

// Assigning the column to itself makes a duplicate key a successful statement that changes
// nothing. Other database errors are still reported, which INSERT IGNORE would partly turn into
// warnings.
constexpr std::string_view kOnFreeKey = " ON DUPLICATE KEY UPDATE PLATAFORMA = PLATAFORMA";

// The insert of a platform's "default" account with some columns, only where the key is free.
core::Result<ExecResult> insert_default_row(const core::Context& ctx, Executor& db, std::string_view platform,
                                            const std::vector<std::pair<std::string_view, Value>>& columns) {
  // Names and marks must grow in step. For LOGIN and SENHA they end as "PLATAFORMA, IDCONTA,
  // LOGIN, SENHA, ATIVO" and "?, 'default', ?, ?, 'S'", with three arguments, since the id and the
  // active flag are literals. Column names are inserted as text and must be fixed identifiers.
  // Success does not mean that a row was added; only rows_affected tells.
  std::string names = "PLATAFORMA, IDCONTA";
  std::string marks = "?, 'default'";
  Args args{Value(platform)};
  for (const auto& [name, value] : columns) {
    names += fmt::format(", {}", name);
    marks += ", ?";
    args.push_back(value);
  }
  names += ", ATIVO";
  marks += ", 'S'";
  return db.ExecArgs(ctx, fmt::format("INSERT INTO configplataformaloja ({}) VALUES ({}){}", names, marks, kOnFreeKey),
                     args);
}

// Each name must exist in both configplataforma and configplataformaloja, because the copy uses it
// on either side. A column added here is picked up by the insert and by the fill, but not by the
// any_credential test, which has its own list.
constexpr std::string_view kCopiedColumns[] = {
    "IDLOJA",  "LOGIN",           "SENHA",    "CLIENTID",         "CLIENTSECRET",
    "TOKEN",   "REFRESHTOKEN",    "DATAEXPIRATOKEN", "DATAEXPIRAREFRESHTOKEN", "USERCODE",
    "AUTORIZATIONCODE", "AUTORIZATIONCODEVERIFIER", "TOKENAA"};

}  // namespace

// Blank pieces and repeats are dropped and the first order is kept: " 12, 34\r\n,12,," gives "12"
// and "34". Line breaks go before the trim and the comparison, so a wrapped id still matches its
// plain form. An empty text gives an empty list.
std::vector<std::string> splitMerchantsIF(std::string_view list) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = list.find(',');
    std::string piece = trim(without_line_breaks(list.substr(0, comma)));
    if (!piece.empty() && std::find(out.begin(), out.end(), piece) == out.end()) out.push_back(std::move(piece));
    // The check comes after the piece is handled, so the text behind the last comma is not lost.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// Reads the expiry time out of the token's second dot-separated part; the signature is not looked
// at. Text without a dot, bad base64, a payload that is not a JSON object, and an exp that is
// absent, zero or not an integer all give nullopt.
std::optional<Time> jwtExp(std::string_view token) {
  const std::string t = trim(token);
  const auto dot = t.find('.');
  if (dot == std::string::npos) return std::nullopt;
  const auto end = t.find('.', dot + 1);
  // Tokens carry the payload without fill characters, but the decoder wants full groups of four.
  // Six characters gain "=="; five would gain three, which the decoder refuses.
  std::string payload = t.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
  while (payload.size() % 4 != 0) payload.push_back('=');
  const auto decoded = base64url_decode(payload);
  if (!decoded) return std::nullopt;
  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value,
  // checked next.
  const auto json = nlohmann::json::parse(*decoded, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto it = json.find("exp");
  if (it == json.end() || !it->is_number_integer()) return std::nullopt;
  const auto exp = it->get<std::int64_t>();
  if (exp == 0) return std::nullopt;
  return Time(std::chrono::seconds(exp));
}

// Two independent statements: the first creates missing "default" accounts from configplataforma,
// the second fills those that exist but are blank. The second runs even when the first fails.
void SeedDefaultAccounts(const core::Context& ctx, Executor& db) {
  std::string cols;
  std::string select;
  std::string sets;
  // The first two lists start with a comma because they follow fixed columns in the insert; the
  // SET list stands alone, so its first item has none: "l.IDLOJA = cp.IDLOJA, l.LOGIN = cp.LOGIN".
  for (auto c : kCopiedColumns) {
    cols += fmt::format(", {}", c);
    select += fmt::format(", cp.{}", c);
    sets += fmt::format("{}l.{} = cp.{}", sets.empty() ? "" : ", ", c, c);
  }
  // COALESCE makes NULL count as empty. One filled column out of the ten tested is enough to copy
  // a row; expiry dates or a code verifier alone are not.
  auto nonempty = [](std::string_view c) { return fmt::format("COALESCE(cp.{}, '') <> ''", c); };
  const std::string any_credential =
      fmt::format("({} OR {} OR {} OR {} OR {} OR {} OR {} OR {} OR {} OR {})", nonempty("IDLOJA"), nonempty("LOGIN"),
                  nonempty("SENHA"), nonempty("CLIENTID"), nonempty("CLIENTSECRET"), nonempty("TOKEN"),
                  nonempty("REFRESHTOKEN"), nonempty("USERCODE"), nonempty("AUTORIZATIONCODE"), nonempty("TOKENAA"));

  const auto log = op_log(ctx, "seed_default_accounts");
  // NOT EXISTS looks for any account of the platform, so one that has only named accounts gets no
  // "default". Two source rows with the same trimmed platform still meet on the key, and the
  // duplicate clause keeps the one inserted first. It names the table because cp also has a
  // PLATAFORMA, which would make the bare column ambiguous.
  auto inserted = db.Exec(
      ctx, fmt::format("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA{}, ATIVO) "
                       "SELECT TRIM(cp.PLATAFORMA), 'default'{}, 'S' FROM configplataforma cp "
                       "WHERE cp.PLATAFORMA IS NOT NULL AND TRIM(cp.PLATAFORMA) <> '' "
                       "AND NOT EXISTS (SELECT 1 FROM configplataformaloja x WHERE x.PLATAFORMA = TRIM(cp.PLATAFORMA)) "
                       "AND {} "
                       "ON DUPLICATE KEY UPDATE configplataformaloja.PLATAFORMA = configplataformaloja.PLATAFORMA",
                       cols, select, any_credential));
  if (!inserted) {
    log.Warn("falha ao criar conta default em configplataformaloja",
             {{"err", inserted.error()}, {"code", "DB_EXEC_FAIL"}});
  } else if (inserted->rows_affected > 0) {
    log.Info("contas default criadas em configplataformaloja", {{"rows", inserted->rows_affected}});
  }

  const auto fill_log = op_log(ctx, "seed_default_fill");
  // Five columns decide whether a "default" account counts as blank: store id, login, client id,
  // client secret and TOKENAA. A value in one of them protects the row. ATIVO is not in the copied
  // list, so an account that was switched off stays off.
  auto filled = db.Exec(
      ctx, fmt::format("UPDATE configplataformaloja l JOIN configplataforma cp ON cp.PLATAFORMA = l.PLATAFORMA SET {} "
                       "WHERE l.IDCONTA = 'default' AND COALESCE(l.IDLOJA, '') = '' AND COALESCE(l.LOGIN, '') = '' "
                       "AND COALESCE(l.CLIENTID, '') = '' AND COALESCE(l.CLIENTSECRET, '') = '' "
                       "AND COALESCE(l.TOKENAA, '') = ''",
                       sets));
  if (!filled) {
    fill_log.Warn("falha ao preencher conta default em configplataformaloja", {{"code", "DB_EXEC_FAIL"}});
  } else if (filled->rows_affected > 0) {
    fill_log.Info("conta default completada a partir de configplataforma", {{"rows", filled->rows_affected}});
  }
}

// The number of distinct stores in IDLOJAIF picks the path. A single store becomes the "default"
// account and may stay active; several become one inactive account each, under the store's own id,
// and the refresh token is not carried over.
void SeedIFoodStoresFromConfigPlataformas(const core::Context& ctx, Executor& db) {
  const auto log = op_log(ctx, "seed_ifood_stores");
  auto legacy = read_legacy(ctx, db, "CAST(IDLOJAIF AS CHAR), LOGINIF, SENHAIF, CAST(REFRESHTOKENIF AS CHAR)", 4);
  if (!legacy) {
    // Logged at debug level only, since a failed read is treated as there being no legacy table to
    // migrate.
    log.Debug("sem configplataformas legada para o iFood", {{"err", legacy.error()}});
    return;
  }
  if (!legacy->found) return;
  const auto stores = splitMerchantsIF(legacy->values[0]);
  if (stores.empty()) return;
  const std::string login = trim(legacy->values[1]);
  const std::string senha = trim(legacy->values[2]);

  if (stores.size() == 1) {
    const std::string refresh = trim(legacy->values[3]);
    const auto exp = jwtExp(refresh);
    // The token is kept only if its expiry can be read and lies in the future. Otherwise the
    // account is still created, but with an empty refresh token, a NULL expiry and ATIVO 'N'.
    // TOKEN starts empty either way.
    const bool valid = exp && *exp > std::chrono::system_clock::now();
    auto r = db.Exec(ctx,
                     fmt::format("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, NOMELOJA, IDLOJA, LOGIN, SENHA, "
                                 "TOKEN, REFRESHTOKEN, DATAEXPIRATOKEN, DATAEXPIRAREFRESHTOKEN, ATIVO) "
                                 "VALUES ('IF', 'default', ?, ?, ?, ?, '', ?, NULL, ?, ?){}",
                                 kOnFreeKey),
                     stores[0], stores[0], login, senha, valid ? refresh : std::string(),
                     valid ? Value(*exp) : Value(), valid ? "S" : "N");
    if (!r) {
      log.Warn("falha ao migrar loja única do iFood", {{"err", r.error()}, {"code", "DB_EXEC_FAIL"}});
      return;
    }
    log.Info("iFood migrado de configplataformas (loja única)", {{"ativa", valid}});
    return;
  }

  std::string values;
  Args args;
  // Each store adds five marks and five arguments in the same order: the id three times, for
  // IDCONTA, NOMELOJA and IDLOJA, then the shared login and password. Two stores give ten
  // arguments.
  for (const auto& store : stores) {
    values += values.empty() ? "" : ", ";
    values += "('IF', ?, ?, ?, ?, ?, 'N')";
    for (int i = 0; i < 3; ++i) args.emplace_back(store);
    args.emplace_back(login);
    args.emplace_back(senha);
  }
  auto r = db.ExecArgs(ctx,
                       fmt::format("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, NOMELOJA, IDLOJA, LOGIN, "
                                   "SENHA, ATIVO) VALUES {}{}",
                                   values, kOnFreeKey),
                       args);
  if (!r) {
    log.Warn("falha ao migrar lojas do iFood", {{"code", "DB_EXEC_FAIL"}});
    return;
  }
  // The number logged is that of the stores in the legacy list, including those whose account
  // already existed.
  log.Info("lojas iFood migradas de configplataformas (desativadas p/ revínculo)", {{"lojas", stores.size()}});
}

void SeedAnotaAiFromConfigPlataformas(const core::Context& ctx, Executor& db) {
  const auto log = op_log(ctx, "seed_anotaai");
  auto legacy = read_legacy(ctx, db, "CAST(TOKENAA AS CHAR)", 1);
  if (!legacy) {
    log.Debug("sem configplataformas legada para o AnotaAi", {{"err", legacy.error()}});
    return;
  }
  if (!legacy->found) return;
  // A NULL or blank token ends the seed here, so no account without a token is created.
  const std::string token = trim(legacy->values[0]);
  if (token.empty()) return;
  if (auto r = insert_default_row(ctx, db, "AA", {{"TOKENAA", Value(token)}}); !r) {
    log.Warn("falha ao migrar o AnotaAi", {{"code", "DB_EXEC_FAIL"}});
    return;
  }
  log.Info("AnotaAi migrado de configplataformas");
}

namespace {

// What differs between two seeds that each copy a pair of legacy columns. Every field is a
// string_view and the callers fill them by position, so a swapped pair would compile; keep the
// order here and in the callers the same. The legacy and account column names go into SQL as text.
struct PairSeed {
  std::string_view op;
  std::string_view platform;
  std::string_view legacy_a, legacy_b;
  std::string_view column_a, column_b;
  std::string_view debug_msg, warn_msg, info_msg;
};

void seed_pair(const core::Context& ctx, Executor& db, const PairSeed& s) {
  const auto log = op_log(ctx, s.op);
  auto legacy =
      read_legacy(ctx, db, fmt::format("CAST({} AS CHAR), CAST({} AS CHAR)", s.legacy_a, s.legacy_b), 2);
  if (!legacy) {
    log.Debug(s.debug_msg, {{"err", legacy.error()}});
    return;
  }
  if (!legacy->found) return;
  const std::string a = trim(legacy->values[0]);
  const std::string b = trim(legacy->values[1]);
  // The two values are useful only together, so a half-filled pair creates no account.
  if (a.empty() || b.empty()) return;
  if (auto r = insert_default_row(ctx, db, s.platform, {{s.column_a, Value(a)}, {s.column_b, Value(b)}}); !r) {
    log.Warn(s.warn_msg, {{"code", "DB_EXEC_FAIL"}});
    return;
  }
  log.Info(s.info_msg);
}

}  // namespace

void SeedDeliveryMuchFromConfigPlataformas(const core::Context& ctx, Executor& db) {
  seed_pair(ctx, db,
            {"seed_deliverymuch", "DM", "LOGINDM", "SENHADM", "LOGIN", "SENHA",
             "sem configplataformas legada para o Delivery Much", "falha ao migrar o Delivery Much",
             "Delivery Much migrado de configplataformas"});
}

// This pair goes to CLIENTID and CLIENTSECRET, where the Delivery Much pair goes to LOGIN and
// SENHA.
void SeedDeliveryInboxFromConfigPlataformas(const core::Context& ctx, Executor& db) {
  seed_pair(ctx, db,
            {"seed_deliveryinbox", "DI", "IDCLIENTDI", "CLIENTSECRETDI", "CLIENTID", "CLIENTSECRET",
             "sem configplataformas legada para o Delivery In Box", "falha ao migrar o Delivery In Box",
             "Delivery In Box migrado de configplataformas"});
}

void seedWideStoreID(const core::Context& ctx, Executor& db, std::string_view platform, std::string_view column) {
  const auto log = op_log(ctx, "seed_wide_store_id").With({{"platform", platform}});
  // The column name is a parameter, so it is quoted as an identifier. If the column does not
  // exist, the read fails and the seed ends with a debug record.
  auto legacy = read_legacy(ctx, db, fmt::format("CAST({} AS CHAR)", quoteIdent(column)), 1);
  if (!legacy) {
    log.Debug("sem configplataformas legada para a plataforma", {{"err", legacy.error()}});
    return;
  }
  if (!legacy->found) return;
  // The whole text is taken as one id; unlike the iFood list, it is not split at commas.
  const std::string id = trim(without_line_breaks(legacy->values[0]));
  if (id.empty()) return;
  if (auto r = insert_default_row(ctx, db, platform, {{"IDLOJA", Value(id)}}); !r) {
    log.Warn("falha ao migrar o id de loja legado", {{"code", "DB_EXEC_FAIL"}});
    return;
  }
  log.Info("loja migrada de configplataformas");
}

// Each call reads the legacy row and handles its own failure, so a problem with the first platform
// does not hold back the second.
void SeedWideStoreIDsFromConfigPlataformas(const core::Context& ctx, Executor& db) {
  seedWideStoreID(ctx, db, "TD", "IDLOJATD");
  seedWideStoreID(ctx, db, "MC", "IDLOJAMC");
}

// Counts first, so that neither the update nor the log record happens when there is nothing to
// change. A failed count ends the step silently. The logged number comes from that count, not from
// the update.
void BackfillDefaultIDConta(const core::Context& ctx, Executor& db) {
  const auto log = op_log(ctx, "backfill_idconta");
  auto row = db.QueryRow(ctx, "SELECT COUNT(*) FROM ifoodmovimento WHERE IDCONTA IS NULL OR IDCONTA = ''");
  if (!row || !*row) return;
  auto n = (*row)->Get<std::int64_t>(0);
  if (!n || *n == 0) return;
  if (auto r = db.Exec(ctx, "UPDATE ifoodmovimento SET IDCONTA = 'default' WHERE IDCONTA IS NULL OR IDCONTA = ''");
      !r) {
    log.Warn("falha no backfill de ifoodmovimento.IDCONTA", {{"code", "DB_EXEC_FAIL"}});
    return;
  }
  log.Info("ifoodmovimento.IDCONTA legado normalizado para default", {{"rows", *n}});
}

void CleanupOrphanPlatformRows(const core::Context& ctx, Executor& db) {
  // Shared by the count and the delete, so that both select the same rows. SeedDefaultAccounts
  // passes over these rows by the same test, so deleting them takes no account away from it.
  static constexpr std::string_view kWhere = " WHERE PLATAFORMA IS NULL OR TRIM(PLATAFORMA) = ''";
  const auto log = op_log(ctx, "cleanup_orphan_platform_rows");
  auto row = db.QueryRow(ctx, fmt::format("SELECT COUNT(*) FROM configplataforma{}", kWhere));
  if (!row || !*row) return;
  auto n = (*row)->Get<std::int64_t>(0);
  if (!n || *n == 0) return;
  // Held in a variable because the same text is run here and handed to enqueueSQLLog afterwards,
  // which happens only once the delete has succeeded.
  const std::string del = fmt::format("DELETE FROM configplataforma{}", kWhere);
  if (auto r = db.Exec(ctx, del); !r) {
    log.Warn("falha ao limpar linhas órfãs de configplataforma", {{"code", "DB_EXEC_FAIL"}});
    return;
  }
  enqueueSQLLog(ctx, db, del);
  log.Info("linhas órfãs de configplataforma removidas", {{"rows", *n}});
}

}  // namespace quintaro::mysql
