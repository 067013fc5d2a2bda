/*
 * Runs the provider against a fake Delivery Much peer and checks what reaches the platform as well
 * as what the caller gets back. The fixture holds one peer, client and provider; the step table
 * swaps the client's configuration from case to case and reads the peer's log of order actions and
 * its request counters. The other tests script a refusal of one action and read orders back from
 * the list the fixture loads.
 */
#include "platform/deliverymuch/provider.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/deliverymuch/client_test_util.hpp"
#include "ports/errors.hpp"

namespace quintaro::deliverymuch {
namespace {

using testsupport::Answer;
using testsupport::FakeDMPeer;

// Drops the value so that ListPending and FetchOrder fit the table's Step type; an error passes
// through unchanged.
template <class T>
core::Result<void> Void(const core::Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

class DMProviderTest : public ::testing::Test {
 protected:
  DMProviderTest() : client_(NewClient(nullptr, "loja1", testutil::ReadyConfig(peer_))), provider_(client_) {
    // The middle document has no id, so three listed documents yield two orders: o1 and o2.
    peer_.SetOrders(R"({"docs":[{"id":"o1","status":"OPENED"},{"status":"OPENED"},{"id":"o2","x":1}]})");
  }
  // The order actions the peer took, "<action> <order>".
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& c : peer_.orderActions().Calls()) out.push_back(c.action + " " + c.order_id);
    return out;
  }

  core::Context ctx_ = core::Context::Background();
  // Declared before client_ and provider_ because members are built in this order: the client's
  // configuration reads the peer, and the provider takes the client.
  FakeDMPeer peer_;
  std::shared_ptr<Client> client_;
  Provider provider_;
};

TEST_F(DMProviderTest, StepsMapOntoThePlatformsActions) {
  using Step = std::function<core::Result<void>(Provider&, const core::Context&)>;
  struct Case {
    std::string name;
    Step step;
    // False clears the password, which is enough to make the client not ready.
    bool ready;
    std::string want_action;  // "" none
    std::string want_err;     // "" success
  };
  const Case cases[] = {
      {"confirm", [](Provider& p, auto& c) { return p.ConfirmOrder(c, "o1"); }, true, "accept o1", ""},
      {"dispatch", [](Provider& p, auto& c) { return p.DispatchOrder(c, "o1"); }, true, "ready o1", ""},
      {"ready", [](Provider& p, auto& c) { return p.ReadyForPickup(c, "o1"); }, true, "ready o1", ""},
      {"conclude", [](Provider& p, auto& c) { return p.ConcludeOrder(c, "o1"); }, true, "", ""},
      {"acknowledge", [](Provider& p, auto& c) { return p.Acknowledge(c, "e1", "o1"); }, true, "", ""},
      {"conclude not ready", [](Provider& p, auto& c) { return p.ConcludeOrder(c, "o1"); }, false, "", ""},
      {"acknowledge not ready", [](Provider& p, auto& c) { return p.Acknowledge(c, "e1", "o1"); }, false, "", ""},
      {"confirm not ready", [](Provider& p, auto& c) { return p.ConfirmOrder(c, "o1"); }, false, "",
       "dm: cliente não configurado"},
      {"dispatch not ready", [](Provider& p, auto& c) { return p.DispatchOrder(c, "o1"); }, false, "",
       "dm: cliente não configurado"},
      {"ready not ready", [](Provider& p, auto& c) { return p.ReadyForPickup(c, "o1"); }, false, "",
       "dm: cliente não configurado"},
      {"list not ready", [](Provider& p, auto& c) { return Void(p.ListPending(c)); },
       false, "", "dm: cliente não configurado"},
      {"fetch not ready", [](Provider& p, auto& c) { return Void(p.FetchOrder(c, "o1")); },
       false, "", "dm: cliente não configurado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case, so a password cleared by one case does not carry over into the
    // next.
    auto cfg = testutil::ReadyConfig(peer_);
    if (!c.ready) cfg.Password.clear();
    client_->SetConfig(cfg);
    // The peer's log grows over the whole table, so each case looks only past this mark. After
    // confirm, dispatch and ready it holds three entries; conclude erases those three and must
    // find nothing left.
    const auto before = peer_.orderActions().Calls().size();
    const auto requests = peer_.api().RequestCount() + peer_.auth().RequestCount();
    auto r = c.step(provider_, ctx_);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.want_err);
    auto got = actions();
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(got, c.want_action.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want_action});
    // Without an expected action not even a sign-in may go out, hence the sum over both the API
    // and the authorisation server.
    if (c.want_action.empty()) {
      EXPECT_EQ(peer_.api().RequestCount() + peer_.auth().RequestCount(), requests);
    }
  }
  EXPECT_EQ(provider_.Code(), domain::PlatformCode("DM"));
}

TEST_F(DMProviderTest, ConfirmRefusedWith403IsAlreadyAdvanced) {
  // Answers the accept with 403, which the provider must report as an order that has already moved
  // on, not as a plain failure.
  peer_.orderActions().Script("accept", {Answer::Status(403)});
  auto r = provider_.ConfirmOrder(ctx_, "o1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(core::Is(r.error(), ports::ErrOrderAlreadyAdvanced)) << r.error().message();
}

TEST_F(DMProviderTest, ListAndFetchReadTheCurrentList) {
  auto list = provider_.ListPending(ctx_);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ExternalID, "o1");
  EXPECT_EQ((*list)[1].ExternalID, "o2");
  // The field x means nothing to the list item, yet must survive: the raw document is passed on
  // whole.
  EXPECT_EQ((*list)[1].RawJSON, R"({"id":"o2","x":1})");
  EXPECT_TRUE((*list)[0].ShortCode.empty());

  auto doc = provider_.FetchOrder(ctx_, "o2");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(*doc, R"({"id":"o2","x":1})");
  auto gone = provider_.FetchOrder(ctx_, "o9");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "dm order o9 not found");
}

}  // namespace
}  // namespace quintaro::deliverymuch
