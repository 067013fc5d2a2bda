/*
 * Runs the resolver and the start-up step against a real database loaded from the ERP schema
 * fixture. The code under test works through pool_, while the tests prepare and inspect rows
 * through db(), so they check what was stored and not just what was returned. Besides the two
 * payment tables they read sqllog, where each queued statement is one row; its count shows whether
 * a call wrote anything.
 */
#include "adapters/mysql/payment_resolver.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "adapters/mysql/payment_icon.hpp"
#include "adapters/mysql/schema.hpp"
#include "support/test_db.hpp"

namespace quintaro::mysql {
namespace {

using testsupport::DatabaseTest;

// Each test builds its own resolver on pool_, so it starts with an empty cache.
class PaymentTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip in the base SetUp only returns from that function, so this one has to stop as well
    // before it uses the database.
    if (IsSkipped()) return;
    ASSERT_TRUE(db().ExecFile(testsupport::FixturePath("erp_schema.sql")));
    // The mapping's TIPO holds a kind word ("ONLINE", "DINHEIRO", ...).
    ASSERT_TRUE(db().Exec("ALTER TABLE integracaotipospag MODIFY TIPO VARCHAR(20) NULL"));
    auto pool = Pool::Open(db().dsn());
    ASSERT_TRUE(pool) << pool.error().message();
    pool_ = *pool;
  }

  // Returns one value of any query as text, not only counts. A query without a value gives "?",
  // which makes the comparison fail and shows up in its message.
  std::string count(const std::string& sql) { return db().Scalar(sql).value_or("?"); }

  std::shared_ptr<Pool> pool_;
  core::Context ctx_ = core::Context::Background();
};

