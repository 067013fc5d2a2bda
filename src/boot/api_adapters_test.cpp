#include "boot/api_adapters.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "adapters/httpapi/routes_test_util.hpp"
#include "app/orchestrator.hpp"

namespace quintaro::boot {
namespace {

using httpapi::testing::BodyJSON;
using httpapi::testing::CallV1;

// The order routes with the real orchestrator over the same database.
class OrderActionsWithOrchestrator : public httpapi::testing::RoutesDBTest {
 protected:
  void SetUp() override {
    RoutesDBTest::SetUp();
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
  EXPECT_EQ(scalar(fmt::format("SELECT CONCAT(STATUS, NUMTENTATIVAS) FROM ifoodmovimento WHERE COD={}", live)), "A0");
  auto missing = CallV1(h, "POST", "/v1/erp/import/999999");
  EXPECT_EQ(missing.Status(), 400);
  EXPECT_EQ(BodyJSON(missing)["error"], "pedido COD=999999 não encontrado");

  EXPECT_EQ(CallV1(h, "POST", "/v1/erp/import-archived/7001").Status(), 202);
  EXPECT_EQ(scalar("SELECT STATUS FROM ifoodmovimento WHERE CODPEDIDO='unsold'"), "A");
  auto sold = CallV1(h, "POST", "/v1/erp/import-archived/7002");
  EXPECT_EQ(sold.Status(), 400);
  EXPECT_EQ(BodyJSON(sold)["error"], "pedido COD=7002 já está no Tavelo");

  auto cancel = CallV1(h, "POST", fmt::format("/v1/orders/{}/cancel", live));
  EXPECT_EQ(cancel.Status(), 200);
  EXPECT_EQ(scalar(fmt::format("SELECT STATUS FROM ifoodmovimento WHERE COD={}", live)), "R");
}

}  // namespace
}  // namespace quintaro::boot
