/*
 * Checks the clearing and update routes through the full router with a fake database, a fake
 * updater and a recording audit. The fakes keep what they were asked to do, and each test changes
 * a fake between requests to move the same router from one outcome to the next.
 */
#include "adapters/httpapi/maintenance_routes.hpp"

#include <gtest/gtest.h>

#include "adapters/httpapi/api_test_util.hpp"
#include "adapters/httpapi/new_router.hpp"
#include "adapters/httpapi/routes_test_util.hpp"
#include "core/json.hpp"
#include "support/recording_audit.hpp"

namespace quintaro::httpapi {
namespace {

using testing::BodyJSON;
using testing::Call;

// Records each statement and can fail one of them.
class FakeDB final : public Database {
 public:
  std::vector<std::string> statements;
  std::string fail_on;  // a statement that fails
  core::Result<void> PingContext(const core::Context&) override { return {}; }
  core::Result<void> ExecContext(const core::Context&, std::string_view sql) override {
    // Recorded before the failure test, so the failing statement is counted too.
    statements.emplace_back(sql);
    // Compares the full statement text, so fail_on has to be written exactly as the route builds
    // it.
    if (sql == fail_on) return core::Fail("Table 'erp.ifoodmovimentoam' doesn't exist");
    return {};
  }
};

// Refuses to install until available is set, and counts only the installs it accepted.
class FakeUpdater final : public UpdateControl {
 public:
  bool available = false;
  int installs = 0;
  // The ordered type keeps status ahead of current, which the raw text comparison in the test
  // relies on.
  core::OrderedJson Snapshot() const override { return core::OrderedJson{{"status", "idle"}, {"current", "1"}}; }
  core::Result<void> Install() override {
    if (!available) return core::Fail("nenhuma atualização disponível");
    ++installs;
    return {};
  }
};

TEST(MaintenanceRoutes, ClearEmptiesTheSixTablesInOrderAndAuditsOnlyAfterAll) {
  auto db = std::make_shared<FakeDB>();
  auto audit = std::make_shared<testsupport::RecordingAudit>();
  Deps d;
  d.Cfg.APIStaticKey = std::string(testing::kTestKey);
  d.DB = db;
  d.Audit = audit;
  Handler h = NewRouter(d);

  auto ok = testing::CallV1(h, "DELETE", "/v1/admin/clear-platforms");
  EXPECT_EQ(ok.Status(), 200);
  EXPECT_EQ(ok.Body(), "{\"detail\":\"Tabelas limpas\",\"status\":\"ok\"}\n");
  // The comparison is by position, so a change to the order of kPlatformTables must be made here
  // as well.
  EXPECT_EQ(db->statements, (std::vector<std::string>{
                                "DELETE FROM ifoodpagamentosam", "DELETE FROM ifooddetmovimentoam",
                                "DELETE FROM ifoodmovimentoam", "DELETE FROM ifoodpagamentos",
                                "DELETE FROM ifooddetmovimento", "DELETE FROM ifoodmovimento"}));
  ASSERT_EQ(audit->Entries().size(), 1u);
  auto e = audit->Entries()[0];
  EXPECT_EQ(e.Plataforma, "QZ");
  EXPECT_EQ(e.Acao, "admin_clear");
  EXPECT_EQ(e.Direcao, "INT");
  EXPECT_EQ(e.Info, "all platform tables cleared");
  EXPECT_EQ(e.CodPedido, "");
  // The entry describes an internal act without an HTTP exchange, so it carries no status code.
  EXPECT_FALSE(e.StatusCode);

  // Drops the six statements of the first run, so the count below covers the second run alone.
  db->statements.clear();
  db->fail_on = "DELETE FROM ifoodmovimentoam";
  testing::LogCapture logs;
  auto bad = testing::CallV1(h, "DELETE", "/v1/admin/clear-platforms");
  EXPECT_EQ(bad.Status(), 500);
  EXPECT_EQ(core::Json::parse(bad.Body())["error"],
            "falha ao limpar ifoodmovimentoam: Table 'erp.ifoodmovimentoam' doesn't exist");
  // Two deletions succeed, the third fails and is recorded, and the remaining three are not tried:
  // 3 in all.
  EXPECT_EQ(db->statements.size(), 3u);
  // Still the entry of the successful run; the broken one must not add another.
  EXPECT_EQ(audit->Entries().size(), 1u);
  auto line = logs.log.FindJson("code", "ADMIN_CLEAR_FAIL");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["table"], "ifoodmovimentoam");
  EXPECT_EQ((*line)["op"], "admin_clear");
}

TEST(MaintenanceRoutes, UpdateStatusAndInstall) {
  auto up = std::make_shared<FakeUpdater>();
  Deps d;
  d.Cfg.APIStaticKey = std::string(testing::kTestKey);
  d.Updater = up;
  Handler h = NewRouter(d);
  EXPECT_EQ(testing::CallV1(h, "GET", "/v1/update/status").Body(), "{\"status\":\"idle\",\"current\":\"1\"}\n");

  auto none = testing::CallV1(h, "POST", "/v1/update/install");
  EXPECT_EQ(none.Status(), 400);
  EXPECT_EQ(none.Body(), "{\"error\":\"nenhuma atualização disponível\"}\n");
  // The router shares this object, so the next request sees the change.
  up->available = true;
  auto started = testing::CallV1(h, "POST", "/v1/update/install");
  EXPECT_EQ(started.Status(), 202);
  EXPECT_EQ(started.Body(), "{\"status\":\"accepted\"}\n");
  EXPECT_EQ(up->installs, 1);
}

}  // namespace
}  // namespace quintaro::httpapi