// Follows one resolver through a first code, the same code respelled, then cash and another unpaid
// code. The row counts between the steps show which calls wrote and which were answered from the
// cache.
TEST_F(PaymentTest, NewCodesMapToTheDefaultFormsOnce) {
  PaymentTypeResolver r(pool_);
  ASSERT_TRUE(r.Reload(ctx_));

  const auto credito = r.ResolveOrCreate(ctx_, "td ", "Crédito", "S");
  ASSERT_GT(credito.CodTipoPag, 0);
  EXPECT_EQ(credito.Tipo, "P");

  // Has no WHERE, so the size check below also proves that only one form was created: the offline
  // default waits until an unpaid payment needs it.
  const auto form = db().Query(
      "SELECT NOME, ORDEM, SISTEMA, PRAZO, TIPOPAGAMENTO, BANDEIRA, CODFORN, TIPOCARTAO, VENDACLIENTE, DEL, "
      "VINCULADOTEF, NOMEBANDEIRA, CODTIPOPAG, PAGAMENTOONLINE, VENDAMAQUINETA, TIPO, LENGTH(IMAGE) FROM tipospagamento");
  ASSERT_EQ(form.size(), 1u);
  // Values come back as text, and nullopt stands for the NULL in CODTIPOPAG. The last column
  // compares the stored picture's length with its source.
  const testsupport::SqlRow want_form = {"PAGAMENTO ONLINE PADRAO", "20", "N", "1", "3", "99", "-1", "1", "S", "N",
                                         "N", "OUTROS", std::nullopt, "S", "N", "P",
                                         std::to_string(paymentFormIcon().size())};
  EXPECT_EQ(form[0], want_form);

  const auto maps = db().Query(
      "SELECT CODEPAGAMENTO, NOME, TIPO, PLATAFORMA, CODTIPOPAG, SEL FROM integracaotipospag ORDER BY COD");
  const auto cod = std::to_string(credito.CodTipoPag);
  // Ordered by creation: the default form's own mapping comes first, then the marketplace code.
  // "td " was stored as "TD", and the accent in the code was kept.
  const std::vector<testsupport::SqlRow> want_maps = {
      {"PAGAMENTO ONLINE PADRAO", "CRÉDITO PLATAFORMA", "ONLINE", "TD", cod, "N"},
      {"Crédito", "Crédito", "ONLINE", "TD", cod, "N"},
  };
  EXPECT_EQ(maps, want_maps);

  const auto log = db().Query("SELECT SQLTEXT FROM sqllog ORDER BY COD");
  // One statement for the form and one for each of the two mappings.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0][0]->starts_with("INSERT INTO tipospagamento (NOME, ORDEM, IMAGE, SISTEMA, PRAZO, CONFIRMAAUTO, "
                                     "TAXA, ATALHO, TIPOPAGAMENTO, BANDEIRA, CODFORN, TIPOCARTAO, VENDACLIENTE, DEL, "
                                     "VINCULADOTEF, NOMEBANDEIRA, CODTIPOPAG, PAGAMENTOONLINE, VENDAMAQUINETA, TIPO) "
                                     "VALUES ('PAGAMENTO ONLINE PADRAO', 20, X'89504e47"))
      << *log[0][0];
  // The final semicolon is not part of the text built in ensureTipoPagamento; enqueueSQLLog adds
  // it.
  EXPECT_TRUE(log[0][0]->ends_with("', 'N', 1, 'N', 0, 0, 3, '99', -1, 1, 'S', 'N', 'N', 'OUTROS', NULL, 'S', 'N', 'P');"))
      << *log[0][0];
  // The form is found by name here, although the row itself was written with the COD.
  EXPECT_EQ(log[2][0],
            "INSERT INTO integracaotipospag (CODEPAGAMENTO, NOME, TIPO, PLATAFORMA, CODTIPOPAG, SEL) VALUES ('Crédito', "
            "'Crédito', 'ONLINE', 'TD', (SELECT COD FROM tipospagamento WHERE NOME = 'PAGAMENTO ONLINE PADRAO' LIMIT "
            "1), 'N');");
  // Replaying the queue on an empty copy reproduces the rows, the picture included.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tipospagamento WHERE IMAGE = UNHEX('" +
                  log[0][0]->substr(log[0][0]->find("X'") + 2, paymentFormIcon().size() * 2) + "')"),
            "1");

  // The same code in other spelling is answered from the cache: nothing is written.
  EXPECT_EQ(r.ResolveOrCreate(ctx_, "TD", "CREDITO", "S"), credito);
  EXPECT_EQ(count("SELECT COUNT(*) FROM integracaotipospag"), "2");
  // Still the three statements from the first call, so the respelled code queued nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqllog"), "3");

  // Not prepaid, so this creates the offline default, its own mapping and the mapping for the
  // code.
  const auto cash = r.ResolveOrCreate(ctx_, "TD", "dinheiro", "N");
  ASSERT_GT(cash.CodTipoPag, 0);
  EXPECT_NE(cash.CodTipoPag, credito.CodTipoPag);
  EXPECT_EQ(count("SELECT NOME FROM tipospagamento WHERE COD = " + std::to_string(cash.CodTipoPag)),
            "PAGAMENTO OFFLINE PADRAO");
  // The cash word changes only the mapping's kind; the form is the same offline default that
  // "voucher" gets below with the kind OFFLINE.
  EXPECT_EQ(count("SELECT TIPO FROM integracaotipospag WHERE CODEPAGAMENTO = 'dinheiro'"), "DINHEIRO");
  EXPECT_EQ(count("SELECT TIPO FROM integracaotipospag WHERE CODEPAGAMENTO = 'PAGAMENTO OFFLINE PADRAO'"), "OFFLINE");
  EXPECT_EQ(count("SELECT PAGAMENTOONLINE FROM tipospagamento WHERE NOME = 'PAGAMENTO OFFLINE PADRAO'"), "N");

  EXPECT_EQ(r.ResolveOrCreate(ctx_, "TD", "voucher", "N").CodTipoPag, cash.CodTipoPag);
  EXPECT_EQ(count("SELECT TIPO FROM integracaotipospag WHERE CODEPAGAMENTO = 'voucher'"), "OFFLINE");
}

// Cash codes are matched more strictly than cache keys. "CREDITO" finds the entry for "Crédito",
// yet "Dínheiro" with its accent is not taken as cash, while "Cash" is, in mixed case.
TEST_F(PaymentTest, AnAccentedCashSpellingIsAnOfflineKind) {
  PaymentTypeResolver r(pool_);
  ASSERT_TRUE(r.Reload(ctx_));
  ASSERT_GT(r.ResolveOrCreate(ctx_, "TD", "Dínheiro", "N").CodTipoPag, 0);
  EXPECT_EQ(count("SELECT TIPO FROM integracaotipospag WHERE CODEPAGAMENTO = 'Dínheiro'"), "OFFLINE");
  ASSERT_GT(r.ResolveOrCreate(ctx_, "TD", "Cash", "N").CodTipoPag, 0);
  EXPECT_EQ(count("SELECT TIPO FROM integracaotipospag WHERE CODEPAGAMENTO = 'Cash'"), "DINHEIRO");
}

