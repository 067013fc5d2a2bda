// An iFood order through the whole backend, started in-process against the fake iFood peer and the
// test MariaDB, while iFood keeps delivering its events. (An order's road on every platform, iFood
// included, is marketplaces_flow_test.cpp.)
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "boot/run.hpp"
#include "boot/flow_test_util.hpp"
#include "boot/run_test_util.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "support/fake_ifood_peer.hpp"
#include "support/ifood_orders.hpp"
#include "support/test_db.hpp"
#include "support/ws_test_client.hpp"

namespace quintaro::boot {
namespace {

using namespace std::chrono_literals;
using testing::RunEnv;
using testsupport::Fault;

using Backend = testing::FlowBackend;
using testing::Await;
using testing::ConnectUI;

// The ERP fixture with one linked iFood account, automatic acceptance on, and the environment the
// backend reads pointed at the fake peer and short loop intervals.
void prepare(testsupport::TestDatabase& db, testsupport::FakeIFoodPeer& peer, RunEnv& env) {
  ASSERT_TRUE(db.ExecFile(testsupport::FixturePath("erp_schema.sql")));
  ASSERT_TRUE(db.ExecFile(testsupport::FixturePath("erp_variant_started.sql")));
  // The store link done earlier: an authorisation code waiting for its exchange.
  ASSERT_TRUE(db.Exec("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, AUTORIZATIONCODE, ATIVO) "
                      "VALUES ('IF', 'default', 'm-1', 'code-1', 'S')"));
  std::ofstream(env.dir / "Setup.ini") << "[App]\nAceitarAutomatico=SIM\n";
  ::setenv("QUINTARO_DATABASE_DSN", db.dsn().c_str(), 1);
  ::setenv("QUINTARO_JSON_ARCHIVE_DIR", (env.dir / "archive").c_str(), 1);
  ::setenv("QUINTARO_IFOOD_BASE_URL", peer.URL().c_str(), 1);
  ::setenv("QUINTARO_IFOOD_CLIENT_ID", "cid", 1);
  ::setenv("QUINTARO_IFOOD_CLIENT_SECRET", "secret", 1);
  ::setenv("QUINTARO_IFOOD_MERCHANT_ID", "m-1", 1);
  ::setenv("QUINTARO_IFOOD_POLL_SECONDS", "5", 1);
  ::setenv("QUINTARO_CONFIRMATION_INTERVAL", "3", 1);
  ::setenv("QUINTARO_LIFECYCLE_INTERVAL", "5", 1);
}

// Takes back what prepare() set.
struct FlowVars {
  ~FlowVars() {
    for (const char* k : {"QUINTARO_JSON_ARCHIVE_DIR", "QUINTARO_IFOOD_BASE_URL", "QUINTARO_IFOOD_CLIENT_ID",
                          "QUINTARO_IFOOD_CLIENT_SECRET", "QUINTARO_IFOOD_MERCHANT_ID", "QUINTARO_IFOOD_POLL_SECONDS",
                          "QUINTARO_CONFIRMATION_INTERVAL", "QUINTARO_LIFECYCLE_INTERVAL"}) {
      ::unsetenv(k);
    }
  }
};

// Every acknowledgement fails while the order is sold, concluded and archived, so iFood keeps
// delivering its arrival; afterwards ten more arrivals and conclusions come. The order still
// exists once (live and archive together), sold once, announced once and accepted once.
TEST(IFoodFlow, RedeliveredEventsNeverBringAnArchivedOrderBack) {
  QUINTARO_REQUIRE_TEST_DB(db);
  testsupport::FakeIFoodPeer peer;
  RunEnv env;
  FlowVars vars;
  ASSERT_NO_FATAL_FAILURE(prepare(*db, peer, env));
  peer.faults().Set("ack", Fault::Status(500));

  Backend backend;
  std::unique_ptr<testsupport::WsTestClient> ws = ConnectUI(env);
  ASSERT_TRUE(ws) << "the interface channel never opened";

  testsupport::IFoodOrderGenerator gen({.seed = 22});
  const auto o = gen.Next();
  auto doc = core::Json::parse(o.json);
  doc["createdAt"] = core::FormatRFC3339(core::RealClock().Now());
  peer.AddOrder(o.id, doc.dump());
  const std::string where = " WHERE CODPEDIDO = '" + o.id + "'";
  ASSERT_EQ(Await(*db, "SELECT STATUS FROM ifoodmovimento" + where, "A", 30s), "A");

  // The ERP sells it and works it to the end; the life-cycle loop archives it.
  ASSERT_TRUE(db->Exec("INSERT INTO movimento (COD, CODPEDIDOIFOOD, STATUS, STATUSIFOOD, ABERTO, TIPOATENDIMENTO) "
                       "VALUES (902, '" + o.id + "', 'A', 'I', 'S', 'E')"));
  ASSERT_TRUE(db->Exec("UPDATE ifoodmovimento SET STATUS = 'I'" + where));
  ASSERT_EQ(Await(*db, "SELECT STATUS FROM ifoodmovimento" + where, "C", 20s), "C");
  peer.PushEvent(o.id, "CONCLUDED");
  ASSERT_TRUE(db->Exec("UPDATE movimento SET STATUS = 'F', STATUSIFOOD = 'F', ABERTO = 'N' WHERE COD = 902"));
  ASSERT_EQ(Await(*db, "SELECT COUNT(*) FROM ifoodmovimentoam" + where, "1", 30s), "1");
  ASSERT_EQ(Await(*db, "SELECT COUNT(*) FROM ifoodmovimento" + where, "0", 10s), "0");
  // One more poll with the arrival and the conclusion still unacknowledged.
  const std::size_t polls = peer.events().Polls();
  for (auto end = std::chrono::steady_clock::now() + 15s;
       peer.events().Polls() < polls + 2 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(peer.events().Polls(), polls + 2);

  peer.faults().ClearAll();
  for (int i = 0; i < 10; ++i) {
    peer.PushEvent(o.id, "PLACED");
    peer.PushEvent(o.id, "CONCLUDED");
  }
  for (auto end = std::chrono::steady_clock::now() + 20s;
       peer.events().Pending() > 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(peer.events().Pending(), 0u);

  EXPECT_EQ(db->Scalar("SELECT (SELECT COUNT(*) FROM ifoodmovimento" + where + ") + (SELECT COUNT(*) FROM ifoodmovimentoam" +
                       where + ")"),
            "1");
  EXPECT_EQ(db->Scalar("SELECT COUNT(*) FROM movimento WHERE CODPEDIDOIFOOD = '" + o.id + "'"), "1");
  EXPECT_NE(db->Scalar("SELECT COUNT(*) FROM ifoodlogs" + where + " AND ACAO = 'event_duplicate'"), "0");
  EXPECT_EQ(db->Scalar("SELECT COUNT(*) FROM ifoodlogs" + where + " AND ACAO = 'auto_import' AND DIRECAO = 'INT'"), "1");
  EXPECT_EQ(db->Scalar("SELECT COUNT(*) FROM ifoodlogs" + where + " AND ACAO = 'order_saved' AND DIRECAO = 'INT'"), "1");
  int announced = 0;
  for (const auto& m : ws->ReadFor(1s)) {
    auto j = core::Json::parse(m, nullptr, false);
    announced += j.value("type", "") == "new_order" && j.value("order_id", "") == o.id;
  }
  EXPECT_EQ(announced, 1);
  EXPECT_TRUE(backend.Stop());
}

}  // namespace
}  // namespace quintaro::boot
