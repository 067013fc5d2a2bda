/*
 * Runs imports through the IntegrationRepo entry points against a live MySQL database and compares
 * the stored rows with literal values, so column widths, triggers and locks take part. The usual
 * path is to insert a placeholder, which leaves the header at "X", apply a sample order of three
 * lines and two payments, then read ifoodmovimento, ifooddetmovimento and ifoodpagamentos back
 * with plain SQL. An apply needs its placeholder first. The ImportValues tests at the end use no
 * database and call the value helpers directly.
 */
#include "adapters/mysql/import_order.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/mysql/import_values.hpp"
#include "adapters/mysql/integration_repo_test_util.hpp"
#include "adapters/mysql/log_recorder_test_util.hpp"
#include "core/utf8.hpp"
#include "ports/errors.hpp"

namespace quintaro::mysql {
namespace {

using domain::IFoodPayment;
using domain::OpenDeliveryOrderPatch;
using domain::VovAzuvivizOrderLine;

// The fields are chosen so that storing them changes them: the name of 60 characters ends as 44,
// Mesa loses its spaces, and TipoAtendimento "A" is expected as "E" under "TD". Changing a value
// here changes the literals in the tests below.
OpenDeliveryOrderPatch samplePatch() {
  OpenDeliveryOrderPatch p;
  p.DisplayID = "4521";
  p.Cliente = std::string(60, 'c');
  // The total of 50 is 45 of products plus 5 of service, and the sample payments, 20 + 30, add up
  // to it too.
  p.Valor = 50;
  p.Produtos = 45;
  p.Servico = 5;
  p.TipoAtendimento = "A";
  p.TipoPedido = "entregar";
  p.Entregar = "S";
  p.Observacao = "sem cebola";
  p.Endereco = "Rua A";
  p.Mesa = " 7 ";
  // Above 2147483647, so COMANDA has to end as NULL instead of failing the write to an INT column.
  p.Comanda = "99999999999";
  p.Localizador = "12345";
  // ProdutoLogistico stays empty, so the label falls back to the platform word: "ENTREGA PARCEIRA
  // (TD)".
  p.LogisticaParceira = true;
  return p;
}

// ParentIndex is a position in this vector, counted from 0, so the second line hangs under the
// first. Moving the pizza would give it another parent and break the CODPAI checks.
std::vector<VovAzuvivizOrderLine> sampleLines() {
  VovAzuvivizOrderLine pizza{.Nome = "Pizza", .Valor = 40, .Quant = 1, .Tipo = "P"};
  VovAzuvivizOrderLine borda{.Nome = "Borda", .Valor = 5, .Quant = 1, .CodCardapio = 20, .Tipo = "C", .ParentIndex = 0};
  // The spaces and the type "PX" are there to be changed: the stored row is expected to say "Suco"
  // and "P".
  VovAzuvivizOrderLine suco{.Nome = " Suco ", .Valor = 5, .Quant = 1, .Tipo = "PX"};
  return {pizza, borda, suco};
}

// The cash payment of 30 carries Troco 50. The expected header has TROCO 20.00, which is 50 - 30,
// while the payment row keeps 50.00 in both VALORPAGO and TROCO.
std::vector<IFoodPayment> samplePayments() {
  return {IFoodPayment{.Nome = "PIX", .Code = "PIX", .Valor = 20, .Prepago = "S"},
          IFoodPayment{.Nome = "Dinheiro", .Code = "CASH", .Valor = 30, .Prepago = "N", .Troco = 50}};
}

// Adds to the repository fixture a routing row for the sample order's type and a shortcut for
// importing the sample order as "TD".
class ImportTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked again here
    // before the database is used.
    if (IsSkipped()) return;
    // The sample's TipoPedido is "entregar", which matches this row only after upper-casing. The
    // spaces around the server name check that it is trimmed before it reaches the header.
    ASSERT_TRUE(db().Exec("INSERT INTO servicosquintaro (SERVICO, SERVIDOR) VALUES ('ENTREGAR', ' caixa2 ')"));
  }

