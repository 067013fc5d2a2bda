// The provider's choice of actions per platform row against the fake peer: the table of the
// rows' differences, the fallbacks when the order document cannot be read, and the guard.
#include "platform/opendelivery/provider.hpp"

#include <gtest/gtest.h>

#include "platform/opendelivery/client_test_util.hpp"
#include "platform/opendelivery/factory.hpp"
#include "ports/errors.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::opendelivery {
namespace {

using testsupport::Answer;
using testsupport::FakeODPeer;
using testsupport::Fault;
using testutil::CredsFor;

core::Context Ctx() { return core::Context::Background(); }

// The spaces and lower case are deliberate: the hooks have to recognise the value in spite of
// them. kTakeout does the same for the order type.
const std::string kMarketplace = R"({"type":"DELIVERY","delivery":{"deliveredBy":" marketplace "}})";
const std::string kOwnCouriers = R"({"type":"DELIVERY","delivery":{"deliveredBy":"MERCHANT"}})";
const std::string kTakeout = R"({"type":" takeout "})";
const std::string kIndoor = R"({"type":"INDOOR"})";
// The answer that the client reports as ErrOrderAlreadyAdvanced; the cases marked "advanced" rely
// on that mapping.
const Answer kAdvanced = Answer::Text(409, "order not in a valid state");

// A fake peer, a client pointed at it and the provider under test, all built from one row. The
// members are initialised in the order declared and each needs those before it, so the order must
// not change.
struct Rig {
  Spec row;
  FakeODPeer peer;
  std::shared_ptr<Client> client;
  Provider provider;

  explicit Rig(Spec s, std::string merchant = "42")
      : row(std::move(s)), peer(row), client(MakeClient(row, peer, merchant)), provider(client) {}

