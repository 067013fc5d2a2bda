// The fixtures parsed and imported through the real order store: what the parser cuts must fit the
// store's columns, and every line and payment must land.
#include <gtest/gtest.h>

#include "adapters/mysql/integration_repo_test_util.hpp"
#include "platform/opendelivery/fixtures_test_util.hpp"
#include "platform/opendelivery/parser.hpp"

namespace quintaro::opendelivery {
namespace {

class ODImportTest : public mysql::RepoTest {};

TEST_F(ODImportTest, EveryFixtureImports) {
  std::size_t lines = 0;
  std::size_t payments = 0;
  std::size_t orders = 0;
  for (const auto& [code, name] : ODFixtures()) {
    SCOPED_TRACE(name);
    const std::string raw = ReadODFixture(name);
    auto order = ParseOrder(code, raw);
    ASSERT_TRUE(order) << order.error().message();
    ASSERT_TRUE(repo_->ODInsertPlaceholder(ctx_, code, "", name, "ev-" + name));
    auto r = repo_->ODApplyReceivedOrder(ctx_, code, "", name, raw, order->Header, order->Lines, order->Payments);
    ASSERT_TRUE(r) << r.error().message();
    lines += order->Lines.size();
    payments += order->Payments.size();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifoodmovimento WHERE STATUS = 'P'"), std::to_string(++orders));
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifooddetmovimento"), std::to_string(lines));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifoodpagamentos"), std::to_string(payments));
}

}  // namespace
}  // namespace quintaro::opendelivery
