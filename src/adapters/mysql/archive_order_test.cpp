#include "adapters/mysql/archive_order.hpp"

#include <gtest/gtest.h>

#include "adapters/mysql/account_test_db_util.hpp"
#include "ports/errors.hpp"

namespace quintaro::mysql {
namespace {

using testsupport::SqlRow;

class ArchiveOrderTest : public testutil::StoreDBTest {
 protected:
  void SetUp() override {
    StoreDBTest::SetUp();
    if (IsSkipped()) return;
    probe_ = std::make_unique<CodMontagemProbe>(
        [this](const core::Context& c) { return columnExistsErr(c, *pool_, "ifooddetmovimento", "CODMONTAGEM"); });
    ASSERT_TRUE(db().Exec(
        "INSERT INTO ifoodmovimento (COD, CODPEDIDO, PLATAFORMA, IDCONTA, STATUS, SERVIDOR, AGENDADO, NUMTENTATIVAS, "
        "MSGETAPA, CLIENTE, `END`, VALOR) VALUES (501, 'p1', 'IF', NULL, 'F', '  ', 'S', 3, 'erro', 'Ana', 'Rua A', "
        "42.50)"));
    ASSERT_TRUE(db().Exec("INSERT INTO ifooddetmovimento (CODMOV, CODITEM, NOME, VALOR, QUANT, TIPO, PLATAFORMA, "
                          "CODMONTAGEM) VALUES (501, 1, 'X-Burger', 30, 1, 'P', 'IF', 7), "
                          "(501, 2, 'Bacon', 12.5, 1, 'C', 'IF', NULL)"));
    ASSERT_TRUE(db().Exec("INSERT INTO ifoodpagamentos (CODMOV, NOME, CODE, VALOR, PREPAGO, PLATAFORMA, NSU) VALUES "
                          "(501, 'Pix', 'PIX', 42.5, 'S', 'IF', 'n1')"));
  }
  std::string Count(const std::string& table, const std::string& col = "CODMOV") {
    return Scalar("SELECT COUNT(*) FROM " + table + " WHERE " + col + " = 501").value_or("?");
  }
  // Header, lines, payments of COD 501 in the active tables, then in the archive.
  std::vector<std::string> Counts() {
    return {Count("ifoodmovimento", "COD"),   Count("ifooddetmovimento"),   Count("ifoodpagamentos"),
            Count("ifoodmovimentoam", "COD"), Count("ifooddetmovimentoam"), Count("ifoodpagamentosam")};
  }
  core::Result<void> Archive() { return ArchiveOrder(ctx_, *pool_, *probe_, "p1", "IF", " ", 501); }
  core::Result<void> Unarchive() { return UnarchiveAndApproveOrder(ctx_, *pool_, *probe_, "CAIXA1", 501); }

  std::unique_ptr<CodMontagemProbe> probe_;
};

TEST_F(ArchiveOrderTest, RoundTrip) {
  ASSERT_TRUE(Archive()) << Archive().error().message();
  EXPECT_EQ(Counts(), (std::vector<std::string>{"0", "0", "0", "1", "2", "1"}));
  EXPECT_EQ(Query("SELECT CODPEDIDO, CLIENTE, `END`, VALOR FROM ifoodmovimentoam"),
            (std::vector<SqlRow>{{"p1", "Ana", "Rua A", "42.50"}}));
  EXPECT_EQ(Query("SELECT NOME, CODMONTAGEM FROM ifooddetmovimentoam ORDER BY CODITEM"),
            (std::vector<SqlRow>{{"X-Burger", "7"}, {"Bacon", std::nullopt}}));
  EXPECT_EQ(Scalar("SELECT NSU FROM ifoodpagamentosam"), "n1");

  auto again = Archive();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message().starts_with("archive: pedido p1 (IF) ausente da ativa")) << again.error().message();
  EXPECT_EQ(Counts(), (std::vector<std::string>{"0", "0", "0", "1", "2", "1"}));

