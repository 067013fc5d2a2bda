/*
 * Runs the release methods against a MySQL test database and checks four things: the stored row,
 * the returned text, the audit steps and the log codes. One repository plays reader, writer and
 * sales source, so the guards see the same data the writes change. Small doubles replace a single
 * port where a vanished row or a failed write is needed. The last test uses no database and covers
 * missing collaborators.
 */
#include "app/orchestrator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/mysql/integration_repo_test_util.hpp"
#include "support/captured_log_writer.hpp"
#include "support/recording_audit.hpp"

namespace quintaro::app {
namespace {

class OrchestratorTest : public mysql::RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    // A skip or fatal failure in the base SetUp only leaves that function, so it has to be asked
    // for here before repo_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    audit_ = std::make_shared<testsupport::RecordingAudit>();
    orch_ = NewOrchestrator(repo_, repo_, repo_, audit_);
  }
  // Puts one order into the live or the archive table and returns its COD. The values are joined
  // into the SQL text, so they must not contain quotes. Each row starts with the error text 'erro
  // do ERP', which lets a test see whether a release cleared it.
  std::int64_t insert(const std::string& order, const std::string& status, int attempts = 0,
                      const std::string& servidor = "", const std::string& table = "ifoodmovimento") {
    // The archive keeps the live table's keys; here they are kept apart from the live ones.
    const bool archive = table == "ifoodmovimentoam";
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns one.
    EXPECT_TRUE(db().Exec("INSERT INTO " + table +
                          " (COD, CODPEDIDO, PLATAFORMA, STATUS, NUMTENTATIVAS, MSGETAPA, SERVIDOR) VALUES (" +
                          (archive ? std::to_string(++archiveCod_) : "NULL") + ", '" + order + "', 'IF', '" + status +
                          "', " + std::to_string(attempts) + ", 'erro do ERP', '" + servidor + "')"));
    // Finds the new row by its key, which works as long as the newest row has the highest COD.
    return std::stoll(scalar("SELECT MAX(COD) FROM " + table));
  }
  // Packs the columns a release touches into one text, such as "A/0/NULL/caixa1". CONCAT gives
  // NULL as soon as one argument is NULL, hence the COALESCE around MSGETAPA.
  std::string row(std::int64_t cod) {
    return scalar("SELECT CONCAT(STATUS, '/', NUMTENTATIVAS, '/', COALESCE(MSGETAPA, 'NULL'), '/', SERVIDOR) "
                  "FROM ifoodmovimento WHERE COD = " +
                  std::to_string(cod));
  }

  std::shared_ptr<testsupport::RecordingAudit> audit_;
  std::shared_ptr<Orchestrator> orch_;
  // Raised before use, so the first archived row gets 1001, well above the few live keys a test
  // creates.
  std::int64_t archiveCod_ = 1000;
};

