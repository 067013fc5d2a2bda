// The provider against the fake Anota AI gateway: which refusals count as a step already taken.
#include "platform/anotaai/provider.hpp"

#include <gtest/gtest.h>

#include "platform/anotaai/worker_test_util.hpp"
#include "platform/kit/action_error.hpp"
#include "ports/errors.hpp"
#include "support/fake_aa_peer.hpp"
#include "support/temp_dir.hpp"

namespace quintaro::anotaai {
namespace {

using testsupport::Answer;
using testsupport::FakeAAPeer;

// Each test gets its own peer, cache directory and provider, so scripted answers and stored orders
// do not carry over between tests.
class AAProviderTest : public ::testing::Test {
 protected:
  // Reset on both sides, so that a test neither starts with OAuth sources from an earlier one nor
  // leaves its own behind.
  void SetUp() override { resetOAuthSources(); }
  void TearDown() override { resetOAuthSources(); }

  core::Context ctx_ = core::Context::Background();
  testsupport::TempDir cache_;
  FakeAAPeer peer_;
  // Declared last because it is built from peer_ and cache_; members are constructed in order of
  // declaration and destroyed in reverse, so both outlive the provider.
  Provider p_{testutil::NewTestClient(testutil::ReadyConfig(peer_, cache_.Str()))};
};

TEST_F(AAProviderTest, RefusalsByActionAndCheckCode) {
  // Advanced is a failure too, but one that carries ErrOrderAlreadyAdvanced; Refusal is a failure
  // without it.
  enum class Want { Ok, Advanced, Refusal };
  struct Case {
    const char* name;
    std::function<core::Result<void>(Provider&, const core::Context&, std::string_view)> op;
    std::string action;
    int status;  // 0: not scripted (accepted)
    int check;
    Want want;
  };
  auto confirm = [](Provider& p, const core::Context& c, std::string_view o) { return p.ConfirmOrder(c, o); };
  auto dispatch = [](Provider& p, const core::Context& c, std::string_view o) { return p.DispatchOrder(c, o); };
  auto ready = [](Provider& p, const core::Context& c, std::string_view o) { return p.ReadyForPickup(c, o); };
  auto conclude = [](Provider& p, const core::Context& c, std::string_view o) { return p.ConcludeOrder(c, o); };
  // For accept and ready the check code decides: the same 409 is Advanced with check 2 and a
  // Refusal with check 0. For finalize only the status counts, so 404 is Advanced even though the
  // order's check is 0.
  const Case cases[] = {
      {"confirm accepted", confirm, "accept", 0, 0, Want::Ok},
      {"confirm 409, past acceptance", confirm, "accept", 409, 2, Want::Advanced},
      {"confirm 409, still new", confirm, "accept", 409, 0, Want::Refusal},
      {"ready 409, only accepted", ready, "ready", 409, 1, Want::Refusal},
      {"dispatch 409, past ready", dispatch, "ready", 409, 3, Want::Advanced},
      {"conclude accepted", conclude, "finalize", 0, 2, Want::Ok},
      {"conclude 404", conclude, "finalize", 404, 0, Want::Advanced},
      {"conclude 410", conclude, "finalize", 410, 0, Want::Advanced},
      {"conclude 401 (not taken)", conclude, "finalize", 401, 0, Want::Refusal},
      {"conclude 429", conclude, "finalize", 429, 0, Want::Refusal},
      {"conclude 503", conclude, "finalize", 503, 0, Want::Refusal},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh id per case, o0, o1 and so on, keeps one case's check code away from the next.
    const std::string order = "o" + std::to_string(n++);
    peer_.PutOrder(order, c.check);
    if (c.status) {
      // A 5xx is tried again by the transport; nothing scripted is left for the next case.
      const std::size_t sent = c.status >= 500 ? 3 : 1;
      peer_.orderActions().Script(c.action, std::vector<Answer>(sent, Answer::Json(c.status, R"({"message":"recusado"})")));
    }
    auto r = c.op(p_, ctx_, order);
    switch (c.want) {
      case Want::Ok:
        EXPECT_TRUE(r) << r.error().message();
        break;
      case Want::Advanced:
        // Has to stop the test here, since reading error() from a success is undefined.
        ASSERT_FALSE(r);
        EXPECT_TRUE(core::Is(r.error(), ports::ErrOrderAlreadyAdvanced)) << r.error().message();
        break;
      case Want::Refusal:
        ASSERT_FALSE(r);
        EXPECT_FALSE(core::Is(r.error(), ports::ErrOrderAlreadyAdvanced)) << r.error().message();
        // A 401 may come back as another kind of error, so only the other statuses must be action
        // refusals.
        EXPECT_TRUE(kit::AsActionError(r.error()) || c.status == 401) << r.error().message();
        break;
    }
  }
}

TEST_F(AAProviderTest, ListPendingSkipsBlankIds) {
  // The entry with check 1 is listed as well: only the empty id is left out, whatever the check
  // codes are.
  peer_.SetList(testutil::List({{"a", "0"}, {"", "0"}, {"b", "1"}}));
  auto items = p_.ListPending(ctx_);
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].ExternalID, "a");
  EXPECT_EQ((*items)[1].ExternalID, "b");
  EXPECT_EQ(p_.Code(), domain::PlatformCode("AA"));
  EXPECT_TRUE(p_.Acknowledge(ctx_, "e", "a"));
}

TEST_F(AAProviderTest, UnconfiguredClientSendsNothing) {
  auto cfg = testutil::ReadyConfig(peer_, cache_.Str());
  cfg.Token = "a.b.c";  // no page id
  Provider p(testutil::NewTestClient(cfg));
  // Fetching and listing return other result types, so their lambdas keep only the error and let
  // all six operations share one loop.
  const std::vector<std::function<core::Result<void>()>> ops = {
      [&] { return p.ConfirmOrder(ctx_, "o"); },
      [&] { return p.DispatchOrder(ctx_, "o"); },
      [&] { return p.ReadyForPickup(ctx_, "o"); },
      [&] { return p.ConcludeOrder(ctx_, "o"); },
      [&]() -> core::Result<void> {
        if (auto r = p.FetchOrder(ctx_, "o"); !r) return std::unexpected(r.error());
        return {};
      },
      [&]() -> core::Result<void> {
        if (auto r = p.ListPending(ctx_); !r) return std::unexpected(r.error());
        return {};
      },
  };
  for (const auto& op : ops) {
    auto r = op();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "aa: cliente não configurado");
  }
  // The message alone would not prove it: the peer must have seen neither an API call nor a token
  // request.
  EXPECT_TRUE(peer_.APIRequests().empty());
  EXPECT_EQ(peer_.TokenRequests(), 0);
}

}  // namespace
}  // namespace quintaro::anotaai
