/*
 * Checks the account's provider against a scripted HTTP peer: with no client or an incomplete one
 * its operations fail, and with a linked client calls and errors pass through. Both tests release
 * the rig's client into a shared_ptr, because Provider holds its client that way, while the rig
 * keeps the peer and the context. The requests the peer recorded show what was really sent.
 */
#include "platform/ifood/provider.hpp"

#include <gtest/gtest.h>

#include "platform/ifood/client_test_util.hpp"
#include "ports/errors.hpp"

namespace quintaro::ifood {
namespace {

using testsupport::Answer;
using testutil::Rig;

TEST(IFoodProvider, NeedsAReadyClient) {
  EXPECT_EQ(Provider(nullptr).Code(), "IF");
  // An empty merchant id is enough to make the client not Ready.
  Rig rig([](IFoodConfig& c) { c.MerchantID.clear(); });
  Provider p(std::shared_ptr<Client>(rig.client.release()));
  struct Case {
    const char* name;
    std::function<bool(Provider&)> failed;
  } cases[] = {
      {"ack", [&](Provider& x) { return !x.Acknowledge(rig.ctx, "e1", "o1"); }},
      {"conclude", [&](Provider& x) { return !x.ConcludeOrder(rig.ctx, "o1"); }},
      {"confirm", [&](Provider& x) { return !x.ConfirmOrder(rig.ctx, "o1"); }},
      {"dispatch", [&](Provider& x) { return !x.DispatchOrder(rig.ctx, "o1"); }},
      {"fetch", [&](Provider& x) { return !x.FetchOrder(rig.ctx, "o1"); }},
      {"pending", [&](Provider& x) { return !x.ListPending(rig.ctx); }},
      {"ready", [&](Provider& x) { return !x.ReadyForPickup(rig.ctx, "o1"); }},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.failed(p)) << c.name;
    // The same operations must also fail, not crash, when there is no client at all.
    EXPECT_TRUE(c.failed(*std::make_unique<Provider>(nullptr))) << c.name;
  }
  EXPECT_EQ(p.ConfirmOrder(rig.ctx, "o1").error().message(), "ifood: cliente não configurado");
  EXPECT_EQ(rig.peer.http().RequestCount(), 0u);
}

TEST(IFoodProvider, PassesCallsAndErrorsThrough) {
  Rig rig;
  rig.Link();
  auto client = std::shared_ptr<Client>(rig.client.release());
  Provider p(client);
  // Counted after the link, so that only ConcludeOrder could raise the number: it succeeds without
  // sending a request.
  const auto before = rig.peer.http().RequestCount();
  EXPECT_TRUE(p.ConcludeOrder(rig.ctx, "o1"));
  EXPECT_EQ(rig.peer.http().RequestCount(), before);

  rig.peer.ScriptAction("confirm", {Answer::Json(409, R"({"message":"already confirmed"})")});
  auto r = p.ConfirmOrder(rig.ctx, "o1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ports::ErrOrderAlreadyAdvanced));
  ASSERT_TRUE(p.ReadyForPickup(rig.ctx, "o1"));
  ASSERT_TRUE(p.DispatchOrder(rig.ctx, "o1"));
  EXPECT_EQ(rig.peer.Actions().back().action, "dispatch");

  // Only e1 qualifies: e2 has no order id, e3 has another code and e4 fails because ListPending
  // compares "PLACED" with its case, unlike the worker, which upper-cases codes first.
  rig.peer.http().Queue("GET", "/order/v1.0/events%3Apolling?groups=ORDER_STATUS",
                        {Answer::Json(200, R"([{"id":"e1","orderId":"o1","fullCode":"PLACED"},
                                               {"id":"e2","fullCode":"PLACED"},
                                               {"id":"e3","orderId":"o3","fullCode":"CONFIRMED"},
                                               {"id":"e4","orderId":"o4","fullCode":"placed"}])")});
  auto pending = p.ListPending(rig.ctx);
  ASSERT_TRUE(pending) << pending.error().message();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].ExternalID, "o1");
  EXPECT_EQ((*pending)[0].ShortCode, "e1");
  EXPECT_TRUE(rig.peer.http().Requests("POST", "/order/v1.0/events/acknowledgment").empty());

  // Only the event id reaches the request body; the order argument is not sent.
  ASSERT_TRUE(p.Acknowledge(rig.ctx, "e9", "ignored"));
  EXPECT_EQ(rig.peer.http().Requests().back().body, R"([{"id":"e9"}])");
}

}  // namespace
}  // namespace quintaro::ifood