  ASSERT_TRUE(Unarchive()) << Unarchive().error().message();
  EXPECT_EQ(Counts(), (std::vector<std::string>{"1", "2", "1", "0", "0", "0"}));
  EXPECT_EQ(Query("SELECT STATUS, NUMTENTATIVAS, MSGETAPA, SERVIDOR, AGENDADO, CODPEDIDO FROM ifoodmovimento"),
            (std::vector<SqlRow>{{"A", "0", std::nullopt, "CAIXA1", std::nullopt, "p1"}}));
  EXPECT_EQ(Query("SELECT NOME, CODMONTAGEM FROM ifooddetmovimento ORDER BY CODITEM"),
            (std::vector<SqlRow>{{"X-Burger", "7"}, {"Bacon", std::nullopt}}));
}

TEST_F(ArchiveOrderTest, KeepsStoredServerOnUnarchive) {
  ASSERT_TRUE(db().Exec("UPDATE ifoodmovimento SET SERVIDOR = ' SRV2 '"));
  ASSERT_TRUE(Archive());
  ASSERT_TRUE(Unarchive());
  EXPECT_EQ(Scalar("SELECT SERVIDOR FROM ifoodmovimento"), "SRV2");
}

TEST_F(ArchiveOrderTest, RetryAfterInterruptedArchive) {
  // An earlier move copied the header and one line, then stopped.
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimentoam (COD, CODPEDIDO, PLATAFORMA) VALUES (501, 'p1', 'IF')"));
  ASSERT_TRUE(db().Exec("INSERT INTO ifooddetmovimentoam (COD, CODMOV, CODITEM, NOME) SELECT COD, CODMOV, CODITEM, NOME "
                        "FROM ifooddetmovimento WHERE CODITEM = 1"));
  ASSERT_TRUE(Archive());
  EXPECT_EQ(Counts(), (std::vector<std::string>{"0", "0", "0", "1", "2", "1"}));

  // An earlier move got as far as deleting the active payments: the archive holds their only copy.
  ASSERT_TRUE(Unarchive());
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodpagamentosam SELECT * FROM ifoodpagamentos"));
  ASSERT_TRUE(db().Exec("DELETE FROM ifoodpagamentos"));
  ASSERT_TRUE(Archive());
  EXPECT_EQ(Counts(), (std::vector<std::string>{"0", "0", "0", "1", "2", "1"}));
}

TEST_F(ArchiveOrderTest, RetryAfterInterruptedUnarchive) {
  ASSERT_TRUE(Archive());
  // A first run put the header and one line back, then failed.
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimento (COD, CODPEDIDO, PLATAFORMA) VALUES (501, 'p1', 'IF')"));
  ASSERT_TRUE(db().Exec("INSERT INTO ifooddetmovimento (CODMOV, CODITEM, NOME) VALUES (501, 1, 'X-Burger')"));
  ASSERT_TRUE(Unarchive()) << Unarchive().error().message();
  EXPECT_EQ(Counts(), (std::vector<std::string>{"1", "2", "1", "0", "0", "0"}));
  EXPECT_EQ(Scalar("SELECT STATUS FROM ifoodmovimento"), "A");

  // A first run copied everything (the header held at "P") and deleted the archived payments, then failed.
  ASSERT_TRUE(Archive());
  const std::string cols(archiveHeaderColumns());
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimento (" + cols + ") SELECT " + cols + " FROM ifoodmovimentoam"));
  ASSERT_TRUE(db().Exec("UPDATE ifoodmovimento SET STATUS = 'P'"));
  ASSERT_TRUE(db().Exec("INSERT INTO ifooddetmovimento SELECT * FROM ifooddetmovimentoam"));
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodpagamentos SELECT * FROM ifoodpagamentosam"));
  ASSERT_TRUE(db().Exec("DELETE FROM ifoodpagamentosam"));
  ASSERT_TRUE(Unarchive()) << Unarchive().error().message();
  EXPECT_EQ(Counts(), (std::vector<std::string>{"1", "2", "1", "0", "0", "0"}));

  auto gone = Unarchive();
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().message().find("501"), std::string::npos);
}

