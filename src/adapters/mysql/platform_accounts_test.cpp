/*
 * Runs the account functions against a real MySQL schema and checks the resulting rows, the
 * returned errors and the queued replication statements. Tests write through the functions under
 * test, or through db() when a row needs a state the upsert would not produce, such as stored
 * access tokens. Statements sent through db() do not reach the replication log, which lets tests
 * count exactly what the functions queued.
 */
#include "adapters/mysql/platform_accounts.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "adapters/mysql/account_test_db_util.hpp"
#include "ports/errors.hpp"

namespace quintaro::mysql {
namespace {

using testsupport::SqlRow;

// Holds the helpers shared by the tests, built around one fully filled account, MCAI/loja1.
class PlatformAccountsTest : public testutil::StoreDBTest {
 protected:
  // A missing row comes back as an empty SqlRow, so a comparison with expected columns fails
  // instead of reading past the end. The arguments are pasted into the SQL, so an id must not
  // contain a quote.
  SqlRow Row(const std::string& cols, const std::string& id = "loja1") {
    auto rows = Query("SELECT " + cols + " FROM configplataformaloja WHERE PLATAFORMA = 'MCAI' AND IDCONTA = '" + id +
                      "'");
    return rows.empty() ? SqlRow{} : rows.front();
  }
  // Platform and id carry blanks on purpose: Row() looks for the bare values, so each test that
  // saves this account and reads it back also covers the trimming.
  domain::PlatformAccount Full() {
    domain::PlatformAccount a;
    a.Plataforma = " MCAI ";
    a.IDConta = " loja1 ";
    a.NomeLoja = "Loja";
    a.AuthMode = "oauth";
    a.IDLoja = "m1";
    a.ClientID = "cid";
    a.ClientSecret = "sec";
    a.Merchants = "a,b";
    a.Ativo = true;
    a.AutoAtendimento = true;
    a.Token = "tk";
    a.AuthorizationCode = "code1";
    a.Login = "https://od";
    a.Senha = "pw";
    return a;
  }
};

TEST_F(PlatformAccountsTest, EmptyFieldsKeepSecretsAndClearPlainColumns) {
  ASSERT_TRUE(UpsertPlatformAccount(ctx_, *pool_, Full()));
  // The upsert has no input for these four columns, so they are filled directly to have something
  // to keep or clear.
  ASSERT_TRUE(db().Exec("UPDATE configplataformaloja SET TOKEN = 'old', REFRESHTOKEN = 'oldr', "
                        "DATAEXPIRATOKEN = '2030-01-01 00:00:00', DATAEXPIRAREFRESHTOKEN = '2030-02-01 00:00:00'"));

  // Only the key is filled in. Name, store id and client id must then become NULL, while the
  // secret, merchants, tokens, login, password and code keep their values, and the mode stays
  // "oauth".
  domain::PlatformAccount edit;
  edit.Plataforma = "MCAI";
  edit.IDConta = "loja1";
  edit.Ativo = false;
  ASSERT_TRUE(UpsertPlatformAccount(ctx_, *pool_, edit));
  EXPECT_EQ(Row("NOMELOJA, AUTHMODE, IDLOJA, CLIENTID, CLIENTSECRET, MERCHANTS, ATIVO, TOKENAA, AUTOATENDIMENTO, "
                "LOGIN, SENHA, AUTORIZATIONCODE, CAST(TOKEN AS CHAR), CAST(REFRESHTOKEN AS CHAR)"),
            (SqlRow{std::nullopt, "oauth", std::nullopt, std::nullopt, "sec", "a,b", "N", "tk", "N", "https://od", "pw",
                    "code1", "old", "oldr"}));

  // A new authorisation code clears the tokens and the access expiry, not the refresh expiry.
  edit.AuthorizationCode = "code2";
  ASSERT_TRUE(UpsertPlatformAccount(ctx_, *pool_, edit));
  EXPECT_EQ(Row("AUTORIZATIONCODE, TOKEN, REFRESHTOKEN, DATAEXPIRATOKEN, CAST(DATAEXPIRAREFRESHTOKEN AS CHAR)"),
            (SqlRow{"code2", std::nullopt, std::nullopt, std::nullopt, "2030-02-01 00:00:00"}));
}

// Each case saves an account, plants tokens, then saves again with another login or password. An
// empty string means that the field was not given, which must not count as a change.
TEST_F(PlatformAccountsTest, ChangedLoginOrPasswordClearsTheStoredTokens) {
  struct Case {
    const char* name;
    std::string login, senha;
    bool cleared;
  };
  const Case cases[] = {
      {"same login and password", "https://od", "pw", false},
      {"same login, no password", "https://od", "", false},
      {"nothing given", "", "", false},
      {"new login", "outra", "", true},
      {"login differing only in case", "HTTPS://OD", "", true},
      {"new password", "", "pw2", true},
      {"same login, new password", "https://od", "pw2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db().Exec("DELETE FROM configplataformaloja"));
    auto a = Full();
    // With a code present, the second save would clear the access and refresh tokens whatever the
    // login, and the cases expecting them kept would fail.
    a.AuthorizationCode.clear();
    ASSERT_TRUE(UpsertPlatformAccount(ctx_, *pool_, a));
    ASSERT_TRUE(db().Exec("UPDATE configplataformaloja SET TOKEN = 'old', REFRESHTOKEN = 'oldr', "
                          "DATAEXPIRATOKEN = '2030-01-01 00:00:00', DATAEXPIRAREFRESHTOKEN = '2030-02-01 00:00:00'"));
    a.Login = c.login;
    a.Senha = c.senha;
    ASSERT_TRUE(UpsertPlatformAccount(ctx_, *pool_, a));
    const SqlRow kept{"old", "oldr", "2030-01-01 00:00:00", "2030-02-01 00:00:00"};
    // The refresh expiry is cleared too, unlike after a new authorisation code alone.
    const SqlRow cleared{std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(Row("CAST(TOKEN AS CHAR), CAST(REFRESHTOKEN AS CHAR), CAST(DATAEXPIRATOKEN AS CHAR), "
                  "CAST(DATAEXPIRAREFRESHTOKEN AS CHAR)"),
              c.cleared ? cleared : kept);
    // Checks that the new values are stored even though the token assignments read the old ones,
    // and that an omitted value falls back to the stored one.
    EXPECT_EQ(Row("LOGIN, SENHA"), (SqlRow{c.login.empty() ? "https://od" : c.login, c.senha.empty() ? "pw" : c.senha}));
  }
}

// Covers the insert path with only the key given, then the refusal of a missing key by both
// writing functions.
TEST_F(PlatformAccountsTest, NewRowsAndValidation) {
  domain::PlatformAccount a;
  a.Plataforma = "MCAI";
  a.IDConta = "novo";
  ASSERT_TRUE(UpsertPlatformAccount(ctx_, *pool_, a));
  // The mode is stored as an empty string, not NULL, and flags left untouched on the account come
  // out as "N".
  EXPECT_EQ(Row("ATIVO, AUTHMODE, AUTOATENDIMENTO", "novo"), (SqlRow{"N", "", "N"}));

  // One pair lacks the platform, the other has an id of blanks only, which is empty once trimmed.
  for (auto [p, id] : {std::pair{"", "x"}, std::pair{"MCAI", "  "}}) {
    a.Plataforma = p;
    a.IDConta = id;
    auto r = UpsertPlatformAccount(ctx_, *pool_, a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "plataforma e id_conta são obrigatórios");
    auto d = DeletePlatformAccount(ctx_, *pool_, p, id);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "plataforma e id_conta são obrigatórios");
  }
}

// Refusal must happen before the statement runs, so the test compares the row, the row count and
// the replication log with their state before the bad saves.
TEST_F(PlatformAccountsTest, TextTheColumnsCannotHoldIsRefusedBeforeWriting) {
  ASSERT_TRUE(UpsertPlatformAccount(ctx_, *pool_, Full()));
  const std::string cols = "NOMELOJA, AUTHMODE, IDLOJA, CLIENTID, CLIENTSECRET, MERCHANTS, TOKENAA, LOGIN, SENHA, "
                           "AUTORIZATIONCODE, ATIVO";
  const SqlRow before = Row(cols);
  // One character of four UTF-8 bytes, more than a column in MySQL's three-byte utf8 character set
  // can hold.
  const std::string emoji = "\xF0\x9F\x8D\x95";
  struct Case {
    // A member pointer lets one loop spoil a single field at a time while the rest of the account
    // stays valid. The label is what the error message must name.
    std::string domain::PlatformAccount::*field;
    const char* label;
    std::size_t max;  // 0: a TEXT column, not worth filling
  } cases[] = {
      {&domain::PlatformAccount::NomeLoja, "nome da loja", 100},
      {&domain::PlatformAccount::AuthMode, "modo de autenticação", 30},
      {&domain::PlatformAccount::IDLoja, "id da loja", 150},
      {&domain::PlatformAccount::ClientID, "client id", 150},
      {&domain::PlatformAccount::ClientSecret, "client secret", 150},
      {&domain::PlatformAccount::Merchants, "merchants", 0},
      {&domain::PlatformAccount::Token, "token", 0},
      {&domain::PlatformAccount::Login, "login", 150},
      {&domain::PlatformAccount::Senha, "senha", 200},
      {&domain::PlatformAccount::AuthorizationCode, "código de autorização", 500},
      {&domain::PlatformAccount::IDConta, "id da conta", 60},
  };
  for (const auto& c : cases) {
    // Each field gets the four-byte character and a lone lead byte, which is invalid UTF-8. Fields
    // with a limit also get one character too many, such as 101 for the store name.
    std::vector<std::string> bad{"Loja " + emoji, "\xC3"};
    if (c.max > 0) bad.push_back(std::string(c.max + 1, 'a'));
    for (const auto& value : bad) {
      auto a = Full();
      // Differs from the stored "S", so a save that slipped through would show in ATIVO even if
      // the bad text itself were altered on the way in.
      a.Ativo = false;
      a.*c.field = value;
      auto r = UpsertPlatformAccount(ctx_, *pool_, a);
      ASSERT_FALSE(r) << c.label;
      EXPECT_TRUE(core::Is(r.error(), ports::ErrSettingRefused)) << c.label << ": " << r.error().message();
      EXPECT_TRUE(r.error().message().starts_with(fmt::format("o campo \"{}\" ", c.label))) << r.error().message();
    }
  }
  EXPECT_EQ(Row(cols), before);
  // Spoiling the id would create a second row rather than change the first, which only this count
  // would reveal.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM configplataformaloja"), "1");
  // The single entry comes from the valid save at the start.
  EXPECT_EQ(SqlLog().size(), 1u) << "nothing refused is replicated";

  // The full length of a column, in accented characters, fits.
  auto a = Full();
  // "Pão " is 4 characters, and 96 more make 100, though the text takes 101 bytes. The password
  // below is 200 characters in 400 bytes, so both pass only if limits count characters.
  a.NomeLoja = "Pão " + std::string(96, 'x');
  a.Senha.clear();
  for (int i = 0; i < 200; ++i) a.Senha += "é";
  ASSERT_TRUE(UpsertPlatformAccount(ctx_, *pool_, a));
  EXPECT_EQ(Row("CHAR_LENGTH(NOMELOJA), CHAR_LENGTH(SENHA)"), (SqlRow{"100", "200"}));
}

// The literal statement has to behave like the bound one, so this checks its text first and then
// its effect when run.
TEST_F(PlatformAccountsTest, ReplicatedUpsertWritesNullAsNull) {
  auto a = Full();
  a.NomeLoja = "D'Avila";
  a.ClientSecret.clear();
  a.Senha.clear();
  ASSERT_TRUE(UpsertPlatformAccount(ctx_, *pool_, a));
  const auto log = SqlLog();
  ASSERT_EQ(log.size(), 1u);
  // The quote in the name is doubled, and the two emptied fields appear as bare NULL in the
  // positions of the client secret and the password.
  EXPECT_NE(log[0].find("VALUES ('MCAI', 'loja1', 'D''Avila', 'oauth', 'm1', 'cid', NULL, 'a,b', 'S', 'tk', 'S', "
                        "'https://od', NULL, 'code1')"),
            std::string::npos)
      << log[0];

  // The queued statement replays to the same row.
  ASSERT_TRUE(db().Exec("DELETE FROM configplataformaloja"));
  // The row was deleted first, so the replay takes the insert branch and must rebuild the values
  // from the statement alone.
  ASSERT_TRUE(db().Exec(log[0]));
  EXPECT_EQ(Row("NOMELOJA, CLIENTSECRET, SENHA, AUTORIZATIONCODE"), (SqlRow{"D'Avila", std::nullopt, std::nullopt, "code1"}));
}

TEST_F(PlatformAccountsTest, ListAndDelete) {
  // Inserted directly because the upsert refuses an empty id. The first row has only TOKENAA among
  // the token columns and lower-case flags; the second has a NULL token and an empty password,
  // neither of which may count as stored.
  ASSERT_TRUE(db().Exec("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, TOKENAA, SENHA, ATIVO, "
                        "AUTOATENDIMENTO, CLIENTSECRET) VALUES ('AA', '', 'tok', 'pw', 'n', 's', 'sec'), "
                        "('AA', 'b', NULL, '', 'S', 'N', NULL)"));
  auto list = ListPlatformAccounts(ctx_, *pool_, "AA");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  // Rows come back in COD order, so the first one inserted is first here.
  const auto& first = (*list)[0];
  EXPECT_EQ(first.Plataforma, "AA");
  EXPECT_EQ(first.IDConta, "");
  EXPECT_TRUE(first.HasToken);
  EXPECT_TRUE(first.HasSenha);
  // The flags above say that a token and a password exist, while the values stay empty. The client
  // secret is the one that does come back.
  EXPECT_EQ(first.Token, "");
  EXPECT_EQ(first.Senha, "");
  EXPECT_EQ(first.ClientSecret, "sec");
  EXPECT_FALSE(first.Ativo);
  EXPECT_TRUE(first.AutoAtendimento);
  EXPECT_FALSE((*list)[1].HasToken);
  EXPECT_FALSE((*list)[1].HasSenha);

  auto none = ListPlatformAccounts(ctx_, *pool_, "ZZ");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto missing = DeletePlatformAccount(ctx_, *pool_, "AA", "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // The account stored with an empty id cannot be named here.
  auto dflt = DeletePlatformAccount(ctx_, *pool_, "AA", "default");
  ASSERT_TRUE(dflt);
  EXPECT_FALSE(*dflt);
  // Neither of the two deletes removed anything, so nothing may have been queued.
  EXPECT_TRUE(SqlLog().empty());

  // Blanks around both arguments must not prevent the match, and the queued statement shows the
  // trimmed values. Its closing semicolon is added on the way into the log.
  auto removed = DeletePlatformAccount(ctx_, *pool_, " AA ", " b ");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(SqlLog(), (std::vector<std::string>{"DELETE FROM configplataformaloja WHERE PLATAFORMA = 'AA' AND "
                                                "IDCONTA = 'b';"}));
}

// IF has one active and one inactive row and must come out active, while DD has only an inactive
// row and must still be listed, as false.
TEST_F(PlatformAccountsTest, ListActivePlatforms) {
  ASSERT_TRUE(db().Exec("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, ATIVO) VALUES "
                        "('IF', 'a', 'S'), ('IF', 'b', 'N'), ('DD', 'a', 'N'), ('AA', 'a', 'S')"));
  // ATIVO is NOT NULL in the table the backend creates; an older table may hold NULL.
  ASSERT_TRUE(db().Exec("ALTER TABLE configplataformaloja MODIFY ATIVO CHAR(1) NULL"));
  // Turns AA's only row into one with a NULL flag, which must count as active.
  ASSERT_TRUE(db().Exec("UPDATE configplataformaloja SET ATIVO = NULL WHERE PLATAFORMA = 'AA'"));
  auto m = ListActivePlatforms(ctx_, *pool_);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(*m, (std::map<std::string, bool>{{"AA", true}, {"DD", false}, {"IF", true}}));
}

}  // namespace
}  // namespace quintaro::mysql
