#include "adapters/mysql/audit_repo.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "adapters/mysql/account_test_db_util.hpp"
#include "adapters/mysql/log_recorder_test_util.hpp"
#include "adapters/mysql/retention_purge.hpp"

namespace quintaro::mysql {
namespace {

using namespace std::chrono_literals;
using testsupport::SqlRow;

// A database that does not answer: every statement hangs until its context ends, or, with
// `ignore_ctx`, until released.
class StalledDB final : public Executor {
 public:
  explicit StalledDB(bool ignore_ctx = false) : ignore_ctx_(ignore_ctx) {}
  core::Result<ExecResult> ExecArgs(const core::Context& ctx, std::string_view, const Args&) override {
    ++calls;
    if (ignore_ctx_) {
      // Bounded, so a test that fails before releasing it still ends.
      for (int i = 0; i < 6000 && !released; ++i) std::this_thread::sleep_for(5ms);
      return core::Fail("connection refused");
    }
    ctx.Wait();
    return std::unexpected(*ctx.Err());
  }
  core::Result<Rows> QueryArgs(const core::Context&, std::string_view, const Args&) override {
    return core::Fail("not used");
  }
  std::atomic<int> calls{0};
  std::atomic<bool> released{false};

 private:
  bool ignore_ctx_;
};

ports::AuditEntry entry(int i) {
  ports::AuditEntry e;
  e.CodPedido = "p" + std::to_string(i);
  e.Acao = "confirm";
  e.Direcao = std::string(ports::kAuditRequest);
  return e;
}

TEST(AuditRepo, StoppedDatabaseDropsOverflowAndShutdownIsBounded) {
  testutil::LogRecorder rec;
  auto db = std::make_shared<StalledDB>();
  auto audit = NewAuditRepo(db, {.capacity = 256, .insert_timeout = 10s, .close_timeout = 300ms});
  audit->Log(core::Context::Background(), entry(0));
  // The drain task holds it in a stalled insert.
  for (int i = 0; i < 5000 && db->calls == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(db->calls, 1) << "the drain task never reached the database";

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) audit->Log(core::Context::Background(), entry(i));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // nobody waited
  const auto full = rec.WithMsg("fila de auditoria cheia, entrada descartada");
  ASSERT_EQ(full.size(), 300u - 256u);
  EXPECT_EQ(full.front().Attr("code"), "AUDIT_QUEUE_FULL");
  EXPECT_EQ(full.front().Attr("action"), "confirm");
  EXPECT_EQ(full.back().Attr("order_id"), "p299");

  const auto close_start = std::chrono::steady_clock::now();
  audit->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - close_start, 3s);
  const auto timeout = rec.WithMsg("auditoria encerrada sem gravar todas as entradas");
  ASSERT_EQ(timeout.size(), 1u);
  EXPECT_EQ(timeout[0].Attr("dropped"), "256");
  EXPECT_EQ(timeout[0].Attr("code"), "AUDIT_DRAIN_TIMEOUT");

  // Late entries neither block nor crash.
  audit->Log(core::Context::Background(), entry(1));
  audit->Close();
  EXPECT_EQ(rec.WithMsg("auditoria encerrada, entrada descartada").size(), 1u);
  EXPECT_EQ(db->calls, 1);
}

TEST(AuditRepo, CloseLeavesBehindAnInsertThatIgnoresCancellation) {
  auto db = std::make_shared<StalledDB>(true);
  {
    auto audit = NewAuditRepo(db, {.capacity = 4, .insert_timeout = 50ms, .close_timeout = 100ms});
    audit->Log(core::Context::Background(), entry(1));
    for (int i = 0; i < 5000 && db->calls == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(db->calls, 1) << "the drain task never reached the database";
    const auto start = std::chrono::steady_clock::now();
    audit->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  db->released = true;
  std::this_thread::sleep_for(50ms);
}

class AuditRepoDBTest : public testutil::StoreDBTest {};

TEST_F(AuditRepoDBTest, StoresEntriesAndDrainsOnClose) {
  auto audit = NewAuditRepo(pool_);
  ports::AuditEntry full;
  full.CodPedido = "p1";
  full.Plataforma = "IF";
  full.Acao = "confirm";
  full.Direcao = "RES";
  full.Info = "  Pedido confirmado às 10h  ";
  full.StatusCode = 202;
  full.StatusDe = "P";
  full.StatusPara = "A";
  full.DuracaoMS = 35;
  full.RequestID = "own-id";
  const auto req = core::WithValue(core::Context::Background(), std::string(core::kRequestIDKey), "req-9");
  audit->Log(req, full);

  ports::AuditEntry sparse;
  sparse.Info = "   ";
  sparse.StatusDe = " ";
  audit->Log(req, sparse);
  for (int i = 0; i < 10; ++i) audit->Log(core::Context::Background(), entry(i));
  audit->Close();

  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ifoodlogs"), "12");
  EXPECT_EQ(Query("SELECT CODPEDIDO, HEX(INFO), STATUSCODE, PLATAFORMA, ACAO, DIRECAO, STATUS_DE, STATUS_PARA, "
                  "DURACAO_MS, REQUEST_ID, DATAHORA IS NOT NULL FROM ifoodlogs ORDER BY COD LIMIT 2"),
            (std::vector<SqlRow>{
                {"p1", "50656469646F20636F6E6669726D61646F20E07320313068", "202", "IF", "confirm", "RES", "P", "A",
                 "35", "own-id", "1"},
                {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, " ", std::nullopt,
                 std::nullopt, "req-9", "1"}}));
  EXPECT_EQ(Query("SELECT CODPEDIDO FROM ifoodlogs ORDER BY COD DESC LIMIT 1"), (std::vector<SqlRow>{{"p9"}}));
}

TEST_F(AuditRepoDBTest, RetentionPurgesBeforeTheCutOffDay) {
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifoodlogs (DATAHORA, CODPEDIDO) VALUES "
      "(DATE_SUB(CURDATE(), INTERVAL 14 DAY) - INTERVAL 1 SECOND, 'old'), "
      "(DATE_SUB(CURDATE(), INTERVAL 14 DAY), 'edge'), (NOW(), 'new')"));
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodpedidosjson (CODPEDIDO, DATAHORA) VALUES "
                        "('old', DATE_SUB(NOW(), INTERVAL 40 DAY)), ('new', NOW())"));
  auto logs = PurgeOldAuditLogs(ctx_, *pool_, 14);
  ASSERT_TRUE(logs) << logs.error().message();
  EXPECT_EQ(*logs, 1);
  EXPECT_EQ(Query("SELECT CODPEDIDO FROM ifoodlogs ORDER BY COD"), (std::vector<SqlRow>{{"edge"}, {"new"}}));
  auto docs = PurgeOldArchiveJSON(ctx_, *pool_, 30);
  ASSERT_TRUE(docs);
  EXPECT_EQ(*docs, 1);
  EXPECT_EQ(Scalar("SELECT CODPEDIDO FROM ifoodpedidosjson"), "new");
  EXPECT_TRUE(SqlLog().empty());

  ASSERT_TRUE(db().Exec("DROP TABLE ifoodlogs"));
  auto failed = PurgeOldAuditLogs(ctx_, *pool_, 14);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("purge ifoodlogs: ")) << failed.error().message();
}

}  // namespace
}  // namespace quintaro::mysql