// The resolver is never loaded here, so the first call has to create the form. The empty code
// leaves just the default's own mapping, and the second call, which gives that form's name in
// lower case, adds no row to it. The lower-case "s" also checks that `prepago` ignores case.
TEST_F(PaymentTest, EmptyCodesAndTheDefaultsOwnNameGetNoExtraRow) {
  PaymentTypeResolver r(pool_);
  const auto a = r.ResolveOrCreate(ctx_, "IF", "", "S");
  const auto b = r.ResolveOrCreate(ctx_, "IF", "pagamento online padrao", "s");
  EXPECT_GT(a.CodTipoPag, 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(count("SELECT COUNT(*) FROM integracaotipospag"), "1");
}

// Both rows point to form 999, which doesn't exist. The second has spaces around its code; the
// leading ones keep it from matching 'PIX' in SQL, so the count of 1 below concerns the first row
// alone and proves that it was updated rather than joined by a new one.
TEST_F(PaymentTest, OrphanMappingIsRepointedNotDuplicated) {
  ASSERT_TRUE(db().Exec("INSERT INTO integracaotipospag (CODEPAGAMENTO, NOME, TIPO, PLATAFORMA, CODTIPOPAG, SEL) "
                        "VALUES ('PIX', 'PIX', 'ONLINE', 'TD', 999, 'N'), ('  PIX  ', 'x', 'ONLINE', 'TD', 999, 'N')"));
  PaymentTypeResolver r(pool_);
  ASSERT_TRUE(r.Reload(ctx_));
  EXPECT_EQ(r.CacheSize(), 0u);  // rows naming no existing form are not loaded
  const auto pix = r.ResolveOrCreate(ctx_, "TD", "PIX", "S");
  ASSERT_GT(pix.CodTipoPag, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM integracaotipospag WHERE CODEPAGAMENTO = 'PIX'"), "1");
  EXPECT_EQ(count("SELECT CODTIPOPAG FROM integracaotipospag WHERE CODEPAGAMENTO = 'PIX'"),
            std::to_string(pix.CodTipoPag));
  // Doubled quotes stand for one quote inside the SQL string, and the trailing % leaves the WHERE
  // part of the queued update unchecked.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqllog WHERE SQLTEXT LIKE 'UPDATE integracaotipospag SET CODTIPOPAG = "
                  "(SELECT COD FROM tipospagamento WHERE NOME = ''PAGAMENTO ONLINE PADRAO'' LIMIT 1)%'"),
            "1");
}

// Form 10 is linked to TEF, which leaves form 11 as the only candidate for card type 1; its NULL
// flags and NULL TIPO must count as 'N' and 'P'. Forms 12 and 13 both qualify for type 2, so that
// type has no single answer.
TEST_F(PaymentTest, KioskCardsUseTheStoresOwnCardForm) {
  ASSERT_TRUE(db().Exec(
      "INSERT INTO tipospagamento (COD, NOME, TIPOCARTAO, VINCULADOTEF, PAGAMENTOONLINE, DEL, TIPO) VALUES "
      "(10, 'CREDITO TEF', 1, 'S', 'N', 'N', 'P'), (11, 'CREDITO LOJA', 1, 'N', NULL, NULL, NULL), "
      "(12, 'DEBITO A', 2, 'N', 'N', 'N', 'P'), (13, 'DEBITO B', 2, NULL, 'N', 'N', '');"
      "INSERT INTO integracaotipospag (CODEPAGAMENTO, NOME, TIPO, PLATAFORMA, CODTIPOPAG, SEL) "
      "VALUES ('VISA', 'VISA', 'CARTAO', 'TD', 10, 'N')"));
  PaymentTypeResolver r(pool_);
  ASSERT_TRUE(r.Reload(ctx_));

  // Mapped to a TEF-linked form: moved to the store's card form so the POS does not charge again.
  EXPECT_EQ(r.ResolveStoreCard(ctx_, "TD", "VISA", 1, "S"), (ResolvedPayment{11, "P"}));
  EXPECT_EQ(count("SELECT CODTIPOPAG FROM integracaotipospag WHERE CODEPAGAMENTO = 'VISA'"), "11");
  EXPECT_EQ(count("SELECT SQLTEXT FROM sqllog"),
            "UPDATE integracaotipospag SET CODTIPOPAG = (SELECT COD FROM tipospagamento WHERE NOME = 'CREDITO LOJA' "
            "LIMIT 1) WHERE CODEPAGAMENTO = 'VISA' AND PLATAFORMA = 'TD';");
  // VISA now maps to form 11, which is not linked to TEF, so the cached answer is returned without
  // another move.
  EXPECT_EQ(r.ResolveStoreCard(ctx_, "TD", "VISA", 1, "S"), (ResolvedPayment{11, "P"}));

  // A new code goes straight to the store's form.
  EXPECT_EQ(r.ResolveStoreCard(ctx_, "TD", "MASTER", 1, "S"), (ResolvedPayment{11, "P"}));
  // The kind CARTAO shows that the row came from the store card branch; ResolveOrCreate would have
  // written ONLINE for this prepaid code.
  EXPECT_EQ(count("SELECT TIPO FROM integracaotipospag WHERE CODEPAGAMENTO = 'MASTER'"), "CARTAO");

  // Two candidates for debit: no guess, the default forms instead.
  const auto elo = r.ResolveStoreCard(ctx_, "TD", "ELO", 2, "N");
  EXPECT_EQ(count("SELECT NOME FROM tipospagamento WHERE COD = " + std::to_string(elo.CodTipoPag)),
            "PAGAMENTO OFFLINE PADRAO");
}

