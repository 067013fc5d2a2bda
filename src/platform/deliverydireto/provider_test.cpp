// The provider over the fake peer: which steps reach the platform and as what, the guard of an
// account without credentials, and the listing behind ListPending and FetchOrder.
#include "platform/deliverydireto/provider.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/deliverydireto/client_test_util.hpp"

namespace quintaro::deliverydireto {
namespace {

using testsupport::Answer;

using Op = std::function<core::Result<void>(Provider&, const core::Context&)>;

// Each case gets its own rig and provider, runs one step, then compares the result and the status
// updates the peer recorded. A failed ASSERT leaves the whole test, so the cases after it do not
// run.
TEST(DDProvider, Steps) {
  struct Case {
    std::string name;
    Op op;
    bool configured;
    std::vector<Answer> answers;  // the peer's for the status asked
    std::string want_sent;        // status sent; "" none
    std::string want_err;         // "" success; else a part of the error
  };
  auto confirm = [](Provider& p, const core::Context& c) { return p.ConfirmOrder(c, "77"); };
  auto dispatch = [](Provider& p, const core::Context& c) { return p.DispatchOrder(c, "77"); };
  auto conclude = [](Provider& p, const core::Context& c) { return p.ConcludeOrder(c, "77"); };
  auto ready = [](Provider& p, const core::Context& c) { return p.ReadyForPickup(c, "77"); };
  auto ack = [](Provider& p, const core::Context& c) { return p.Acknowledge(c, "ev", "77"); };
  // ListPending and FetchOrder return a value, so these two lambdas drop it and pass on only the
  // error to fit Op.
  auto list = [](Provider& p, const core::Context& c) -> core::Result<void> {
    auto r = p.ListPending(c);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  auto fetch = [](Provider& p, const core::Context& c) -> core::Result<void> {
    auto r = p.FetchOrder(c, "77");
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const std::string kNotConfigured = "dd: cliente não configurado";
  // A 422 to a status update counts as success, while a 500 comes back as an error that carries
  // the code. ReadyForPickup and Acknowledge send nothing, so they succeed even without
  // credentials.
  const std::vector<Case> cases = {
      {"confirm", confirm, true, {}, "APPROVED", ""},
      {"confirm answered 422", confirm, true, {Answer::Json(422, R"({"error":"already"})")}, "APPROVED", ""},
      {"confirm refused", confirm, true, {Answer::Json(500, R"({"error":"boom"})")}, "APPROVED", "500"},
      {"dispatch", dispatch, true, {}, "IN_TRANSIT", ""},
      {"conclude", conclude, true, {}, "DONE", ""},
      {"ready for pick-up sends nothing", ready, true, {}, "", ""},
      {"ready for pick-up without credentials", ready, false, {}, "", ""},
      {"acknowledge without credentials", ack, false, {}, "", ""},
      {"confirm without credentials", confirm, false, {}, "", kNotConfigured},
      {"dispatch without credentials", dispatch, false, {}, "", kNotConfigured},
      {"conclude without credentials", conclude, false, {}, "", kNotConfigured},
      {"list without credentials", list, false, {}, "", kNotConfigured},
      {"fetch without credentials", fetch, false, {}, "", kNotConfigured},
  };
  for (const auto& c : cases) {
    // Clearing the password alone is enough to make the account count as not configured.
    testutil::Rig rig([&](DeliveryDiretoConfig& cfg) {
      if (!c.configured) cfg.Password.clear();
    });
    // The answers are scripted under the status the step is expected to send, so a case with
    // answers needs a want_sent too.
    if (!c.answers.empty()) rig.peer.ScriptStatus(c.want_sent, c.answers);
    Provider p(rig.client);
    EXPECT_EQ(p.Code(), domain::PlatformCode("DD")) << c.name;
    auto r = c.op(p, rig.ctx);
    if (c.want_err.empty()) {
      // The streamed text is evaluated only when the check fails, so r.error() is not read on a
      // success.
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().message().find(c.want_err), std::string::npos) << c.name << ": " << r.error().message();
    }
    const auto sent = rig.peer.StatusUpdates();
    if (c.want_sent.empty()) {
      EXPECT_TRUE(sent.empty()) << c.name;
    } else {
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(sent[0].action, c.want_sent) << c.name;
      EXPECT_EQ(sent[0].order_id, "77") << c.name;
    }
    if (!c.configured) {
      // Stricter than the empty status list: without credentials no request of any kind may leave,
      // a login or listing included.
      EXPECT_EQ(rig.peer.http().RequestCount(), 0u) << c.name;
    }
  }
}

TEST(DDProvider, ListAndFetch) {
  testutil::Rig rig;
  // The first five documents cover a plain order, one marked as cancelled, one rejected with stray
  // spaces, one without the mark and one without an id.
  std::vector<std::string> docs = {
      R"({"id":1,"status":"WAITING","isCanceled":false})",
      R"({"id":2,"status":"APPROVED","isCanceled":true})",
      R"({"id":3,"status":" rejected ","isCanceled":false})",
      R"({"id":4,"status":"DONE"})",
      R"({"status":"WAITING"})",
  };
  // The filler brings the total to 350, and index i holds id 1000 + i, so an id tells its place in
  // the listing.
  for (int i = 5; i < 350; ++i) docs.push_back(fmt::format(R"({{"id":{},"status":"WAITING"}})", 1000 + i));
  rig.peer.SetOrders(docs);
  Provider p(rig.client);

  auto listed = p.ListPending(rig.ctx);
  ASSERT_TRUE(listed) << listed.error().message();
  // Guards the three indexed reads below.
  ASSERT_GE(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].ExternalID, "1");
  EXPECT_EQ((*listed)[1].ExternalID, "3");  // rejected but not marked: kept
  EXPECT_EQ((*listed)[2].ExternalID, "4");
  EXPECT_EQ((*listed)[0].RawJSON, docs[0]);
  EXPECT_TRUE((*listed)[0].ShortCode.empty());
  EXPECT_EQ(listed->size(), 300u - 2u);  // three pages, less the marked one and the one without id

  // The marked order that ListPending leaves out can still be fetched by id, and its text comes
  // back unchanged.
  auto cancelled = p.FetchOrder(rig.ctx, "2");
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(*cancelled, docs[1]);
  // Id 1299 sits at index 299, the last of the 300 documents read; id 1300 at index 300 is just
  // past them and is reported as not found.
  auto last_in_window = p.FetchOrder(rig.ctx, "1299");
  EXPECT_TRUE(last_in_window) << last_in_window.error().message();
  auto beyond = p.FetchOrder(rig.ctx, "1300");
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "dd order 1300 not found in current listing");

  // A listing that fails must surface as an error, not as an empty list.
  rig.peer.faults().Set("orders", testsupport::Fault::Status(500, 1));
  auto failed = p.ListPending(rig.ctx);
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace quintaro::deliverydireto