  // The account is left empty, and the JSON text differs from the "{}" passed elsewhere, so a
  // later check can tell whose document is stored.
  core::Result<void> importOD(const std::string& order) {
    return repo_->ODApplyReceivedOrder(ctx_, "TD", "", order, R"({"id":"x"})", samplePatch(), sampleLines(),
                                       samplePayments());
  }
};

TEST_F(ImportTest, WritesHeaderLinesAndPaymentsOnceAndLeavesAnImportedOrderAlone) {
  // The placeholder is given " " as its account and the import gives "". Both have to lead to the
  // same row, stored under "default".
  ASSERT_TRUE(repo_->ODInsertPlaceholder(ctx_, "TD", " ", "o1", "ev1"));
  auto r = importOD("o1");
  ASSERT_TRUE(r) << r.error().message();
  const auto hdr = db().Query(
      "SELECT STATUS, ETAPA, STATUSIFOOD, CLIENTE, VALORPAGO, TROCO, SERVIDOR, TIPOLOGISTICA, IDPEDIDOTMP, MESA, "
      "COMANDA, TIPOATENDIMENTO, IDCONTA, IDEVENTOPLATAFORMA, JSONPEDIDO, NUMTENTATIVAS FROM ifoodmovimento");
  ASSERT_EQ(hdr.size(), 1u);
  // In the order of the SELECT. COMANDA is NULL because its number is too large, SERVIDOR is the
  // routed server instead of the terminal's own, and NUMTENTATIVAS stays 0 because a success is
  // not counted.
  const testsupport::SqlRow want = {"P",    "3",       "PLACED", std::string(44, 'c'),
                                    "50.00", "20.00",  "caixa2", "ENTREGA PARCEIRA (TD)",
                                    "12345", "7",      std::nullopt,  "E",
                                    "default", "ev1",  R"({"id":"x"})", "0"};
  EXPECT_EQ(hdr[0], want);

  // COD values are generated, so CODPAI is compared with the lowest COD, that of the pizza,
  // instead of a literal. Only the second line, with ParentIndex 0, gives "1".
  const auto lines = db().Query(
      "SELECT d.CODITEM, d.NOME, d.TIPO, d.PLATAFORMA, d.CODPAI = (SELECT MIN(COD) FROM ifooddetmovimento) "
      "FROM ifooddetmovimento d ORDER BY d.COD");
  const std::vector<testsupport::SqlRow> want_lines = {
      {"1", "Pizza", "P", "TD", "0"}, {"2", "Borda", "C", "TD", "1"}, {"3", "Suco", "P", "TD", "0"}};
  EXPECT_EQ(lines, want_lines);
  // The comparison above shows only that this line's parent is not the pizza; this one pins the
  // value for a line without parent to 0.
  EXPECT_EQ(scalar("SELECT CODPAI FROM ifooddetmovimento WHERE CODITEM = 3"), "0");

  const auto pays = db().Query("SELECT NOME, VALOR, VALORPAGO, TROCO, TIPO FROM ifoodpagamentos ORDER BY COD");
  const std::vector<testsupport::SqlRow> want_pays = {{"PIX", "20.00", "20.00", "0.00", "P"},
                                                      {"Dinheiro", "30.00", "50.00", "50.00", "P"}};
  EXPECT_EQ(pays, want_pays);

  // Past "X" the order is another import's: nothing is written and no attempt is counted.
  ASSERT_TRUE(db().Exec("UPDATE ifooddetmovimento SET NOME = 'kept'"));
  // "P" is an import just finished and "A" a later state; both have to be refused in the same way.
  for (const char* status : {"P", "A"}) {
    ASSERT_TRUE(db().Exec(std::string("UPDATE ifoodmovimento SET STATUS = '") + status + "'"));
    r = repo_->ODApplyReceivedOrder(ctx_, "TD", "", "o1", "{}", samplePatch(), sampleLines(), samplePayments());
    ASSERT_FALSE(r);
    EXPECT_TRUE(core::Is(r.error(), ports::ErrOrderAlreadyImported)) << r.error().message();
    // For "P" the text is P0{"id":"x"}: status and counter are untouched, and the document is
    // still the first import's, not the "{}" of this call.
    EXPECT_EQ(scalar("SELECT CONCAT(STATUS, NUMTENTATIVAS, JSONPEDIDO) FROM ifoodmovimento"),
              std::string(status) + R"(0{"id":"x"})");
    // A delete followed by the same inserts would also leave three rows, so the rows are counted
    // by the name set above, which a rewrite would lose.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifooddetmovimento WHERE NOME = 'kept'"), "3");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifoodpagamentos"), "2");
  }
}

