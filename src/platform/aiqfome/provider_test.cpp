// The provider against the fake aiqfome peer: which refusals count as an order already past the
// step, and that nothing is sent without a usable client.
#include "platform/aiqfome/provider.hpp"

#include <gtest/gtest.h>

#include "platform/aiqfome/worker_test_util.hpp"
#include "ports/errors.hpp"
#include "support/captured_log_writer.hpp"
#include "support/fake_aiqfome_peer.hpp"

namespace quintaro::aiqfome {
namespace {

using testsupport::Answer;
using testsupport::FakeAiqFomePeer;

// The member order matters: the peer has to exist before p, which is built from its URL, and it is
// destroyed after p.
struct Rig {
  FakeAiqFomePeer peer;
  core::Context ctx = core::Context::Background();
  Provider p{testutil::NewTestClient(testutil::ReadyConfig(peer.URL()))};
};

TEST(AFProvider, RefusalsByStatus) {
  testsupport::LogCapture cap;
  Rig rig;
  for (int st = 200; st <= 599; ++st) {
    // Leaves 200-204 as the successes and 400-599 as the refusals; 205-399 are not tried.
    if (st > 204 && st < 400) continue;
    SCOPED_TRACE(st);
    // The transport sends 429 and 502-504 three times.
    const bool retried = st == 429 || (st >= 502 && st <= 504);
    // One scripted answer for each send, so a retried status such as 503 needs three. With a
    // single one, the later tries would not get the status under test.
    rig.peer.ScriptAction("delivered", std::vector<Answer>(retried ? 3 : 1, Answer::Json(st, R"({"message":"x"})")));
    auto r = rig.p.ConcludeOrder(rig.ctx, "77");
    if (st < 300) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r);
    // States the rule again on its own instead of calling markRejectionIsTerminal: 404 and 422
    // count as advanced, while 401 and 503 do not.
    const bool advanced = st < 500 && st != 401 && st != 408 && st != 429;
    EXPECT_EQ(core::Is(r.error(), ports::ErrOrderAlreadyAdvanced), advanced) << r.error().message();
    // A refusal that is not terminal must keep its status on the way through, so that callers can
    // still read it from the error.
    if (!advanced) {
      auto a = AsActionError(r.error());
      ASSERT_TRUE(a) << r.error().message();
      EXPECT_EQ(a->Status, st);
    }
  }
  EXPECT_TRUE(cap.log.Contains("ação não aplicável (4xx) — tratando como avançada"));
  EXPECT_TRUE(rig.peer.Complaints().empty());
}

TEST(AFProvider, ActionsMapOntoTheThreeMarks) {
  Rig rig;
  ASSERT_TRUE(rig.p.ConfirmOrder(rig.ctx, "1"));
  ASSERT_TRUE(rig.p.DispatchOrder(rig.ctx, "1"));
  // Scripts a refusal for the second "ready" mark. Dispatching has sent the first one, so this is
  // the order that is past the step already.
  rig.peer.ScriptAction("ready", {Answer::Json(422, R"({"message":"já pronto"})")});
  auto again = rig.p.ReadyForPickup(rig.ctx, "1");
  ASSERT_FALSE(again);
  EXPECT_TRUE(core::Is(again.error(), ports::ErrOrderAlreadyAdvanced));
  ASSERT_TRUE(rig.p.ConcludeOrder(rig.ctx, "1"));
  std::vector<std::string> actions;
  for (const auto& a : rig.peer.Actions()) actions.push_back(a.action);
  // The refused mark was sent as well, which is why "ready" appears twice.
  EXPECT_EQ(actions, (std::vector<std::string>{"read", "ready", "ready", "delivered"}));

  // Counted after the actions, so that a difference could come only from Acknowledge.
  const auto before = rig.peer.http().RequestCount();
  EXPECT_TRUE(rig.p.Acknowledge(rig.ctx, "e1", "1"));
  EXPECT_EQ(rig.peer.http().RequestCount(), before);
  EXPECT_EQ(rig.p.Code(), "AF");
}

TEST(AFProvider, ListPendingReadsPageOneOnly) {
  Rig rig;
  // Page 1 holds the id 11, an id that is an empty JSON string, and the string id "ab"; page 2
  // holds 12. The empty id is dropped and page 2 is not requested, which leaves two items from one
  // request.
  rig.peer.SetUnreadPages({{{"11"}, {"\"\""}, {"\"ab\""}}, {{"12"}}});
  auto items = rig.p.ListPending(rig.ctx);
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].ExternalID, "11");
  EXPECT_EQ((*items)[1].ExternalID, "ab");
  EXPECT_EQ((*items)[0].ShortCode, "");
  EXPECT_EQ(rig.peer.http().Requests("GET", "/orders").size(), 1u);
  rig.peer.documents().Put("11", R"({"data":{"id":11}})");
  auto doc = rig.p.FetchOrder(rig.ctx, "11");
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, R"({"data":{"id":11}})");
}

TEST(AFProvider, WithoutAUsableClientNothingIsSent) {
  FakeAiqFomePeer peer;
  auto cfg = testutil::ReadyConfig(peer.URL());
  cfg.Password = "";
  const auto ctx = core::Context::Background();
  // One provider holds a client and the other a null pointer. Both must give the same message, so
  // callers need not tell the two cases apart.
  for (Provider p : {Provider(testutil::NewTestClient(cfg)), Provider(nullptr)}) {
    const std::vector<core::Result<void>> results = {p.ConfirmOrder(ctx, "1"), p.DispatchOrder(ctx, "1"),
                                                     p.ReadyForPickup(ctx, "1"), p.ConcludeOrder(ctx, "1")};
    for (const auto& r : results) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "af: cliente não configurado");
    }
    EXPECT_FALSE(p.ListPending(ctx));
    EXPECT_FALSE(p.FetchOrder(ctx, "1"));
  }
  // Checked once after both providers, so it covers the reads as well as the four actions.
  EXPECT_EQ(peer.http().RequestCount(), 0u);
}

}  // namespace
}  // namespace quintaro::aiqfome
