/*
 * Sends HTTP calls to the order action and one-pass ingest routes, then reads the test database
 * back to see what each call changed. The fixture puts an orchestrator built on the shared
 * repository into `deps_`; a test that needs another dependency sets it there before it calls
 * `router()`. The one-pass test also starts Open Delivery runtimes against a fake peer, and shuts
 * each of them down itself.
 */
#include "boot/api_adapters.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "adapters/httpapi/routes_test_util.hpp"
#include "app/orchestrator.hpp"
#include "core/clock.hpp"
#include "core/time.hpp"
#include "platform/odruntime/manager.hpp"
#include "platform/opendelivery/fixtures_test_util.hpp"
#include "support/fake_od_peer.hpp"

namespace quintaro::boot {
namespace {

using httpapi::testing::BodyJSON;
using httpapi::testing::CallV1;

// The order routes with the real orchestrator over the same database.
class OrderActionsWithOrchestrator : public httpapi::testing::RoutesDBTest {
 protected:
  void SetUp() override {
    RoutesDBTest::SetUp();
    // A skip in the base set-up returns only from that function, so it is tested here again before
    // the repository is used.
    if (IsSkipped()) return;
    deps_.Orchestrator = std::make_shared<ApiOrderActions>(app::NewOrchestrator(repo_, repo_, repo_, audit_));
  }
};

TEST_F(OrderActionsWithOrchestrator, ImportArchivedImportAndCancel) {
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, STATUS, NUMTENTATIVAS, MSGETAPA) "
                        "VALUES ('live', 'TD', 'P', 3, 'falhou')"));
  const auto live = lastCod();
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimentoam (COD, CODPEDIDO, PLATAFORMA, STATUS) VALUES "
                        "(7001, 'unsold', 'IF', 'F'), (7002, 'sold', 'IF', 'F'); "
                        "INSERT INTO movimentoam (COD, CODPEDIDOIFOOD) VALUES (1, 'sold')"));
  auto h = router();

  auto imp = CallV1(h, "POST", fmt::format("/v1/erp/import/{}", live));
  EXPECT_EQ(imp.Status(), 202);
  // The row was seeded with status P and three tries, so "A0" shows both that the status moved and
  // that the try counter went back to zero.
  EXPECT_EQ(scalar(fmt::format("SELECT CONCAT(STATUS, NUMTENTATIVAS) FROM ifoodmovimento WHERE COD={}", live)), "A0");
  auto missing = CallV1(h, "POST", "/v1/erp/import/999999");
  EXPECT_EQ(missing.Status(), 400);
  EXPECT_EQ(BodyJSON(missing)["error"], "pedido COD=999999 não encontrado");

  EXPECT_EQ(CallV1(h, "POST", "/v1/erp/import-archived/7001").Status(), 202);
  EXPECT_EQ(scalar("SELECT STATUS FROM ifoodmovimento WHERE CODPEDIDO='unsold'"), "A");
  // Order 7002 is refused because a `movimentoam` row carries its 'sold' in CODPEDIDOIFOOD; 7001
  // has no such row and therefore turns up in the live table.
  auto sold = CallV1(h, "POST", "/v1/erp/import-archived/7002");
  EXPECT_EQ(sold.Status(), 400);
  EXPECT_EQ(BodyJSON(sold)["error"], "pedido COD=7002 já está no Tavelo");

  auto cancel = CallV1(h, "POST", fmt::format("/v1/orders/{}/cancel", live));
  EXPECT_EQ(cancel.Status(), 200);
  EXPECT_EQ(scalar(fmt::format("SELECT STATUS FROM ifoodmovimento WHERE COD={}", live)), "R");
}

// The one-pass route over the Open Delivery runtime: without the runtime's order store there is
// nothing to run; with it the pass brings the platform's order in.
TEST_F(OrderActionsWithOrchestrator, VovAzuvivizOnePassNeedsTheRuntimesStore) {
  testsupport::FakeODPeer peer(opendelivery::SpecVovAzuviviz());
  config::ODPlatformConfig cfg;
  cfg.BaseURL = peer.BaseURL();
  cfg.MerchantID = "m1";
  cfg.ClientID = "cid";
  cfg.ClientSecret = "secret";
  auto runtime = [&](const core::Context& parent, odruntime::WorkerDeps deps) {
    auto rt = std::make_shared<odruntime::Manager>(
        parent, std::make_shared<platform::Registry>(),
        [cfg](const core::Context&, std::string_view, const config::ODPlatformConfig&) {
          return core::Result<std::vector<platformruntime::AccountCfg<config::ODPlatformConfig>>>({{"default", cfg}});
        },
        std::move(deps));
    // The platform is added before Bootstrap, so it is already registered when the accounts are
    // started.
    rt->AddPlatform(opendelivery::SpecVovAzuviviz(), {});
    rt->Bootstrap(core::Context::Background());
    return rt;
  };
  // Close only asks for the stop; Wait then gives the runtime five seconds to finish, and running
  // out of time fails the test.
  auto closed = [](const std::shared_ptr<odruntime::Manager>& rt) {
    rt->Close();
    EXPECT_TRUE(rt->Wait(std::chrono::seconds(5)));
  };

  auto bare = runtime(core::Context::Background(), {});
  deps_.VovAzuviviz = NewAPIOpenDelivery(bare);
  auto none = CallV1(router(), "POST", "/v1/vovazuviviz/ingest-once");
  EXPECT_EQ(none.Status(), 503);
  EXPECT_EQ(BodyJSON(none)["error"], "VovAzuviviz ingest indisponível (cliente ou MySQL)");
  closed(bare);

  auto [run, cancel] = core::WithCancel(core::Context::Background());
  odruntime::WorkerDeps deps;
  deps.Store = repo_;
  auto stored = runtime(run, deps);
  deps_.VovAzuviviz = NewAPIOpenDelivery(stored);
  auto doc = core::Json::parse(opendelivery::ReadODFixture("mcai_indoor_place"));
  // The fixture's id and date are replaced: the id has to match the one given to AddOrder and the
  // query below, and the date makes the order as recent as the run.
  doc["id"] = "mcai-1";
  doc["createdAt"] = core::FormatRFC3339(core::RealClock().Now());
  peer.AddOrder("mcai-1", doc.dump());
  auto once = CallV1(router(), "POST", "/v1/vovazuviviz/ingest-once");
  EXPECT_EQ(once.Status(), 202) << once.Body();
  EXPECT_EQ(scalar("SELECT STATUS FROM ifoodmovimento WHERE CODPEDIDO='mcai-1' AND PLATAFORMA='MCAI'"), "P");
  // The context the runtime was started with is cancelled first, then the runtime is closed and
  // awaited while `peer` is still alive.
  cancel();
  closed(stored);
}

}  // namespace
}  // namespace quintaro::boot