// Workers, the ingest route and the operator's replay may import one order at the same moment, in
// this program or in another one on the same database: every round ends with exactly one set.
TEST_F(ImportTest, ConcurrentImportsOfOneOrderWriteOneSet) {
  // A second pool and repository stand for another program. They do not share the first one's
  // OrderLocks, so between the two only the named database lock keeps the imports apart.
  auto pool2 = Pool::Open(db().dsn());
  ASSERT_TRUE(pool2) << pool2.error().message();
  auto other = NewIntegrationRepo(*pool2, "caixa9", nullptr, nullptr);
  struct Case {
    const char* name;
    std::vector<IntegrationRepo*> stores;
  } cases[] = {{"one store", {repo_.get()}}, {"two programs", {repo_.get(), other.get()}}};
  ASSERT_TRUE(repo_->ODInsertPlaceholder(ctx_, "TD", "", "same", "ev"));
  for (const auto& c : cases) {
    for (int round = 0; round < 50; ++round) {
      // Puts the header back to "X" so that the round has something to import. The lines and
      // payments of the previous round stay, so the counts below also prove that they are replaced
      // and not added to.
      ASSERT_TRUE(db().Exec("UPDATE ifoodmovimento SET STATUS = 'X'"));
      std::atomic<int> imported{0}, duplicates{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the thread runs. The other
        // locals can be references, as the threads are joined before the round's scope ends.
        threads.emplace_back([&, t] {
          // With two stores the even threads use the first and the odd ones the second, four each.
          auto* store = c.stores[static_cast<std::size_t>(t) % c.stores.size()];
          auto r = store->ODApplyReceivedOrder(ctx_, "TD", "", "same", "{}", samplePatch(), sampleLines(),
                                               samplePayments());
          if (r) ++imported;
          else if (core::Is(r.error(), ports::ErrOrderAlreadyImported)) ++duplicates;
          else ADD_FAILURE() << c.name << ": " << r.error().message();
        });
      }
      // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
      // thread that is still joinable ends the whole program.
      for (auto& t : threads) t.join();
      // Of 8 threads one finds the header at "X" and imports; the other 7 wait for the lock, see a
      // later status and are refused.
      ASSERT_EQ(imported.load(), 1) << c.name << " round " << round;
      ASSERT_EQ(duplicates.load(), 7) << c.name << " round " << round;
      ASSERT_EQ(scalar("SELECT GROUP_CONCAT(CODITEM ORDER BY CODITEM) FROM ifooddetmovimento"), "1,2,3")
          << c.name << " round " << round;
      ASSERT_EQ(scalar("SELECT COUNT(*) FROM ifoodpagamentos"), "2") << c.name << " round " << round;
    }
  }
  // The 2 cases of 50 rounds with 7 refusals make 700 refused calls, and none of them may count as
  // a failed attempt.
  EXPECT_EQ(scalar("SELECT NUMTENTATIVAS FROM ifoodmovimento"), "0");
}

TEST_F(ImportTest, LogisticsLabelIsCutToItsColumn) {
  ASSERT_TRUE(repo_->ODInsertPlaceholder(ctx_, "TD", "", "long", "ev"));
  auto patch = samplePatch();
  // Cut to 30 by sanitising, the product still makes a 49-character label.
  patch.ProdutoLogistico = "Entrega Parceira Expressa Metropolitana";
  auto r = repo_->ODApplyReceivedOrder(ctx_, "TD", "", "long", "{}", patch, sampleLines(), samplePayments());
  ASSERT_TRUE(r) << r.error().message();
  // The prefix takes 18 characters and leaves 12 of the column's 30 for the product, so the
  // closing bracket is lost. STATUS is read as well, to show that the long label did not fail the
  // header update.
  EXPECT_EQ(scalar("SELECT CONCAT(STATUS, '|', TIPOLOGISTICA) FROM ifoodmovimento"),
            "P|ENTREGA PARCEIRA (Entrega Parc");
}