// The approval is the move's last statement: a run that fails before it leaves the order held at
// "P" (invisible to the ERP) and a retry finishes it; once the ERP has taken the order, a further
// retry touches nothing and says the order is live.
TEST_F(ArchiveOrderTest, RetryNeverReleasesAnOrderTheERPTook) {
  ASSERT_TRUE(Archive());
  ASSERT_TRUE(db().Exec("CREATE TRIGGER fail_approval BEFORE UPDATE ON ifoodmovimento FOR EACH ROW "
                        "BEGIN IF NEW.STATUS = 'A' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'falha injetada'; "
                        "END IF; END"));
  auto r = Unarchive();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("approve unarchived: ")) << r.error().message();
  EXPECT_EQ(Counts(), (std::vector<std::string>{"1", "2", "1", "0", "0", "0"}));
  EXPECT_EQ(Scalar("SELECT STATUS FROM ifoodmovimento"), "P");

  ASSERT_TRUE(db().Exec("DROP TRIGGER fail_approval"));
  ASSERT_TRUE(Unarchive()) << Unarchive().error().message();
  EXPECT_EQ(Scalar("SELECT CONCAT(STATUS, NUMTENTATIVAS, SERVIDOR) FROM ifoodmovimento"), "A0CAIXA1");

  // The ERP takes it; the operator retries what looked like a failure.
  ASSERT_TRUE(db().Exec("UPDATE ifoodmovimento SET STATUS = 'I'"));
  ASSERT_TRUE(db().Exec("INSERT INTO movimento (CODPEDIDOIFOOD, STATUS) VALUES ('p1', 'A')"));
  r = Unarchive();
  ASSERT_FALSE(r);
  EXPECT_TRUE(core::Is(r.error(), ports::ErrOrderAlreadyLive)) << r.error().message();
  EXPECT_EQ(Scalar("SELECT STATUS FROM ifoodmovimento"), "I");

  // A live order past "A" beside a leftover archived copy (an older, interrupted move): both stay.
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimentoam (COD, CODPEDIDO, PLATAFORMA, STATUS) VALUES (501, 'p1', 'IF', 'F')"));
  r = Unarchive();
  ASSERT_FALSE(r);
  EXPECT_TRUE(core::Is(r.error(), ports::ErrOrderAlreadyLive)) << r.error().message();
  EXPECT_EQ(Counts(), (std::vector<std::string>{"1", "2", "1", "1", "0", "0"}));
  EXPECT_EQ(Scalar("SELECT STATUS FROM ifoodmovimento"), "I");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM movimento WHERE CODPEDIDOIFOOD = 'p1'"), "1");
}

// With every pooled connection taken by the move itself, the assembly-column probes must not wait
// for another one.
TEST_F(ArchiveOrderTest, MovesWithAPoolOfOneConnection) {
  auto params = ParseDSN(db().dsn());
  ASSERT_TRUE(params);
  auto one = Pool::Open(*params, PoolLimits{.max_open = 1, .max_idle = 1});
  ASSERT_TRUE(one) << one.error().message();
  CodMontagemProbe fresh(
      [pool = *one](const core::Context& c) { return columnExistsErr(c, *pool, "ifooddetmovimento", "CODMONTAGEM"); });
  auto [ctx, cancel] = core::WithTimeout(ctx_, std::chrono::seconds(20));
  const auto start = std::chrono::steady_clock::now();
  auto r = ArchiveOrder(ctx, **one, fresh, "p1", "IF", "", 501);
  ASSERT_TRUE(r) << r.error().message();
  CodMontagemProbe fresh_again(
      [pool = *one](const core::Context& c) { return columnExistsErr(c, *pool, "ifooddetmovimento", "CODMONTAGEM"); });
  r = UnarchiveAndApproveOrder(ctx, **one, fresh_again, "CAIXA1", 501);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Query("SELECT NOME, CODMONTAGEM FROM ifooddetmovimento ORDER BY CODITEM"),
            (std::vector<SqlRow>{{"X-Burger", "7"}, {"Bacon", std::nullopt}}));
  cancel();
  (*one)->Close();
}

TEST_F(ArchiveOrderTest, AssemblyCodesStayBehindWithoutArchiveColumn) {
  ASSERT_TRUE(db().Exec("ALTER TABLE ifooddetmovimentoam DROP COLUMN CODMONTAGEM"));
  const DetCopy det = archiveDetCopy(ctx_, *pool_, *probe_);
  EXPECT_EQ(det.insert_list, std::string(archiveLineColumns()));
  EXPECT_NE(det.select_list.find("CONVERT(NOME USING latin1)"), std::string::npos);
  ASSERT_TRUE(Archive());
  EXPECT_EQ(Count("ifooddetmovimentoam"), "2");
}

}  // namespace
}  // namespace quintaro::mysql
