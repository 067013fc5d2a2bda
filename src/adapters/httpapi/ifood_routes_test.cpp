/*
 * Drives the marketplace routes through the full router with fake clients and a fake store.
 * IFoodRig wires the fakes into Deps and exposes their records, so a test posts a request and then
 * checks the answer, the client calls, the store writes and the account lookups. The tables mostly
 * build a new rig per case, since those records only grow. The Open Delivery pass has its own
 * fakes further down, because it hangs on a different member of Deps.
 */
#include "adapters/httpapi/ifood_routes.hpp"

#include <gtest/gtest.h>

#include "adapters/httpapi/api_test_util.hpp"
#include "adapters/httpapi/new_router.hpp"
#include "adapters/httpapi/route_fakes_test_util.hpp"
#include "adapters/httpapi/routes_test_util.hpp"
#include "core/json.hpp"

namespace quintaro::httpapi {
namespace {

using testing::BodyJSON;
using testing::Call;
using testing::FakeIFoodClient;
using testing::FakeIFoodStore;
using namespace std::chrono_literals;

// Holds the fakes and the router built over them. The callbacks in Deps capture this, so a rig
// must stay where it was constructed and must not be copied or moved.
struct IFoodRig {
  std::shared_ptr<FakeIFoodClient> def = std::make_shared<FakeIFoodClient>("default");
  std::shared_ptr<FakeIFoodClient> b = std::make_shared<FakeIFoodClient>("B");
  std::shared_ptr<FakeIFoodStore> store = std::make_shared<FakeIFoodStore>();
  std::vector<std::string> lookups;  // account ids asked of IFoodClientByConta
  int passes = 0;
  // Time left on the context when the pass began; empty until a pass has run.
  std::optional<core::Context::Clock::duration> pass_remaining;
  // Read at each request, not at construction, so a test can switch a client off after the router
  // exists.
  bool with_default = true;
  bool with_b = true;
  Handler h;

  // Without a store the Deps member stays null, but the fake object itself still exists, so tests
  // may fill it in either case.
  explicit IFoodRig(bool with_store = true) {
    Deps d;
    d.Cfg.APIStaticKey = std::string(testing::kTestKey);
    if (with_store) d.IFoodStore = store;
    // The return type is spelled out because the fake's pointer has to be converted to a pointer
    // to the interface.
    d.IFoodClient = [this]() -> std::shared_ptr<IFoodAccountClient> { return with_default ? def : nullptr; };
    d.IFoodClientByConta = [this](std::string_view id) -> std::shared_ptr<IFoodAccountClient> {
      // Recorded before the id is matched, so unknown accounts show up in the list as well.
      lookups.emplace_back(id);
      if (id == "default") return with_default ? def : nullptr;
      if (id == "B") return with_b ? b : nullptr;
      return nullptr;
    };
    d.IFoodIngest = [this](const core::Context& ctx, IFoodAccountClient&) {
      ++passes;
      pass_remaining = ctx.Remaining();
    };
    h = NewRouter(std::move(d));
  }
  // Sends the request through the whole router, so the path has to include the /v1 prefix.
  ResponseWriter Post(const std::string& path, std::string body = {}) {
    return testing::CallV1(h, "POST", path, std::move(body));
  }
};

// The first step of the link must accept nearly any body: an empty, broken or partly typed one
// falls back to the default account and an empty client id. Only an account without a client is
// refused.
TEST(IFoodRoutes, UserCodeTakesTheAccountsClientAndALenientBody) {
  struct Case {
    // want_call is "user-code:" followed by the client id that reached the fake; empty means no
    // client may be called.
    std::string name, body, want_lookup, want_call;
    int status;
  };
  const Case cases[] = {
      {"empty body", "", "default", "user-code:", 200},
      {"not JSON", "{oops", "default", "user-code:", 200},
      {"blank account, own client id", R"({"id_conta":"  ","client_id":"cid-9"})", "default", "user-code:cid-9", 200},
      {"account B, trailing text", R"({"id_conta":"B"}  trailing)", "B", "user-code:", 200},
      {"members of another type", R"({"id_conta":5})", "default", "user-code:", 200},
      {"unknown account", R"({"id_conta":"nope"})", "nope", "", 503},
  };
  for (const auto& c : cases) {
    IFoodRig rig;
    auto w = rig.Post("/v1/ifood/auth/user-code", c.body);
    EXPECT_EQ(w.Status(), c.status) << c.name << " " << w.Body();
    // The fatal form guards the index on the next line: with no lookup recorded, lookups[0] would
    // be out of range.
    ASSERT_EQ(rig.lookups.size(), 1u) << c.name;
    EXPECT_EQ(rig.lookups[0], c.want_lookup) << c.name;
    // The records of both fakes are joined, so an extra call on the client that was not chosen
    // also fails the comparison.
    auto calls = rig.def->calls;
    calls.insert(calls.end(), rig.b->calls.begin(), rig.b->calls.end());
    EXPECT_EQ(calls, c.want_call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want_call})
        << c.name;
    if (c.status == 503) {
      EXPECT_EQ(BodyJSON(w)["error"], "iFood client unavailable (cadastre/ative a loja antes)");
    } else {
      // Compared as raw text, so the order of the members and the closing newline are part of what
      // the test holds fixed.
      EXPECT_EQ(w.Body(),
                R"({"userCode":"ABCD","authorizationCodeVerifier":"v","verificationUrl":"https://portal.example",)"
                R"("verificationUrlComplete":"https://portal.example?c=ABCD","expiresIn":600})"
                "\n");
    }
  }