// Eight workers meet an empty cache with two spellings of one code. Those that miss queue at the
// mutex, and the second lookup behind it lets them take the first worker's result instead of
// creating rows of their own.
TEST_F(PaymentTest, ConcurrentWorkersCreateOneMapping) {
  PaymentTypeResolver r(pool_);
  std::vector<ResolvedPayment> got(8);
  {
    // Leaving this block joins the threads, so the checks below read `got` only after all of them
    // have finished.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // `i` is captured by value because the loop goes on changing it. Each worker writes its own
      // element, so the vector needs no lock.
      workers.emplace_back([&, i] { got[i] = r.ResolveOrCreate(ctx_, "DM", i % 2 ? "Pix" : "PIX", "S"); });
    }
  }
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tipospagamento"), "1");
  // The default form's own mapping plus a single row for both spellings.
  EXPECT_EQ(count("SELECT COUNT(*) FROM integracaotipospag"), "2");
}

// Starts from a database that still has the legacy form and four account rows. One has an empty
// platform and two share "td", so two platforms should get mappings.
TEST_F(PaymentTest, DefaultPaymentTypesAtStart) {
  ASSERT_TRUE(db().Exec(std::string(ConfigPlataformaLojaDDL())));
  ASSERT_TRUE(db().Exec("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA) VALUES ('IF', 'default'), "
                        "('td', 'default'), ('td', 'loja2'), ('', 'x');"
                        "INSERT INTO tipospagamento (NOME, TIPO) VALUES ('INTEGRACOES PADRAO', 'P')"));
  EnsureDefaultPaymentTypes(ctx_, *pool_);

  // The renamed legacy form and the newly created online one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tipospagamento"), "2");
  // The legacy row was the first one inserted; keeping COD 1 shows that it was renamed and not
  // replaced.
  EXPECT_EQ(count("SELECT COD FROM tipospagamento WHERE NOME = 'PAGAMENTO OFFLINE PADRAO'"), "1");  // renamed
  const auto maps = db().Query("SELECT PLATAFORMA, CODEPAGAMENTO, NOME, TIPO FROM integracaotipospag ORDER BY COD");
  // Online comes before offline for each platform. "td" stays in lower case because this path uses
  // the platform as stored, while ResolveOrCreate changes it to upper case.
  const std::vector<testsupport::SqlRow> want = {
      {"IF", "PAGAMENTO ONLINE PADRAO", "CRÉDITO PLATAFORMA", "ONLINE"},
      {"IF", "PAGAMENTO OFFLINE PADRAO", "PAGAMENTO OFFLINE PADRAO", "OFFLINE"},
      {"td", "PAGAMENTO ONLINE PADRAO", "CRÉDITO PLATAFORMA", "ONLINE"},
      {"td", "PAGAMENTO OFFLINE PADRAO", "PAGAMENTO OFFLINE PADRAO", "OFFLINE"},
  };
  EXPECT_EQ(maps, want);
  const auto log = db().Query("SELECT SQLTEXT FROM sqllog ORDER BY COD");
  // One rename, one new form and four mappings.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0][0], "UPDATE tipospagamento SET NOME = 'PAGAMENTO OFFLINE PADRAO' WHERE NOME = 'INTEGRACOES PADRAO';");

  // A second start only reads.
  EnsureDefaultPaymentTypes(ctx_, *pool_);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqllog"), "6");
  EXPECT_EQ(count("SELECT COUNT(*) FROM integracaotipospag"), "4");
}

// With tipospagamento gone, both forms come back as 0, and the start-up step must stop before it
// writes a mapping for the configured platform.
TEST_F(PaymentTest, NoMappingWhenADefaultFormCannotBeCreated) {
  ASSERT_TRUE(db().Exec(std::string(ConfigPlataformaLojaDDL())));
  ASSERT_TRUE(db().Exec("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA) VALUES ('IF', 'default');"
                        "DROP TABLE tipospagamento"));
  EnsureDefaultPaymentTypes(ctx_, *pool_);
  EXPECT_EQ(count("SELECT COUNT(*) FROM integracaotipospag"), "0");
  PaymentTypeResolver r(pool_);
  // ResolveOrCreate meets the same failure and must report it as COD 0 with an empty TIPO.
  EXPECT_EQ(r.ResolveOrCreate(ctx_, "IF", "PIX", "S"), ResolvedPayment{});
}

}  // namespace
}  // namespace quintaro::mysql