TEST_F(ImportTest, AnImportWhoseContextEndedStillCountsTheAttempt) {
  ASSERT_TRUE(repo_->ODInsertPlaceholder(ctx_, "TD", "", "late", "ev"));
  auto [ended, cancel] = core::WithCancel(ctx_);
  // Cancelled before the import starts, so the import fails with this context while the attempts
  // counter, which has a deadline of its own, is still written.
  cancel();
  auto r = repo_->ODApplyReceivedOrder(ended, "TD", "", "late", "{}", samplePatch(), sampleLines(), samplePayments());
  ASSERT_FALSE(r);
  EXPECT_TRUE(core::Is(r.error(), core::ErrCanceled)) << r.error().message();
  EXPECT_EQ(scalar("SELECT CONCAT(STATUS, NUMTENTATIVAS) FROM ifoodmovimento"), "X1");
}

TEST_F(ImportTest, AFailedLineLeavesTheOrderAtXAndARetryCompletesIt) {
  ASSERT_TRUE(repo_->ODInsertPlaceholder(ctx_, "TD", "loja1", "o2", "ev"));
  // The error comes on the third line, when two are already stored and MyISAM cannot take them
  // back. The order is then in the half-written state that a retry has to repair.
  ASSERT_TRUE(db().Exec(
      "CREATE TRIGGER fail_third BEFORE INSERT ON ifooddetmovimento FOR EACH ROW "
      "BEGIN IF NEW.CODITEM = 3 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'falha injetada'; END IF; END"));
  auto r = repo_->ODApplyReceivedOrder(ctx_, "TD", "loja1", "o2", "{}", samplePatch(), sampleLines(),
                                       samplePayments());
  ASSERT_FALSE(r);
  // The message counts lines from 0 while CODITEM counts from 1, so the line with CODITEM 3 is
  // "linha 2".
  EXPECT_NE(r.error().message().find("od[TD] insert det linha 2: "), std::string::npos) << r.error().message();
  EXPECT_EQ(scalar("SELECT STATUS FROM ifoodmovimento"), "X");
  EXPECT_EQ(scalar("SELECT NUMTENTATIVAS FROM ifoodmovimento"), "1");
  // Lines left over from the failed attempt are allowed, but none may belong to a header that is
  // already visible as "P".
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifoodmovimento m JOIN ifooddetmovimento d ON d.CODMOV = m.COD "
                   "WHERE m.STATUS = 'P'"),
            "0");

  ASSERT_TRUE(db().Exec("DROP TRIGGER fail_third"));
  r = repo_->ODApplyReceivedOrder(ctx_, "TD", "loja1", "o2", "{}", samplePatch(), sampleLines(), samplePayments());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(scalar("SELECT STATUS FROM ifoodmovimento"), "P");
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(CODITEM ORDER BY CODITEM) FROM ifooddetmovimento"), "1,2,3");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifoodpagamentos"), "2");
}

TEST_F(ImportTest, WithoutPlaceholderNothingIsWritten) {
  auto r = importOD("missing");
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix, as the text after it comes from the cause. The
  // prefix shows that the import stopped at reading the header's COD, before it touched lines or
  // payments.
  EXPECT_EQ(r.error().message().rfind("od[TD] apply order cod: ", 0), 0u) << r.error().message();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifooddetmovimento"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifoodpagamentos"), "0");
}