  IFoodRig rig;
  // A set fail text makes the fake refuse with exactly that message, which must arrive unchanged
  // in the 400 answer.
  rig.def->fail = "client_id is required to request user code";
  auto w = rig.Post("/v1/ifood/auth/user-code", "");
  EXPECT_EQ(w.Status(), 400);
  EXPECT_EQ(BodyJSON(w)["error"], "client_id is required to request user code");
  ASSERT_EQ(rig.def->remaining.size(), 1u);
  // An upper bound only: some of the 30 seconds has already gone when the fake reads the clock.
  EXPECT_LE(*rig.def->remaining[0], 30s);
}

// The second step is strict where the first is lenient. One rig serves all four requests, so the
// lookups are checked right after the bad body, while the list should still be empty.
TEST(IFoodRoutes, LinkNeedsAJSONBodyAndALiveAccount) {
  IFoodRig rig;
  auto bad = rig.Post("/v1/ifood/auth/link", "not json");
  EXPECT_EQ(bad.Status(), 400);
  EXPECT_EQ(BodyJSON(bad)["error"], "invalid body");
  // A bad body must be refused before an account is looked up.
  EXPECT_TRUE(rig.lookups.empty());

  auto unknown = rig.Post("/v1/ifood/auth/link", R"({"id_conta":"zz","authorization_code":"C1"})");
  EXPECT_EQ(unknown.Status(), 503);
  EXPECT_EQ(BodyJSON(unknown)["error"], "iFood client unavailable (cadastre/ative a loja antes)");

  auto ok = rig.Post("/v1/ifood/auth/link", R"({"id_conta":"B","authorization_code":"C1"})");
  EXPECT_EQ(ok.Status(), 200);
  EXPECT_EQ(ok.Body(), "{\"status\":\"linked\"}\n");
  EXPECT_EQ(rig.b->calls, std::vector<std::string>{"link:C1"});

  rig.def->fail = "authorization code is required";
  // No account is given, so the default client gets the call, and the code of three spaces is left
  // for it to reject.
  auto refused = rig.Post("/v1/ifood/auth/link", R"({"authorization_code":"   "})");
  EXPECT_EQ(refused.Status(), 400);
  EXPECT_EQ(BodyJSON(refused)["error"], "authorization code is required");
}

// Walks through the ways an order can lead to a client. B is used only if the store can be read,
// names B and B is live; otherwise the default client serves, and 503 remains when that one is off
// too.
TEST(IFoodRoutes, ActionsPickTheOrdersAccountClient) {
  struct Case {
    std::string name;
    // Order id to stored account; a case without an entry stands for an order the store does not
    // know.
    std::map<std::string, std::string> contas;
    bool with_default, with_b, with_store, fail_reads;
    std::string want;  // "default", "B" or "" (503)
  };
  const Case cases[] = {
      {"stored under B", {{"o1", "B"}}, true, true, true, false, "B"},
      {"B only", {{"o1", "B"}}, false, true, true, false, "B"},
      {"not stored", {}, true, true, true, false, "default"},
      {"stored without account", {{"o1", " "}}, true, true, true, false, "default"},
      {"B not live", {{"o1", "B"}}, true, false, true, false, "default"},
      {"store read fails", {{"o1", "B"}}, true, true, true, true, "default"},
      {"no store", {{"o1", "B"}}, true, true, false, false, "default"},
      {"neither", {{"o1", "C"}}, false, true, true, false, ""},
  };
  for (const auto& c : cases) {
    IFoodRig rig(c.with_store);
    // Set even in the case without a store, where it must have no effect because the router was
    // given none.
    rig.store->contas = c.contas;
    rig.store->fail_reads = c.fail_reads;
    rig.with_default = c.with_default;
    rig.with_b = c.with_b;
    auto w = rig.Post("/v1/ifood/orders/o1/confirm");
    if (c.want.empty()) {
      EXPECT_EQ(w.Status(), 503) << c.name;
      EXPECT_EQ(BodyJSON(w)["error"], "iFood client unavailable") << c.name;
      // The answer is all there is to check here, since no client was chosen.
      continue;
    }
    EXPECT_EQ(w.Status(), 200) << c.name << " " << w.Body();
    auto& used = c.want == "B" ? rig.b : rig.def;
    // The other client is checked as well, to show that an action is not sent to two accounts.
    auto& other = c.want == "B" ? rig.def : rig.b;
    EXPECT_EQ(used->calls, std::vector<std::string>{"confirm:o1"}) << c.name;
    EXPECT_TRUE(other->calls.empty()) << c.name;
  }
}

// Runs every action three times: accepted, refused by iFood, and accepted with a failing store.
// The local write may happen only in the accepted runs, and its failure must not change the
// answer.
TEST(IFoodRoutes, ActionsWriteTheLocalStatusOnlyAfterSuccess) {
  struct Case {
    std::string suffix, body;
    // The store fake notes a status write as "status:o1:CONFIRMED" and a cancellation as
    // "cancelled:o1", so the text also tells which store method was used.
    std::string want_call, want_write;
  };
  const Case cases[] = {
      {"confirm", "", "confirm:o1", "status:o1:CONFIRMED"},
      {"dispatch", "", "dispatch:o1", "status:o1:DISPATCHED"},
      {"readyToPickup", "", "readyToPickup:o1", "status:o1:READY_TO_PICKUP"},
      {"requestCancellation", R"({"reason":"sem entregador","cancellation_code":"501"})", "requestCancellation:o1",
       "status:o1:CANCELLATION_REQUESTED"},
      {"acceptCancellation", "", "acceptCancellation:o1", "cancelled:o1"},
      {"denyCancellation", "", "denyCancellation:o1", "status:o1:CANCELLATION_DENIED"},
  };
  for (const auto& c : cases) {
    {
      IFoodRig rig;
      auto w = rig.Post("/v1/ifood/orders/o1/" + c.suffix, c.body);
      EXPECT_EQ(w.Status(), 200) << c.suffix << " " << w.Body();
      EXPECT_EQ(w.Body(), "{\"status\":\"ok\"}\n") << c.suffix;
      EXPECT_EQ(rig.def->calls, std::vector<std::string>{c.want_call}) << c.suffix;
      EXPECT_EQ(rig.store->writes, std::vector<std::string>{c.want_write}) << c.suffix;
      // at(0) throws if the fake recorded no call, so a missing call fails the test and does not
      // read past the end.
      EXPECT_LE(*rig.def->remaining.at(0), 30s) << c.suffix;
    }
    {  // iFood refuses: the error text, the local status left alone
      IFoodRig rig;
      // The same text serves all suffixes; the route passes it on and does not interpret it.
      rig.def->fail = "action /confirm: status 409: order already confirmed";
      auto w = rig.Post("/v1/ifood/orders/o1/" + c.suffix, c.body);
      EXPECT_EQ(w.Status(), 400) << c.suffix;
      EXPECT_EQ(BodyJSON(w)["error"], "action /confirm: status 409: order already confirmed") << c.suffix;
      EXPECT_TRUE(rig.store->writes.empty()) << c.suffix;
    }
    {  // a failed local write is only logged
      IFoodRig rig;
      rig.store->fail_writes = true;
      // Must exist before the request is sent, or the warning would be missed.
      testing::LogCapture logs;
      auto w = rig.Post("/v1/ifood/orders/o1/" + c.suffix, c.body);
      EXPECT_EQ(w.Status(), 200) << c.suffix;
      // The result of marking an order cancelled is discarded by the handler, so no such warning
      // is expected for this action.
      if (c.suffix != "acceptCancellation") {
        EXPECT_TRUE(logs.log.Contains("falha ao atualizar status local do pedido iFood")) << c.suffix;
      }
    }
  }

  IFoodRig rig;
  auto w = rig.Post("/v1/ifood/orders/o1/requestCancellation", "no json");
  EXPECT_EQ(w.Status(), 400);
  // Only the prefix is compared, since the decoder's own message follows it.
  EXPECT_TRUE(BodyJSON(w)["error"].get<std::string>().starts_with("invalid body: ")) << w.Body();
  EXPECT_TRUE(rig.def->calls.empty());
  EXPECT_TRUE(rig.store->writes.empty());

  // An object without members can be read, so the request goes on and both texts arrive empty.
  auto empty_members = rig.Post("/v1/ifood/orders/o1/requestCancellation", "{}");
  EXPECT_EQ(empty_members.Status(), 200);
  // The extra parentheses keep the macro from taking the comma between the template arguments as
  // its own.
  EXPECT_EQ(rig.def->cancellations, (std::vector<std::pair<std::string, std::string>>{{"", ""}}));
}

TEST(IFoodRoutes, IngestOnceNeedsReadyCredentialsAndAnswers202) {
  {
    IFoodRig rig;
    // Replacing the client after construction works because the callback reads def at the time of
    // the request. The false makes the new fake report incomplete credentials.
    rig.def = std::make_shared<FakeIFoodClient>("default", false);
    auto w = rig.Post("/v1/ifood/ingest-once");
    EXPECT_EQ(w.Status(), 400);
    EXPECT_EQ(BodyJSON(w)["error"], "iFood credentials incomplete (client_id, client_secret, merchant_id)");
    EXPECT_EQ(rig.passes, 0);
  }
  {
    IFoodRig rig;
    auto w = rig.Post("/v1/ifood/ingest-once");
    EXPECT_EQ(w.Status(), 202);
    EXPECT_EQ(BodyJSON(w), (core::Json{{"detail", "round executed — check logs"}, {"status", "accepted"}}));
    EXPECT_EQ(rig.passes, 1);
    EXPECT_LE(*rig.pass_remaining, 90s);
  }
  for (bool with_store : {true, false}) {
    IFoodRig rig(with_store);
    // With a store the default client is off, and without a store it is on, so each round lacks
    // exactly one of the two.
    rig.with_default = !with_store;  // either one missing
    auto w = rig.Post("/v1/ifood/ingest-once");
    EXPECT_EQ(w.Status(), 503);
    EXPECT_EQ(BodyJSON(w)["error"], "iFood ingest unavailable (client or MySQL)");
    EXPECT_EQ(rig.passes, 0);
  }
}

// Stands in for the credentials check only; a test flips ready between requests.
class FakeODClient final : public OpenDeliveryClientView {
 public:
  bool ready = true;
  bool Ready() const override { return ready; }
};
// Counts passes, which shows whether a refused request still reached the worker.
class FakeODWorker final : public OpenDeliveryWorkerPass {
 public:
  int passes = 0;
  void RunOnce(const core::Context&) override { ++passes; }
};
// Gives out one client and one worker and notes the platform code of each request. The members
// have the fakes' own types, so tests can reach ready and passes, and a null pointer plays an
// account that is not loaded.
class FakeODAccess final : public VovAzuvivizAccess {
 public:
  std::shared_ptr<FakeODClient> client = std::make_shared<FakeODClient>();
  std::shared_ptr<FakeODWorker> worker = std::make_shared<FakeODWorker>();
  std::vector<std::string> codes;
  std::shared_ptr<OpenDeliveryClientView> DefaultClient(std::string_view code) override {
    codes.emplace_back(code);
    return client;
  }
  std::shared_ptr<OpenDeliveryWorkerPass> DefaultWorker(std::string_view code) override {
    codes.emplace_back(code);
    return worker;
  }
};

TEST(IFoodRoutes, VovAzuvivizIngestOnce) {
  // Builds a new router for each call but around the same access object, so counts and codes carry
  // over from one call to the next.
  auto run = [](std::shared_ptr<FakeODAccess> acc) {
    Deps d;
    d.Cfg.APIStaticKey = std::string(testing::kTestKey);
    d.VovAzuviviz = acc;
    return testing::CallV1(NewRouter(std::move(d)), "POST", "/v1/vovazuviviz/ingest-once");
  };
  auto acc = std::make_shared<FakeODAccess>();
  auto ok = run(acc);
  EXPECT_EQ(ok.Status(), 202);
  EXPECT_EQ(BodyJSON(ok)["listing"], "GET /v1/orders lista o que já está no MySQL");
  EXPECT_EQ(acc->worker->passes, 1);
  // One entry from the client request and one from the worker request; both must use the same
  // platform code.
  EXPECT_EQ(acc->codes, (std::vector<std::string>{"MCAI", "MCAI"}));

  acc->client->ready = false;
  auto incomplete = run(acc);
  EXPECT_EQ(incomplete.Status(), 400);
  EXPECT_EQ(BodyJSON(incomplete)["error"], "credenciais VovAzuviviz incompletas (merchant_id, client_id, client_secret)");
  // Still the single pass of the first call: incomplete credentials must stop the route before the
  // worker runs.
  EXPECT_EQ(acc->worker->passes, 1);

  acc->worker = nullptr;  // no MCAI account loaded
  auto none = run(acc);
  EXPECT_EQ(none.Status(), 503);
  EXPECT_EQ(BodyJSON(none)["error"], "VovAzuviviz ingest indisponível (cliente ou MySQL)");
}

}  // namespace
}  // namespace quintaro::httpapi