// One sale lies in the live table and one in its archive, so the two refused orders at the end of
// the table prove that both places are searched.
TEST_F(OrchestratorTest, ReleaseTable) {
  ASSERT_TRUE(db().Exec("INSERT INTO movimento (COD, CODPEDIDOIFOOD, STATUS) VALUES (1, 'c-live', 'A')"));
  ASSERT_TRUE(db().Exec("INSERT INTO movimentoam (COD, CODPEDIDOIFOOD, STATUS) VALUES (2, 'c-arch', 'F')"));
  struct Case {
    std::string name, order, status;
    int attempts;
    std::string servidor;
    std::string want_row;  // STATUS/NUMTENTATIVAS/MSGETAPA/SERVIDOR afterwards
    std::string want_err;  // "" for success; "%d" stands for the COD
  };
  // A released row ends at A with zero attempts and no error text. A blank SERVIDOR becomes
  // caixa1, while srv9 stays as it was. A refused row keeps everything, even the blank in "x ".
  const std::vector<Case> cases = {
      {"pending", "p1", "P", 0, "", "A/0/NULL/caixa1", ""},
      {"approved again after ERP failures", "a1", "A", 3, "srv9", "A/0/NULL/srv9", ""},
      {"cancelled without sale", "r1", "R", 0, "", "A/0/NULL/caixa1", ""},
      {"confirmed without sale", "c-none", "C", 0, "", "A/0/NULL/caixa1", ""},
      {"cancel requested", "cs", "CANSOLICITADO", 0, "", "A/0/NULL/caixa1", ""},
      {"placeholder", "x1", "X", 0, "", "X/0/erro do ERP/", "pedido COD=%d ainda não importado (STATUS=X)"},
      {"placeholder with blank", "x2", "x ", 0, "", "x /0/erro do ERP/", "pedido COD=%d ainda não importado (STATUS=X)"},
      {"confirmed with live sale", "c-live", "C", 0, "", "C/0/erro do ERP/", "pedido COD=%d já está no Tavelo"},
      {"concluded with archived sale", "c-arch", "F", 0, "", "F/0/erro do ERP/", "pedido COD=%d já está no Tavelo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is shared by all cases, so entries of the case before would otherwise be
    // counted here.
    audit_->Clear();
    const auto cod = insert(c.order, c.status, c.attempts, c.servidor);
    auto r = orch_->RequestERPImport(ctx_, cod);
    std::string want_err = c.want_err;
    // The COD is known only after the insert, so the text is completed here: with COD 6, "COD=%d"
    // becomes "COD=6".
    if (auto p = want_err.find("%d"); p != std::string::npos) want_err.replace(p, 2, std::to_string(cod));
    if (want_err.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      // The order matters: the request is recorded before the write and the status change after
      // it.
      EXPECT_EQ(audit_->Steps(), (std::vector<std::string>{"erp_import/REQ", "status_change/INT"}));
      auto e = audit_->Entries();
      EXPECT_EQ(e[0].Info, "import requested, cod=" + std::to_string(cod));
      // Expected for each released case, including the rows that started at A, R or C.
      EXPECT_EQ(e[1].StatusDe + e[1].StatusPara, "PA");
      EXPECT_EQ(e[1].CodPedido, c.order);
      EXPECT_EQ(e[1].Plataforma, "IF");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), want_err);
      EXPECT_TRUE(audit_->Entries().empty());
    }
    // Checked after refusals too, since a refused release must not touch the row.
    EXPECT_EQ(row(cod), c.want_row);
  }
}

// Covers zero, a negative key, a key never used and a key that exists only in the archive. The
// last one shows that a plain release does not fall back to the archive.
TEST_F(OrchestratorTest, ReleaseOfMissingOrders) {
  testsupport::LogCapture cap;
  const auto archived = insert("am1", "F", 0, "", "ifoodmovimentoam");
  // The casts give the braced list a single element type, which the loop needs to deduce it.
  for (std::int64_t cod : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{987654}, archived}) {
    auto r = orch_->RequestERPImport(ctx_, cod);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "pedido COD=" + std::to_string(cod) + " não encontrado");
  }
  EXPECT_TRUE(cap.log.FindJson("code", "ORCH_ORDER_NOT_FOUND"));
  EXPECT_TRUE(audit_->Entries().empty());
}