TEST_F(ImportTest, FamiliesDifferAsTheirPolicySays) {
  auto patch = samplePatch();
  // Table, tab and delivery time are all valid here, so a NULL in the result comes from the
  // family's policy and not from a value that could not be read.
  patch.Mesa = "12";
  patch.Comanda = "5";
  patch.DataHoraEntrega = core::SysTime(std::chrono::seconds(1'750'000'000));
  const std::vector<IFoodPayment> pays = {IFoodPayment{.Nome = "Cupom", .Code = "VOUCHER", .Valor = 50,
                                                       .Prepago = "S", .Tipo = "D"}};

  ASSERT_TRUE(repo_->AAInsertPlaceholder(ctx_, "", "aa1", ""));
  ASSERT_TRUE(repo_->AAApplyReceivedOrder(ctx_, "default", "aa1", "{}", patch, sampleLines(), pays));
  ASSERT_TRUE(repo_->AFInsertPlaceholder(ctx_, "", "af1", ""));
  ASSERT_TRUE(repo_->AFApplyReceivedOrder(ctx_, "", "af1", "{}", patch, sampleLines(), pays));
  ASSERT_TRUE(repo_->DMInsertPlaceholder(ctx_, "", "dm1", ""));
  ASSERT_TRUE(repo_->DMApplyReceivedOrder(ctx_, "", "dm1", "{}", patch, sampleLines(), pays));
  // The placeholder is stored under "outra" and the iFood import takes no account at all, yet it
  // has to find this row.
  ASSERT_TRUE(repo_->IFoodInsertPlaceholder(ctx_, "outra", "if1", ""));
  ASSERT_TRUE(repo_->IFoodApplyReceivedOrder(ctx_, "if1", "{}", patch, sampleLines(), pays));

  const auto rows = db().Query(
      "SELECT PLATAFORMA, STATUS, MESA, COMANDA, IDPEDIDOTMP, TIPOATENDIMENTO, DATAHORAENTREGA IS NOT NULL, "
      "COALESCE(STATUSIFOOD, 'NULL') FROM ifoodmovimento ORDER BY COD");
  // AA alone keeps the table number, AF also drops IDPEDIDOTMP, DM stores no delivery time, and IF
  // alone sets "PLACED". The others have an empty STATUSIFOOD, not a NULL, which COALESCE would
  // show as 'NULL'.
  const std::vector<testsupport::SqlRow> want = {
      {"AA", "P", "12", std::nullopt, "12345", "E", "1", ""},
      {"AF", "P", std::nullopt, std::nullopt, std::nullopt, "A", "1", ""},
      {"DM", "P", std::nullopt, std::nullopt, "12345", "A", "0", ""},
      {"IF", "P", std::nullopt, std::nullopt, "12345", "E", "1", "PLACED"},
  };
  EXPECT_EQ(rows, want);
  const auto tipos = db().Query("SELECT PLATAFORMA, TIPO FROM ifoodpagamentos ORDER BY COD");
  ASSERT_EQ(tipos.size(), 4u);
  EXPECT_EQ(tipos[3], (testsupport::SqlRow{"IF", "D"}));  // iFood keeps the payment's own kind
  // Payments are ordered by COD, so index 1 is the AF order, the second one imported; its "D" must
  // have been replaced.
  EXPECT_NE(tipos[1][1], "D");
}

TEST_F(ImportTest, EachFamilyLogsItsOwnDebugAttributes) {
  using Keys = std::vector<std::string>;
  // One family's import with the log records expected from it. The key lists are compared in
  // order, so moving an attribute in the log call fails the test.
  struct Case {
    std::string name;
    std::function<core::Result<void>()> import;
    std::string clear_op;  // empty: no line-clearing record
    Keys clear_keys;
    std::string commit_op;
    Keys commit_keys;
  };
  const auto patch = samplePatch();
  const auto lines = sampleLines();
  const auto pays = samplePayments();
  // The imports are wrapped in lambdas so that each runs later, while its own recorder is
  // listening. They hold references to the locals above.
  const std::vector<Case> cases = {
      {"open delivery",
       [&] { return repo_->ODApplyReceivedOrder(ctx_, "TD", "", "od9", "{}", patch, lines, pays); },
       "od_clear_det", Keys{"platform", "table", "cod_mov", "rows_deleted"},
       "od_apply_order", Keys{"platform", "order_id", "item_count", "payment_count", "duration_ms"}},
      {"ifood",
       [&] { return repo_->IFoodApplyReceivedOrder(ctx_, "if9", "{}", patch, lines, pays); },
       "ifood_clear_det", Keys{"table", "cod_mov", "rows_deleted"},
       "ifood_apply_order", Keys{"order_id", "item_count", "payment_count", "duration_ms"}},
      {"aiqfome",
       [&] { return repo_->AFApplyReceivedOrder(ctx_, "", "af9", "{}", patch, lines, pays); },
       "", {}, "af_apply_order", Keys{"order_id", "item_count", "duration_ms"}},
      {"anota ai",
       [&] { return repo_->AAApplyReceivedOrder(ctx_, "", "aa9", "{}", patch, lines, pays); },
       "", {}, "aa_apply_order", Keys{"order_id", "item_count", "duration_ms"}},
      {"delivery direto",
       [&] { return repo_->DDApplyReceivedOrder(ctx_, "", "dd9", "{}", patch, lines, pays); },
       "dd_clear_det", Keys{"cod_mov", "rows_deleted"},
       "dd_apply_order", Keys{"order_id", "item_count", "payment_count", "duration_ms"}},
      {"delivery much",
       [&] { return repo_->DMApplyReceivedOrder(ctx_, "", "dm9", "{}", patch, lines, pays); },
       "", {}, "dm_apply_order", Keys{"order_id", "duration_ms"}},
  };
  // All placeholders are written before the first recorder exists, so that the records searched
  // below come from the imports alone.
  ASSERT_TRUE(repo_->ODInsertPlaceholder(ctx_, "TD", "", "od9", ""));
  ASSERT_TRUE(repo_->IFoodInsertPlaceholder(ctx_, "", "if9", ""));
  ASSERT_TRUE(repo_->AFInsertPlaceholder(ctx_, "", "af9", ""));
  ASSERT_TRUE(repo_->AAInsertPlaceholder(ctx_, "", "aa9", ""));
  ASSERT_TRUE(repo_->DDInsertPlaceholder(ctx_, "", "dd9", ""));
  ASSERT_TRUE(repo_->DMInsertPlaceholder(ctx_, "", "dm9", ""));
  // The keys after op, without the logger's own (component, request id).
  auto keys_after_op = [](const testutil::LogRecorder::Entry& e) {
    Keys out;
    bool seen_op = false;
    for (const auto& [k, v] : e.attrs) {
      if (seen_op) out.push_back(k);
      if (k == "op") seen_op = true;
    }
    return out;
  };
  for (const auto& c : cases) {
    // A new recorder for each case keeps the records of one family out of the next one's counts.
    testutil::LogRecorder rec;
    auto r = c.import();
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    std::vector<testutil::LogRecorder::Entry> clears, commits;
    for (const auto& e : rec.Entries()) {
      auto op = e.Attr("op").value_or("");
      if (e.msg == "db exec" && op.ends_with("_clear_det")) clears.push_back(e);
      if (e.msg == "db tx committed") commits.push_back(e);
    }
    if (c.clear_op.empty()) {
      EXPECT_TRUE(clears.empty()) << c.name;
    } else {
      ASSERT_EQ(clears.size(), 1u) << c.name;
      EXPECT_EQ(clears[0].Attr("op"), c.clear_op) << c.name;
      EXPECT_EQ(keys_after_op(clears[0]), c.clear_keys) << c.name;
    }
    ASSERT_EQ(commits.size(), 1u) << c.name;
    EXPECT_EQ(commits[0].Attr("op"), c.commit_op) << c.name;
    EXPECT_EQ(keys_after_op(commits[0]), c.commit_keys) << c.name;
  }
}

TEST_F(ImportTest, DMInsertFailureTextAndNoAttemptCount) {
  ASSERT_TRUE(repo_->DMInsertPlaceholder(ctx_, "", "dm2", ""));
  ASSERT_TRUE(db().Exec(
      "CREATE TRIGGER fail_third BEFORE INSERT ON ifooddetmovimento FOR EACH ROW "
      "BEGIN IF NEW.CODITEM = 3 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'falha'; END IF; END"));
  auto r = repo_->DMApplyReceivedOrder(ctx_, "", "dm2", "{}", samplePatch(), sampleLines(), samplePayments());
  ASSERT_FALSE(r);
  // Same failure as in the Open Delivery test, but this family's text has no platform in brackets
  // and no "linha"; the 2 is again the index counted from 0.
  EXPECT_EQ(r.error().message().rfind("dm insert det 2: ", 0), 0u) << r.error().message();
  // This family's policy does not count attempts, so the counter stays 0 although the import
  // failed.
  EXPECT_EQ(scalar("SELECT NUMTENTATIVAS FROM ifoodmovimento"), "0");
}

TEST_F(ImportTest, PlaceholderIsWrittenOnceUnderConcurrentSightings) {
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([this] {
      auto r = repo_->ODInsertPlaceholder(ctx_, "TD", "", "same", "ev");
      // The losers of the race succeed too: finding the row already there is not an error for a
      // placeholder.
      EXPECT_TRUE(r) << r.error().message();
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifoodmovimento"), "1");
  // A stored NULL account matches "default"; a second sighting writes nothing.
  ASSERT_TRUE(db().Exec("UPDATE ifoodmovimento SET IDCONTA = NULL, STATUS = 'A'"));
  ASSERT_TRUE(repo_->ODInsertPlaceholder(ctx_, "TD", "default", "same", "ev2"));
  // Reads as one row, status "A", ETAPA 1 and server caixa1. A placeholder takes the terminal's
  // own server; the routing to caixa2 happens at import.
  EXPECT_EQ(scalar("SELECT CONCAT(COUNT(*), STATUS, ETAPA, SERVIDOR) FROM ifoodmovimento"), "1A1caixa1");
}

// The duplicate rule of the store: an order without a live row that sits in the archive, or that
// an ERP sale carries, is never begun again, neither by a placeholder nor by a remembered
// cancellation. An unknown order gets its first row, once.
TEST_F(ImportTest, FirstRowOnlyForAnOrderTheERPDoesNotHold) {
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimentoam (COD, CODPEDIDO, PLATAFORMA, IDCONTA, STATUS) VALUES "
                        "(9001, 'if-arch', 'IF', 'outra', 'F'), (9002, 'td-arch', 'TD', NULL, 'R'), "
                        "(9003, 'td-other', 'TD', 'loja2', 'F')"));
  ASSERT_TRUE(db().Exec("INSERT INTO movimento (CODPEDIDOIFOOD, STATUS) VALUES ('if-sold', 'F')"));
  ASSERT_TRUE(db().Exec("INSERT INTO movimentoam (COD, CODPEDIDOIFOOD, STATUS) VALUES (77, 'td-sold-old', 'F')"));
  struct Case {
    const char* name;
    std::string platform, acct, order;
    const char* refusal;  // nullptr: unknown, the row is written
  } cases[] = {
      {"iFood archived under another account", "IF", "loja1", "if-arch", "pedido já arquivado na integração"},
      {"iFood sale without its live row", "IF", "loja1", "if-sold", "pedido já tem venda no Tavelo"},
      {"archived with a NULL account", "TD", " ", "td-arch", "pedido já arquivado na integração"},
      {"sale in the sales archive", "TD", "", "td-sold-old", "pedido já tem venda no Tavelo"},
      {"archived under another account only", "TD", "", "td-other", nullptr},
      {"unknown", "IF", "loja1", "if-new", nullptr},
  };
  // Sums up an order's live rows as count:STATUS/STATUSIFOOD/IDCONTA/IDEVENTOPLATAFORMA, for
  // example "1:X/-/loja1/ev-p". Without a row GROUP_CONCAT is NULL, which gives "0:".
  auto live = [this](const std::string& order) {
    return scalar("SELECT CONCAT(COUNT(*), ':', COALESCE(GROUP_CONCAT(CONCAT(STATUS, '/', COALESCE(STATUSIFOOD, '-'), "
                  "'/', IDCONTA, '/', IDEVENTOPLATAFORMA)), '')) FROM ifoodmovimento WHERE CODPEDIDO = '" + order + "'");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two lambdas pass different events, "ev-c" and "ev-p", so the stored event tells which of
    // them wrote the row.
    auto remember = [&] {
      return c.platform == "IF" ? repo_->IFoodRememberCancellation(ctx_, c.acct, c.order, "ev-c")
                                : repo_->ODRememberCancellation(ctx_, c.platform, c.acct, c.order, "ev-c");
    };
    auto placeholder = [&] {
      return c.platform == "IF" ? repo_->IFoodInsertPlaceholder(ctx_, c.acct, c.order, "ev-p")
                                : repo_->ODInsertPlaceholder(ctx_, c.platform, c.acct, c.order, "ev-p");
    };
    auto p = placeholder();
    if (c.refusal) {
      ASSERT_FALSE(p);
      EXPECT_TRUE(core::Is(p.error(), ports::ErrOrderAlreadyImported));
      EXPECT_EQ(p.error().message(), std::string("pedido já importado: ") + c.refusal);
      // The same refusal is an error for a placeholder but an ordinary false for a remembered
      // cancellation.
      EXPECT_EQ(remember().value(), false);
      EXPECT_EQ(live(c.order), "0:");
      continue;
    }
    ASSERT_TRUE(p) << p.error().message();
    const std::string acct = core::TrimSpace(c.acct).empty() ? "default" : core::TrimSpace(c.acct);
    EXPECT_EQ(live(c.order), "1:X/-/" + acct + "/ev-p");
    EXPECT_EQ(remember().value(), false);  // a live row: the cancellation is the caller's mark
    // Removes the placeholder so that the order is unknown again. The first cancellation then
    // writes a row, and the second one finds it and writes nothing.
    ASSERT_TRUE(db().Exec("DELETE FROM ifoodmovimento WHERE CODPEDIDO = '" + c.order + "'"));
    EXPECT_EQ(remember().value(), true);
    EXPECT_EQ(remember().value(), false);
    EXPECT_EQ(live(c.order), "1:R/CANCELLED/" + acct + "/ev-c");
    // The order's arrival afterwards finds a row past "X" and imports nothing over it.
    ASSERT_TRUE(placeholder());
    EXPECT_EQ(live(c.order), "1:R/CANCELLED/" + acct + "/ev-c");
  }
}

TEST(ImportValues, TableNumbers) {
  // 2147483647 is the largest INT and still accepted; one more is refused. "7A" is refused as a
  // whole instead of being read as 7.
  struct Case {
    std::string in;
    std::optional<std::int64_t> want;
  } cases[] = {{" 7 ", 7}, {"+3", 3}, {"0", std::nullopt}, {"-2", std::nullopt}, {"7A", std::nullopt},
               {"", std::nullopt}, {"2147483647", 2147483647}, {"2147483648", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(nullMesaNumber(c.in), c.want) << "'" << c.in << "'";
}

TEST(ImportValues, OrderCountNoteAndLogisticsLabel) {
  OpenDeliveryOrderPatch p;
  p.Observacao = " sem cebola ";
  p.PedidosNaLoja = 3;
  avisoPedidosNaLoja(p, false);
  // With the switch off the note is left exactly as it was, outer spaces included; only adding the
  // count trims it.
  EXPECT_EQ(p.Observacao, " sem cebola ");
  avisoPedidosNaLoja(p, true);
  EXPECT_EQ(p.Observacao, "Pedidos na loja: 3 | sem cebola");
  // Reset because the helper puts its text before whatever is there, so the count from the call
  // above would appear twice.
  p.Observacao = "";
  avisoPedidosNaLoja(p, true);
  EXPECT_EQ(p.Observacao, "Pedidos na loja: 3");

  EXPECT_EQ(tipoLogistica("TD", p), std::nullopt);
  p.LogisticaParceira = true;
  p.ProdutoLogistico = " Entrega Fácil ";
  EXPECT_EQ(tipoLogistica("TD", p), "ENTREGA PARCEIRA (Entrega Fácil)");
}

}  // namespace
}  // namespace quintaro::mysql