  // The peer has to accept the same code that the credentials carry. Without an authorisation code
  // the provider's guard would refuse each call for a row that requires one, as the guard test
  // shows with KT.
  static std::shared_ptr<Client> MakeClient(const Spec& row, FakeODPeer& peer, const std::string& merchant) {
    peer.AcceptCode("code-1");
    auto creds = CredsFor(peer, merchant);
    creds.AuthorizationCode = "code-1";
    return std::make_shared<Client>(row, creds);
  }
  // Only the action names, in the order the peer received them, so that a comparison also checks
  // the sequence.
  std::vector<std::string> Actions() const {
    std::vector<std::string> out;
    for (const auto& a : peer.Actions()) out.push_back(a.action);
    return out;
  }
};

enum class Op { Confirm, Dispatch, Conclude, Indoor };

// Each case runs one operation on order "o1" and checks everything visible from outside: the
// actions sent, the document fetches, the result and the warnings.
TEST(ODProvider, ActionsPerRow) {
  struct Case {
    std::string name;
    // A function and not a Spec, so each case builds its own row.
    Spec (*row)();
    Op op;
    std::string doc;  // empty: the order cannot be fetched
    // Answers are used up in order for each action, and after the last one the peer accepts. With
    // one kAdvanced for "delivered" the first try is refused and the second succeeds; with two,
    // the retry is refused as well.
    std::map<std::string, std::vector<Answer>> answers;
    std::vector<std::string> actions;
    std::string error;     // "": success; "advanced": the already-advanced error; else the message
    // When empty, the call must log no warning at all. A failed document look-up uses the same
    // code whether dispatch or conclusion asked for it.
    std::string log_code;  // a warning the call logs
    // Attempts count, even those that find no document: "no document to ask" expects 1. Zero
    // proves that the row decided without asking for the document.
    std::size_t fetches = 0;
  };
  // Rows differ on the same document. For kMarketplace, BD sends only "dispatch", 99 sends
  // "readyForPickup" and then "dispatch", and KT stops after "readyForPickup" because the platform
  // concludes the order. With kOwnCouriers it is KT that sends both and 99 that only dispatches.
  // The longest sequence is "MCAI ready already advanced": ready is refused and ignored,
  // "delivered" is refused, ready is sent again and accepted, "delivered" is refused once more,
  // and the import still counts as done.
  const std::vector<Case> cases = {
      // confirm and "preparing"
      {"MCAI prepares always", SpecVovAzuviviz, Op::Confirm, "", {}, {"confirm", "preparing"}, "", "", 0},
      {"asked to prepare", SpecBrendi, Op::Confirm, R"({"sendPreparing":true})", {}, {"confirm", "preparing"}, "", "", 1},
      {"not asked", SpecBrendi, Op::Confirm, R"({"sendPreparing":false})", {}, {"confirm"}, "", "", 1},
      {"asked with text", SpecBrendi, Op::Confirm, R"({"sendPreparing":"true"})", {}, {"confirm"}, "", "", 1},
      {"confirmed already, still prepares", SpecP99Food, Op::Confirm, R"({"sendPreparing":true})",
       {{"confirm", {kAdvanced}}}, {"confirm", "preparing"}, "advanced", "", 1},
      {"refused confirm", SpecP99Food, Op::Confirm, R"({"sendPreparing":true})",
       {{"confirm", {Answer::Text(500, "down")}}}, {"confirm"}, "confirm: status 500 down", "", 0},
      {"no document to ask", SpecP99Food, Op::Confirm, "", {}, {"confirm"}, "", "OD_PREPARING_FAIL", 1},
      {"preparing refused", SpecVovAzuviviz, Op::Confirm, "", {{"preparing", {Answer::Text(500, "x")}}},
       {"confirm", "preparing"}, "", "OD_PREPARING_FAIL", 0},
      // dispatch
      {"BD dispatches alone", SpecBrendi, Op::Dispatch, kMarketplace, {}, {"dispatch"}, "", "", 0},
      {"99 marketplace delivers", SpecP99Food, Op::Dispatch, kMarketplace, {}, {"readyForPickup", "dispatch"}, "", "",
       1},
      {"99 own couriers", SpecP99Food, Op::Dispatch, kOwnCouriers, {}, {"dispatch"}, "", "", 1},
      {"99 ready refused, dispatch goes on", SpecP99Food, Op::Dispatch, kMarketplace,
       {{"readyForPickup", {Answer::Text(500, "x")}}}, {"readyForPickup", "dispatch"}, "",
       "OD_READY_BEFORE_DISPATCH_FAIL", 1},
      {"KT marketplace delivers", SpecKeeta, Op::Dispatch, kMarketplace, {}, {"readyForPickup"}, "", "", 1},
      {"KT ready already advanced", SpecKeeta, Op::Dispatch, kMarketplace, {{"readyForPickup", {kAdvanced}}},
       {"readyForPickup"}, "", "", 1},
      {"KT ready refused", SpecKeeta, Op::Dispatch, kMarketplace, {{"readyForPickup", {Answer::Text(500, "x")}}},
       {"readyForPickup"}, "readyForPickup: status 500 x", "", 1},
      {"KT own couriers", SpecKeeta, Op::Dispatch, kOwnCouriers, {}, {"readyForPickup", "dispatch"}, "", "", 1},
      {"KT without a document", SpecKeeta, Op::Dispatch, "", {}, {"dispatch"}, "", "OD_READY_BEFORE_DISPATCH_FAIL", 1},
      {"CW indoor", SpecCardapioWeb, Op::Dispatch, kIndoor, {{"readyForPickup", {kAdvanced}}}, {"readyForPickup"}, "",
       "", 1},
      {"CW takeout in lower case", SpecCardapioWeb, Op::Dispatch, kTakeout, {}, {"readyForPickup"}, "", "", 1},
      {"CW delivery", SpecCardapioWeb, Op::Dispatch, kOwnCouriers, {}, {"dispatch"}, "", "", 1},
      {"dispatch refused", SpecBrendi, Op::Dispatch, "", {{"dispatch", {kAdvanced}}}, {"dispatch"}, "advanced", "", 0},
      // conclusion
      {"default", SpecBrendi, Op::Conclude, "", {}, {"delivered"}, "", "", 0},
      {"MC finishes", SpecMisterChef, Op::Conclude, "", {}, {"finished"}, "", "", 0},
      {"99 delivery", SpecP99Food, Op::Conclude, kOwnCouriers, {}, {"delivered"}, "", "", 1},
      {"99 takeout", SpecP99Food, Op::Conclude, kTakeout, {}, {"pickedUp"}, "", "", 1},
      {"99 without a document", SpecP99Food, Op::Conclude, "", {}, {"delivered"}, "", "OD_READY_BEFORE_DISPATCH_FAIL",
       1},
      {"KT marketplace concludes", SpecKeeta, Op::Conclude, kMarketplace, {}, {}, "", "", 1},
      {"KT own couriers", SpecKeeta, Op::Conclude, kOwnCouriers, {}, {"delivered"}, "", "", 1},
      {"CW takeout", SpecCardapioWeb, Op::Conclude, kTakeout, {}, {}, "", "", 1},
      {"refused once", SpecBrendi, Op::Conclude, "", {{"delivered", {kAdvanced}}},
       {"delivered", "readyForPickup", "delivered"}, "", "", 0},
      {"refused twice", SpecBrendi, Op::Conclude, "", {{"delivered", {kAdvanced, kAdvanced}}},
       {"delivered", "readyForPickup", "delivered"}, "advanced", "", 0},
      {"99 takeout refused once", SpecP99Food, Op::Conclude, kTakeout,
       {{"pickedUp", {kAdvanced}}, {"readyForPickup", {Answer::Text(500, "x")}}},
       {"pickedUp", "readyForPickup", "pickedUp"}, "", "OD_READY_BEFORE_CONCLUDE_FAIL", 1},
      {"refused otherwise", SpecBrendi, Op::Conclude, "", {{"delivered", {Answer::Text(422, "")}}}, {"delivered"},
       "delivered: status 422 ", "", 0},
      // conclusion on import
      {"MCAI indoor", SpecVovAzuviviz, Op::Indoor, kIndoor, {}, {"readyForPickup", "delivered"}, "", "", 0},
      {"MCAI ready already advanced", SpecVovAzuviviz, Op::Indoor, kIndoor,
       {{"readyForPickup", {kAdvanced}}, {"delivered", {kAdvanced, kAdvanced}}},
       {"readyForPickup", "delivered", "readyForPickup", "delivered"}, "", "", 0},
      {"MCAI ready refused", SpecVovAzuviviz, Op::Indoor, kIndoor, {{"readyForPickup", {Answer::Text(500, "x")}}},
       {"readyForPickup"}, "readyForPickup: readyForPickup: status 500 x", "", 0},
      {"others conclude nothing on import", SpecCardapioWeb, Op::Indoor, kIndoor, {}, {}, "", "", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new peer for each case, so scripted answers, counts and recorded actions do not carry
    // over.
    Rig rig(tc.row());
    // A case with an empty doc stores nothing, which makes the fetch itself fail; that differs
    // from a document that can be read but lacks the field.
    if (!tc.doc.empty()) rig.peer.documents().Put("o1", tc.doc);
    for (const auto& [action, answers] : tc.answers) rig.peer.ScriptAction(action, answers);
    // Must be in place before the call, since the warnings are looked up in it afterwards.
    testsupport::LogCapture cap;
    core::Result<void> r;
    switch (tc.op) {
      case Op::Confirm: r = rig.provider.ConfirmOrder(Ctx(), "o1"); break;
      case Op::Dispatch: r = rig.provider.DispatchOrder(Ctx(), "o1"); break;
      case Op::Conclude: r = rig.provider.ConcludeOrder(Ctx(), "o1"); break;
      case Op::Indoor: {
        auto done = rig.provider.ConcludeIndoorOnImport(Ctx(), "o1");
        if (!done) {
          r = std::unexpected(done.error());
        } else {
          // The flag tells whether the row concludes on import: true for MCAI, which sends
          // actions, and false for CW, which sends none. Neither is an error.
          EXPECT_EQ(*done, !tc.actions.empty());
        }
        break;
      }
    }
    EXPECT_EQ(rig.Actions(), tc.actions);
    EXPECT_EQ(rig.peer.documents().Fetches("o1"), tc.fetches);
    if (tc.error.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not touched on
      // a successful result.
      EXPECT_TRUE(r.has_value()) << r.error().message();
    } else if (tc.error == "advanced") {
      ASSERT_FALSE(r.has_value());
      // Compared by identity and not by text, because callers tell this error apart with core::Is.
      EXPECT_TRUE(core::Is(r.error(), ports::ErrOrderAlreadyAdvanced)) << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), tc.error);
      // A plain 500 or 422 must not pass for "already advanced", or the provider would retry or
      // swallow a real failure.
      EXPECT_FALSE(core::Is(r.error(), ports::ErrOrderAlreadyAdvanced));
    }
    if (!tc.log_code.empty()) {
      // Found by its code, then checked for the fields that let a reader trace the warning to one
      // order on one platform.
      auto line = cap.log.FindJson("code", tc.log_code);
      ASSERT_TRUE(line) << cap.log.Text();
      EXPECT_EQ((*line)["level"], "WARN");
      EXPECT_EQ((*line)["order_id"], "o1");
      EXPECT_EQ((*line)["platform"], rig.row.Code);
      EXPECT_TRUE(line->contains("err"));
    } else {
      // Ordinary refusals, such as a dispatch answered with kAdvanced, are returned to the caller
      // and not logged as warnings here.
      EXPECT_FALSE(cap.log.FindJson([](const nlohmann::json& j) { return j.value("level", "") == "WARN"; }))
          << cap.log.Text();
    }
    // Holds for the refused cases too: the refusals are scripted, and the requests themselves must
    // give the peer nothing to object to.
    EXPECT_TRUE(rig.peer.Complaints().empty());
  }
}