// Three situations in turn: the row vanishes after the read, the sale lookup fails, and the write
// fails.
TEST_F(OrchestratorTest, ReleaseFailuresAndDeletedRow) {
  testsupport::LogCapture cap;
  const auto cod = insert("gone", "P");
  // Removed between the read and the write: the write changes nothing and still succeeds.
  class DeletingReader final : public ports::IntegrationOrderReader {
   public:
    DeletingReader(std::shared_ptr<mysql::IntegrationRepo> r, testsupport::TestDatabase& db) : r_(r), db_(db) {}
    core::Result<std::optional<domain::IntegrationOrder>> GetByCOD(const core::Context& ctx, std::int64_t cod) override {
      // Reads first and deletes afterwards, so the orchestrator goes on with an order whose row is
      // already gone.
      auto o = r_->GetByCOD(ctx, cod);
      db_.Exec("DELETE FROM ifoodmovimento WHERE COD = " + std::to_string(cod));
      return o;
    }
    // The remaining reads are passed on unchanged; RequestERPImport itself uses only GetByCOD.
    core::Result<std::optional<domain::IntegrationOrder>> GetArchivedByCOD(const core::Context& c, std::int64_t k) override { return r_->GetArchivedByCOD(c, k); }
    core::Result<std::optional<domain::RawOrderJSONRow>> GetRawOrderJSONByCOD(const core::Context& c, std::int64_t k) override { return r_->GetRawOrderJSONByCOD(c, k); }
    core::Result<std::vector<domain::IntegrationOrder>> ListArchivedByStatus(const core::Context& c, std::string_view s, int l) override { return r_->ListArchivedByStatus(c, s, l); }
    core::Result<std::vector<domain::IntegrationOrder>> ListByStatus(const core::Context& c, std::string_view s, int l) override { return r_->ListByStatus(c, s, l); }
    core::Result<std::vector<domain::OrderLineRow>> ListOrderLinesByMovCOD(const core::Context& c, std::int64_t k) override { return r_->ListOrderLinesByMovCOD(c, k); }
    core::Result<std::vector<domain::PaymentRow>> ListPaymentsByMovCOD(const core::Context& c, std::int64_t k) override { return r_->ListPaymentsByMovCOD(c, k); }
    core::Result<std::vector<domain::IntegrationOrder>> ListRecent(const core::Context& c, int l) override { return r_->ListRecent(c, l); }

   private:
    std::shared_ptr<mysql::IntegrationRepo> r_;
    testsupport::TestDatabase& db_;
  };
  auto deleting = NewOrchestrator(std::make_shared<DeletingReader>(repo_, db()), repo_, repo_, audit_);
  EXPECT_TRUE(deleting->RequestERPImport(ctx_, cod));

  // A failed write: the table is gone.
  const auto cod2 = insert("p2", "P");
  // Without this table the query for a sale cannot run, which produces the lookup error.
  ASSERT_TRUE(db().Exec("RENAME TABLE movimento TO movimento_x"));
  audit_->Clear();
  // The letter must be one that asks for a sale. With P the release would skip the lookup and go
  // straight to the write.
  ASSERT_TRUE(db().Exec("UPDATE ifoodmovimento SET STATUS = 'C' WHERE COD = " + std::to_string(cod2)));
  auto lookup = orch_->RequestERPImport(ctx_, cod2);  // the sale probe fails: nothing is written
  ASSERT_FALSE(lookup);
  EXPECT_TRUE(cap.log.FindJson("code", "ORCH_ORDER_LOOKUP_FAIL"));
  EXPECT_EQ(row(cod2), "C/0/erro do ERP/");
  // Put back before the next part, so that the database has its usual tables again.
  ASSERT_TRUE(db().Exec("RENAME TABLE movimento_x TO movimento"));

  // Back to P, so the failing writer is reached without a sale lookup.
  ASSERT_TRUE(db().Exec("UPDATE ifoodmovimento SET STATUS = 'P' WHERE COD = " + std::to_string(cod2)));
  // Only ApproveByCOD fails; the other methods return plain values because this path does not call
  // them.
  class FailingWriter final : public ports::IntegrationOrderWriter {
   public:
    core::Result<void> ApproveByCOD(const core::Context&, std::int64_t) override { return core::Fail("lock wait timeout"); }
    core::Result<void> ArchiveOrder(const core::Context&, std::string_view, std::string_view, std::string_view, std::int64_t) override { return {}; }
    core::Result<bool> ConcludeOrphanApprovedByCOD(const core::Context&, std::int64_t) override { return false; }
    core::Result<void> SetStatusByCOD(const core::Context&, std::int64_t, std::string_view) override { return {}; }
    core::Result<bool> SetStatusByCODUnlessCancelled(const core::Context&, std::int64_t, std::string_view) override { return true; }
    core::Result<void> SetStatusByCODPedido(const core::Context&, std::string_view, std::string_view) override { return {}; }
    core::Result<void> UnarchiveAndApproveOrder(const core::Context&, std::int64_t) override { return {}; }
  };
  auto failing = NewOrchestrator(repo_, std::make_shared<FailingWriter>(), repo_, audit_);
  auto r = failing->RequestERPImport(ctx_, cod2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "falha ao gravar STATUS=A no MySQL: lock wait timeout");
  // The request entry stays although the write failed, and the error entry follows it.
  EXPECT_EQ(audit_->Steps(), (std::vector<std::string>{"erp_import/REQ", "erp_import/ERR"}));
  EXPECT_EQ(audit_->Entries()[1].Info, "status update failed: lock wait timeout");
  // Only the presence of a duration is checked, as a fast failure may well measure 0 ms.
  EXPECT_TRUE(audit_->Entries()[1].DuracaoMS.has_value());
  EXPECT_TRUE(cap.log.FindJson("code", "ORCH_ERP_IMPORT_FAIL"));
}

