/*
 * Checks four in-memory test helpers on their own, without a server: an event queue, a table of
 * faults, a token store and a script of action answers. Each test builds a fresh helper and drives
 * it through a fixed sequence of calls. The helpers remember earlier calls, so an expectation
 * holds only after the calls above it, and moving a line changes the results.
 */
#include "support/fake_marketplace.hpp"

#include <gtest/gtest.h>

namespace quintaro::testsupport {
namespace {

using namespace std::chrono_literals;

TEST(FakeEventQueue, RedeliversUntilAcknowledgedInBatches) {
  FakeEventQueue q;
  for (const char* id : {"e1", "e2", "e3"}) q.Push(FakeEvent{.id = id, .order_id = "o", .code = "PLACED"});
  q.SetBatchSize(2);
  auto first = q.Poll();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].id, "e1");
  EXPECT_EQ(q.Poll().size(), 2u);  // nothing acknowledged: the same two again
  // The unknown id is ignored rather than counted, so the result is 1, not 2.
  EXPECT_EQ(q.Ack({"e1", "nope"}), 1u);
  auto next = q.Poll();
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].id, "e2");
  EXPECT_EQ(next[1].id, "e3");
  // The repeated "e2" counts once, which is why the total below is 3.
  q.Ack({"e2", "e3", "e2"});
  EXPECT_TRUE(q.Poll().empty());
  EXPECT_EQ(q.AckedCount(), 3u);
  // "e1" was in the first two batches and was acknowledged before the third; the empty fourth poll
  // still counts as a poll.
  EXPECT_EQ(q.Deliveries().at("e1"), 2u);
  EXPECT_EQ(q.Polls(), 4u);
}

TEST(FaultRules, CountedFaultsThenNormalAnswers) {
  FaultRules rules;
  rules.Set("poll", Fault::Unauthorized(2));
  // Add puts this rule behind the one from Set: two 401 answers, then one delayed, then plain
  // ones.
  rules.Add("poll", Fault::Delay(5ms, 1));
  auto normal = [] { return Answer::Json(200, "[]"); };
  EXPECT_EQ(WithFaults(rules, "poll", normal).status, 401);
  EXPECT_EQ(WithFaults(rules, "poll", normal).status, 401);
  auto delayed = WithFaults(rules, "poll", normal);
  EXPECT_EQ(delayed.status, 200);
  EXPECT_EQ(delayed.delay, 5ms);
  EXPECT_EQ(WithFaults(rules, "poll", normal).delay, 0ms);
  rules.Set("ack", Fault::Drop());
  EXPECT_TRUE(WithFaults(rules, "ack", normal).drop);
  EXPECT_TRUE(WithFaults(rules, "ack", normal).drop);
  EXPECT_EQ(WithFaults(rules, "fetch", normal).status, 200);
}

TEST(FakeTokens, IssueRotateRevokeRefuse) {
  FakeTokens t;
  auto [a1, r1] = t.Issue(true);
  auto [a2, r2] = t.Issue(false);
  EXPECT_EQ(a1, "at-1");
  EXPECT_EQ(r1, "rt-1");
  // Without a refresh token the string is empty, and LastRefresh keeps the earlier "rt-1".
  EXPECT_EQ(r2, "");
  EXPECT_EQ(t.LastRefresh(), "rt-1");
  EXPECT_TRUE(t.AccessValid(a2));
  // Without rotation a refresh token serves again; with it, once.
  EXPECT_TRUE(t.RedeemRefresh(r1));
  EXPECT_TRUE(t.RedeemRefresh(r1));
  // Rotation also applies to tokens issued before it was switched on: the next redemption spends
  // r1.
  t.SetRotateRefresh(true);
  EXPECT_TRUE(t.RedeemRefresh(r1));
  EXPECT_FALSE(t.RedeemRefresh(r1));
  EXPECT_FALSE(t.RedeemRefresh("rt-9"));
  t.RevokeAccess();
  EXPECT_FALSE(t.AccessValid(a1));
  t.RefuseCode("c1", 400);
  EXPECT_EQ(t.CodeRefusal("c1"), 400);
  EXPECT_FALSE(t.CodeRefusal("c2"));
  t.CountGrant("refresh_token");
  EXPECT_EQ(t.Grants("refresh_token"), 1);
  EXPECT_EQ(t.Grants("authorization_code"), 0);
}

TEST(FakeActions, ScriptedAnswersThenTheFallback) {
  FakeActions actions;
  // One scripted answer serves one call; later calls, and actions without a script, get 202.
  actions.Script("confirm", {Answer::Status(409)});
  EXPECT_EQ(actions.Take({"o1", "confirm", ""}).status, 409);
  EXPECT_EQ(actions.Take({"o1", "confirm", ""}).status, 202);
  EXPECT_EQ(actions.Take({"o2", "dispatch", "{}"}).status, 202);
  auto calls = actions.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].order_id, "o2");
  EXPECT_EQ(calls[2].body, "{}");
}

}  // namespace
}  // namespace quintaro::testsupport