// Pins the exact text and component of each fallback's warning, where the table above checks only
// the code and the fields.
TEST(ODProvider, LogLinesOfTheFallbacks) {
  struct Case {
    Spec (*row)();
    Op op;
    std::map<std::string, std::vector<Answer>> answers;
    std::string msg;
  };
  // No document is stored for these cases, so the BD confirmation and the KT dispatch fail at the
  // fetch. MCAI confirms without fetching and needs a refused "preparing" instead. The BD
  // conclusion needs two refusals: "delivered" to enter the retry and "readyForPickup" to fail
  // inside it.
  const std::vector<Case> cases = {
      {SpecBrendi, Op::Confirm, {}, "não foi possível avaliar sendPreparing — sem JSON do pedido"},
      {SpecVovAzuviviz, Op::Confirm, {{"preparing", {Answer::Text(500, "x")}}}, "evento /preparing falhou (seguindo)"},
      {SpecKeeta, Op::Dispatch, {}, "não foi possível consultar o pedido para decidir a ação (seguindo pelo caminho padrão)"},
      {SpecBrendi, Op::Conclude, {{"delivered", {kAdvanced}}, {"readyForPickup", {Answer::Text(500, "x")}}},
       "readyForPickup antes da conclusão falhou (seguindo)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.msg);
    Rig rig(tc.row());
    for (const auto& [action, answers] : tc.answers) rig.peer.ScriptAction(action, answers);
    testsupport::LogCapture cap;
    // The result is dropped on purpose; the table already covers it, and only the log line matters
    // here.
    if (tc.op == Op::Confirm) (void)rig.provider.ConfirmOrder(Ctx(), "o1");
    if (tc.op == Op::Dispatch) (void)rig.provider.DispatchOrder(Ctx(), "o1");
    if (tc.op == Op::Conclude) (void)rig.provider.ConcludeOrder(Ctx(), "o1");
    auto line = cap.log.FindJson("msg", tc.msg);
    ASSERT_TRUE(line) << cap.log.Text();
    EXPECT_EQ((*line)["component"], "opendelivery");
  }
  // The one left: ready before dispatch.
  Rig rig(SpecP99Food());
  // Needs a readable document, unlike the cases above: the hook is asked only when there is one,
  // and for this row it says yes to marketplace delivery.
  rig.peer.documents().Put("o1", kMarketplace);
  rig.peer.ScriptAction("readyForPickup", {Answer::Text(500, "x")});
  testsupport::LogCapture cap;
  // Dispatch must still succeed although "readyForPickup" was refused just before it.
  ASSERT_TRUE(rig.provider.DispatchOrder(Ctx(), "o1").has_value());
  EXPECT_TRUE(cap.log.FindJson("msg", "readyForPickup antes do dispatch falhou (seguindo)"));
}

TEST(ODProvider, ListPending) {
  {
    SCOPED_TRACE("event poll filtered by CREATED");
    Rig rig(SpecBrendi());
    const std::string ev = rig.peer.AddOrder("o1", "{}");
    // Neither of these two events may reach the list: the first has another type, and the second
    // is new but has no order id.
    rig.peer.PushEvent("o2", "CONFIRMED");
    rig.peer.PushEvent("", "CREATED");
    auto list = rig.provider.ListPending(Ctx());
    ASSERT_TRUE(list.has_value()) << list.error().message();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].ExternalID, "o1");
    EXPECT_EQ((*list)[0].ShortCode, "");
    // Compared as text, so the key order written by Brief matters as well as the values.
    EXPECT_EQ((*list)[0].RawJSON, R"({"eventId":")" + ev + R"(","orderId":"o1","eventType":"CREATED"})");
    // The type filter travels in the query, with the brackets of eventType[] percent-encoded.
    EXPECT_EQ(rig.peer.http().Requests().back().Query(), "eventType%5B%5D=CREATED");
    // Listing must leave the events unacknowledged; that is a separate call, made through
    // Acknowledge.
    EXPECT_EQ(rig.peer.events().AckedCount(), 0u);
    rig.peer.faults().Set("poll", Fault::Status(500, 1, "down"));
    // A failed poll has to come back as an error, since an empty list would look like a quiet
    // shop.
    auto failed = rig.provider.ListPending(Ctx());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "polling: status 500 down");
  }
  {
    SCOPED_TRACE("order list: only the CREATED events, exactly");
    Rig rig(SpecAmoDelivery());
    // The second value is the order's status and not an event type. Both orders come out as
    // CREATED events with the status inside the event id, as in "0:b:CONFIRMED", so both pass the
    // provider's filter.
    rig.peer.SetListOrders({{"a", "CREATED"}, {"b", "CONFIRMED"}});
    auto list = rig.provider.ListPending(Ctx());
    ASSERT_TRUE(list.has_value()) << list.error().message();
    std::vector<std::string> ids;
    for (const auto& i : *list) ids.push_back(i.ExternalID + " " + i.RawJSON);
    EXPECT_EQ(ids, (std::vector<std::string>{R"(a {"eventId":"0:a:CREATED","orderId":"a","eventType":"CREATED"})",
                                             R"(b {"eventId":"0:b:CONFIRMED","orderId":"b","eventType":"CREATED"})"}));
  }
}