// Sets up one archived order without a sale, two with a sale in either table, and one that is
// still live.
TEST_F(OrchestratorTest, ImportArchived) {
  ASSERT_TRUE(db().Exec("INSERT INTO movimento (COD, CODPEDIDOIFOOD, STATUS) VALUES (1, 'sold', 'A')"));
  ASSERT_TRUE(db().Exec("INSERT INTO movimentoam (COD, CODPEDIDOIFOOD, STATUS) VALUES (2, 'sold-am', 'F')"));
  const auto free = insert("nosale", "F", 2, "", "ifoodmovimentoam");
  const auto sold = insert("sold", "F", 0, "", "ifoodmovimentoam");
  const auto sold_am = insert("sold-am", "F", 0, "", "ifoodmovimentoam");
  const auto live = insert("live", "P");

  for (auto cod : {sold, sold_am}) {
    auto r = orch_->ImportArchivedOrder(ctx_, cod);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "pedido COD=" + std::to_string(cod) + " já está no Tavelo");
  }
  // The live row's key does not occur in the archive, whose test keys start at 1001, so the order
  // counts as not found there.
  auto r = orch_->ImportArchivedOrder(ctx_, live);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "pedido COD=" + std::to_string(live) + " não encontrado no arquivo");
  // Checked before the successful import, so it proves that none of the three refusals was
  // audited.
  EXPECT_TRUE(audit_->Entries().empty());

  ASSERT_TRUE(orch_->ImportArchivedOrder(ctx_, free));
  // The row is back under its old COD, with its two attempts reset to 0 and the error text gone.
  EXPECT_EQ(row(free), "A/0/NULL/caixa1");
  // The order was moved and not copied: a row left here could be brought back again.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifoodmovimentoam WHERE COD = " + std::to_string(free)), "0");
  EXPECT_EQ(audit_->Steps(), (std::vector<std::string>{"erp_import_archived/INT"}));
  EXPECT_EQ(audit_->Entries()[0].Info, "desarquivado e aprovado para o Tavelo");
}

// The letter goes from P straight to R, with no guard in between and no audit entry.
TEST_F(OrchestratorTest, SetStatusWritesTheTextAsGiven) {
  const auto cod = insert("c1", "P");
  ASSERT_TRUE(orch_->SetOrderStatusByCOD(ctx_, cod, "R"));
  EXPECT_EQ(scalar("SELECT STATUS FROM ifoodmovimento WHERE COD = " + std::to_string(cod)), "R");
  EXPECT_TRUE(orch_->SetOrderStatusByCOD(ctx_, 424242, "R"));  // no row: nothing changes
  EXPECT_TRUE(audit_->Entries().empty());
}

// A plain TEST without the fixture, so it also runs where no test database is available.
TEST(OrchestratorNoStore, MissingCollaborators) {
  Orchestrator o(nullptr, nullptr, nullptr, nullptr);
  auto ctx = core::Context::Background();
  // Each method has its own text for a missing collaborator, and the check comes before the first
  // use of a port.
  EXPECT_EQ(o.RequestERPImport(ctx, 1).error().message(), "dependências ausentes");
  EXPECT_EQ(o.ImportArchivedOrder(ctx, 1).error().message(), "orchestrator sem repositório");
  EXPECT_EQ(o.SetOrderStatusByCOD(ctx, 1, "R").error().message(), "writer indisponível");
}

}  // namespace
}  // namespace quintaro::app