TEST(ODProvider, PassThroughAndTheGuard) {
  Rig rig(SpecBrendi());
  rig.peer.documents().Put("o1", R"({"id":"o1"})");
  EXPECT_EQ(rig.provider.Code(), "BD");
  EXPECT_EQ(rig.provider.Client(), rig.client);
  EXPECT_EQ(*rig.provider.FetchOrder(Ctx(), "o1"), R"({"id":"o1"})");
  const std::string ev = rig.peer.PushEvent("o1", "CREATED");
  ASSERT_TRUE(rig.provider.Acknowledge(Ctx(), ev, "o1").has_value());
  // The provider was given only the event and the order; the "CREATED" in the body is the type it
  // adds itself.
  EXPECT_EQ(rig.peer.AckBodies().back(), R"([{"eventType":"CREATED","id":")" + ev + R"(","orderId":"o1"}])");
  ASSERT_TRUE(rig.provider.ReadyForPickup(Ctx(), "o1").has_value());
  EXPECT_EQ(rig.Actions(), (std::vector<std::string>{"readyForPickup"}));

  // A missing client, or one without its store's authorisation, sends nothing.
  EXPECT_EQ(Provider(nullptr).Code(), "OD");
  // A client that exists but whose row has no code must fall back to "OD" just as a null one does.
  Spec nameless = SpecBrendi();
  nameless.Code.clear();
  EXPECT_EQ(Provider(std::make_shared<Client>(nameless, Credentials{})).Code(), "OD");
  Rig kt(SpecKeeta());
  auto creds = kt.client->CredsSnapshot();
  creds.AuthorizationCode.clear();
  // The credentials change after the provider was built, so this also shows that readiness is
  // asked of the client on each call and not remembered from construction.
  kt.client->SetCreds(creds);
  const std::string want = "cliente não configurado (KT)";
  Provider& p = kt.provider;
  EXPECT_EQ(p.ConfirmOrder(Ctx(), "o1").error().message(), want);
  EXPECT_EQ(p.DispatchOrder(Ctx(), "o1").error().message(), want);
  EXPECT_EQ(p.ReadyForPickup(Ctx(), "o1").error().message(), want);
  EXPECT_EQ(p.ConcludeOrder(Ctx(), "o1").error().message(), want);
  EXPECT_EQ(p.ConcludeIndoorOnImport(Ctx(), "o1").error().message(), want);
  EXPECT_EQ(p.FetchOrder(Ctx(), "o1").error().message(), want);
  EXPECT_EQ(p.Acknowledge(Ctx(), "e", "o1").error().message(), want);
  EXPECT_EQ(p.ListPending(Ctx()).error().message(), want);
  // Zero requests of any kind: the guard stops the calls before even a token is asked for.
  EXPECT_EQ(kt.peer.http().RequestCount(), 0u);
  // A null client gives the same message with the fallback code, so the guard must not dereference
  // the client to find its name.
  EXPECT_EQ(Provider(nullptr).ListPending(Ctx()).error().message(), "cliente não configurado (OD)");
}

TEST(ODFactory, BuildsAGenericPlatform) {
  Factory f;
  // A generic platform has no known address to fall back on, so an empty BaseURL is refused before
  // any provider exists.
  auto refused = f.NewProvider({.Code = "XX", .Name = "X", .BaseURL = "", .ClientID = "c", .Secret = "s", .Merchant = "m"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "opendelivery: BaseURL obrigatória");

  FakeODPeer peer(GenericSpec("XX", "", ""));
  // The trailing slash and the spaces around the merchant are deliberate. Both are stored as
  // given, and the requests checked below must still have single slashes in their targets and "7"
  // in the header.
  auto made = f.NewProvider(
      {.Code = "XX", .Name = "Plataforma X", .BaseURL = peer.URL() + "/", .ClientID = "cid", .Secret = "secret", .Merchant = " 7 "});
  ASSERT_TRUE(made.has_value()) << made.error().message();
  // The factory returns the interface; the cast reaches Client(), which only the concrete class
  // offers.
  auto* p = dynamic_cast<Provider*>(made->get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Code(), "XX");
  const Spec s = p->Client()->Spec();
  EXPECT_EQ(s.DisplayName, "Plataforma X");
  EXPECT_EQ(s.DefaultBaseURL, peer.URL() + "/");
  const auto c = p->Client()->CredsSnapshot();
  EXPECT_EQ(c.MerchantID, " 7 ");
  EXPECT_FALSE(c.Active);
  EXPECT_EQ(p->Client()->PollInterval(), std::chrono::seconds(12));

  // Succeeds although the peer holds no document for "o1": the look for "sendPreparing" fails, is
  // logged and leaves the confirmation's result alone.
  ASSERT_TRUE((*made)->ConfirmOrder(Ctx(), "o1").has_value());
  ASSERT_TRUE((*made)->ListPending(Ctx()).has_value());
  const auto reqs = peer.http().Requests();
  // The count also shows that one token serves all the calls and that no "preparing" was sent.
  ASSERT_EQ(reqs.size(), 4u);  // token, confirm, the look for "sendPreparing", poll
  EXPECT_EQ(reqs[0].Path(), "/oauth/token");
  EXPECT_EQ(reqs[0].body, "client_id=cid&client_secret=secret&grant_type=client_credentials");
  EXPECT_EQ(reqs[1].target, "/v1/orders/o1/confirm");
  EXPECT_FALSE(reqs[1].body.empty());
  EXPECT_EQ(reqs.back().target, "/v1/events:polling?eventType%5B%5D=CREATED");
  // The "<absent>" default makes a missing header show up as a readable mismatch, where reading an
  // empty optional would be undefined.
  EXPECT_EQ(reqs.back().Header("x-polling-merchants").value_or("<absent>"), "7");
  EXPECT_TRUE(peer.Complaints().empty());
}

}  // namespace
}  // namespace quintaro::opendelivery
