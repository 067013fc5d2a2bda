// The Anota AI client against the fake gateway on a fake clock: the page id, readiness, framing,
// the 401 rule, the calls, the action replies and the already-advanced rule.
#include "platform/anotaai/client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <fmt/format.h>

#include "adapters/httpclient/curl_transport.hpp"
#include "platform/kit/action_error.hpp"
#include "ports/errors.hpp"
#include "support/captured_log_writer.hpp"
#include "support/fake_aa_peer.hpp"
#include "support/temp_dir.hpp"

namespace quintaro::anotaai {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeAAPeer;
using testsupport::Fault;

// Gives each test its own fake gateway, clock and token cache directory. Clients and the token
// sources they create keep a raw pointer to `clock_`, so neither may be used after the fixture is
// gone.
class AAClientTest : public ::testing::Test {
 protected:
  // Token sources are shared across the process; one left from an earlier test could bring its
  // token along and upset the request counts.
  void SetUp() override { resetOAuthSources(); }
  // Runs while `clock_` and `peer_` still exist, before the sources' pointer to the clock would
  // dangle.
  void TearDown() override { resetOAuthSources(); }

  // Passes every readiness rule, so a test can break one field and know which rule it hits.
  AnotaAiConfig Config() const {
    AnotaAiConfig c;
    c.Token = FakeAAPeer::StoreToken("7");
    c.APIv2 = true;
    c.GatewayURL = peer_.URL();
    c.ClientID = "cid";
    c.ClientSecret = "secret";
    c.TokenCacheDir = dir_.Str();
    c.PollInterval = 30s;
    return c;
  }
  std::shared_ptr<Client> Make(AnotaAiConfig cfg) {
    // The blank id is deliberate: it lets a test see the fallback to "default".
    return NewClient(" ", std::move(cfg), ClientOptions{.hc = hc_, .clock = &clock_});
  }
  std::shared_ptr<Client> Make() { return Make(Config()); }

  core::Context ctx_ = core::Context::Background();
  FakeAAPeer peer_;
  core::FakeClock clock_;
  testsupport::TempDir dir_{"aa-client"};
  // A real curl transport, so requests cross an actual connection and are judged as the peer
  // receives them; the 10 s limit is real time, not `clock_`.
  std::shared_ptr<const httpx::Client> hc_ = std::make_shared<httpx::Client>(httpx::SharedTransport(), 10s);
};

TEST(PageID, FromTheStoreToken) {
  // The blanks sit inside the claim's text; the second case adds more around the token, so both
  // trims are exercised.
  const std::string claims = core::Base64Encode(R"({"idpage":" 7 "})", core::Base64Kind::kRawURL);
  struct Case {
    const char* name;
    std::string token;
    std::string want;
  };
  // The empty results cover a wrong number of parts, undecodable or non-object claims, a claim
  // that is missing or not text, and control characters. Trimming removes blanks at the ends but
  // does not rescue a tab in the middle.
  const Case cases[] = {
      {"plain", FakeAAPeer::StoreToken("7"), "7"},
      {"blanks around token and claim", "  h." + claims + ".s\n", "7"},
      {"padded middle", "h." + core::Base64Encode(R"({"idpage":"abc"})", core::Base64Kind::kURL) + "==.s", "abc"},
      {"two parts", "h." + claims, ""},
      {"four parts", "h." + claims + ".s.x", ""},
      {"bad base64url", "h.!!!.s", ""},
      {"claims a list", FakeAAPeer::StoreTokenWithClaims(nlohmann::json::array({1})), ""},
      {"idpage a number", FakeAAPeer::StoreTokenWithClaims({{"idpage", 7}}), ""},
      {"no idpage", FakeAAPeer::StoreTokenWithClaims({{"page", "7"}}), ""},
      {"idpage with a line break", FakeAAPeer::StoreToken("7\r\nX-A: 1"), ""},
      {"idpage with a tab inside", FakeAAPeer::StoreToken("7\t8"), ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pageIDFromToken(c.token), c.want) << c.name;
  // 1 << 20 is 1,048,576 digits; the full length must come back, which shows that the reader does
  // not shorten a long id.
  const std::string long_id(1 << 20, '9');
  EXPECT_EQ(pageIDFromToken(FakeAAPeer::StoreToken(long_id)).size(), long_id.size());
}

TEST(Truthiness, OfSuccess) {
  // Written as JSON text so that types stay distinct: `1` is a number, `"1"` with its quotes a
  // string, and `[true]` is false although it holds a true value.
  const std::pair<const char*, bool> cases[] = {
      {"true", true},     {"false", false},   {"1", true},         {"0", false},        {"-2", true},
      {"0.5", true},      {"0.0", false},     {R"(" YES ")", true}, {R"("True")", true}, {R"("1")", true},
      {R"("no")", false}, {R"("")", false},   {"null", false},     {"{}", false},       {"[true]", false},
  };
  for (const auto& [json, want] : cases) {
    const core::Json v = core::ParseJSON(json).value();
    EXPECT_EQ(truthy(&v), want) << json;
  }
  // The null pointer is what `postAction` passes when the reply has no `success`.
  EXPECT_FALSE(truthy(nullptr));
}

TEST_F(AAClientTest, ReadinessReasonsAndTheMemo) {
  struct Case {
    const char* name;
    std::function<void(AnotaAiConfig&)> edit;
    std::string code;  // empty: ready
  };
  // Two cases break two rules at once to fix their order: without token and secret the token is
  // reported, and with a missing secret and an unreadable token the credentials are.
  const Case cases[] = {
      {"ready", [](AnotaAiConfig&) {}, ""},
      {"no store token", [](AnotaAiConfig& c) { c.Token.clear(); c.ClientSecret.clear(); }, "AA_TOKEN_MISSING"},
      {"no client id", [](AnotaAiConfig& c) { c.ClientID.clear(); }, "AA_APP_CREDENTIALS_MISSING"},
      {"no secret", [](AnotaAiConfig& c) { c.ClientSecret.clear(); c.Token = "x"; }, "AA_APP_CREDENTIALS_MISSING"},
      {"no page id", [](AnotaAiConfig& c) { c.Token = "a.b.c"; }, "AA_PAGE_ID_MISSING"},
      {"page id that would add a header", [](AnotaAiConfig& c) { c.Token = FakeAAPeer::StoreToken("7\r\nX-A: 1"); },
       "AA_PAGE_ID_MISSING"},
  };
  const std::map<std::string, std::string> reasons = {
      {"AA_TOKEN_MISSING", "token da loja ausente"},
      {"AA_APP_CREDENTIALS_MISSING", "credenciais OAuth da aplicação ausentes no build"},
      {"AA_PAGE_ID_MISSING", "token da loja sem a claim idpage (cole o Token da unidade do Portal de Integração)"},
  };
  for (const auto& c : cases) {
    AnotaAiConfig cfg = Config();
    c.edit(cfg);
    auto client = Make(cfg);
    const NotReady nr = client->NotReadyReason();
    EXPECT_EQ(nr.code, c.code) << c.name;
    EXPECT_EQ(client->Ready(), c.code.empty()) << c.name;
    // The ready case ends here; the rest expects a reason and failing calls.
    if (c.code.empty()) continue;
    EXPECT_EQ(nr.reason, reasons.at(c.code)) << c.name;
    // The first report is new, the second a repeat, and setting even the same configuration clears
    // the memo.
    EXPECT_TRUE(client->noteNotReady(nr.reason)) << c.name;
    EXPECT_FALSE(client->noteNotReady(nr.reason)) << c.name;
    client->SetConfig(cfg);
    EXPECT_TRUE(client->noteNotReady(nr.reason)) << c.name << ": a settings change reports it again";

    // Not ready: every call fails before any exchange.
    const std::vector<core::Error> errors = {
        client->FetchList(ctx_).error(), client->FetchOrderJSON(ctx_, "o1").error(),
        client->Accept(ctx_, "o1").error(), client->MarkReady(ctx_, "o1").error(),
        client->Finalize(ctx_, "o1").error()};
    for (const auto& e : errors) EXPECT_EQ(e.message(), "token JWT ausente") << c.name;
  }
  // Counts token requests as well as API calls: across all the cases above not one request reached
  // the gateway.
  EXPECT_EQ(peer_.gateway().RequestCount(), 0u);

  auto client = Make();
  EXPECT_EQ(client->IDConta(), "default");
  EXPECT_TRUE(client->APIv2());
  EXPECT_TRUE(client->HasPageID());
  EXPECT_EQ(client->PollInterval(), 30s);
  client->SetActive(false);
  EXPECT_FALSE(client->ConfigSnapshot().Active);
}

TEST_F(AAClientTest, FramingOfEveryCall) {
  AnotaAiConfig cfg = Config();
  // Blanks and extra slashes around the address must vanish, or the expected targets below would
  // not match.
  cfg.GatewayURL = " " + peer_.URL() + "/// ";
  auto client = Make(cfg);
  EXPECT_EQ(client->base(), peer_.URL() + "/api-old/partnerauth/v2");
  // These ids would alter the path if sent raw: one holds a slash, the other means the parent
  // directory.
  peer_.PutOrder("a/b", 0);
  peer_.PutOrder("..", 0);

  auto list = client->FetchList(ctx_);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(*list, R"({"info":{"docs":[]}})");
  ASSERT_TRUE(client->FetchOrderJSON(ctx_, "a/b"));
  ASSERT_TRUE(client->FetchOrderJSON(ctx_, ".."));
  ASSERT_TRUE(client->Accept(ctx_, "a/b"));
  ASSERT_TRUE(client->MarkReady(ctx_, "o 1"));
  ASSERT_TRUE(client->Finalize(ctx_, "o1"));

  const std::vector<std::string> targets = {
      "/api-old/partnerauth/v2/ping/list?excludeIfood=0", "/api-old/partnerauth/v2/ping/get/a%2Fb",
      "/api-old/partnerauth/v2/ping/get/%2E%2E",          "/api-old/partnerauth/v2/order/accept/a%2Fb",
      "/api-old/partnerauth/v2/order/ready/o%201",        "/api-old/partnerauth/v2/order/finalize/o1",
  };
  // The six calls above are compared by position, so `targets` must keep their order.
  const auto sent = peer_.APIRequests();
  ASSERT_EQ(sent.size(), targets.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].target, targets[i]);
    EXPECT_EQ(sent[i].Header("Authorization"), "Bearer aa-1") << targets[i];
    EXPECT_EQ(sent[i].Header("x-page-id"), "7") << targets[i];
    EXPECT_EQ(sent[i].Header("Accept"), "application/json") << targets[i];
    EXPECT_EQ(sent[i].Header("Content-Type"), "application/json") << targets[i];
    EXPECT_EQ(sent[i].Header("User-Agent"), UserAgent()) << targets[i];
  }
  // Six calls shared one token; a source that asked again per call would show here.
  EXPECT_EQ(peer_.TokenRequests(), 1);
  EXPECT_EQ(peer_.gateway().Requests("POST", FakeAAPeer::kTokenTarget)[0].Header("User-Agent"), UserAgent());
  const auto actions = peer_.orderActions().Calls();
  ASSERT_EQ(actions.size(), 3u);
  // The peer sees the ids decoded again, so the escaping loses nothing.
  EXPECT_EQ(actions[0].order_id, "a/b");
  EXPECT_EQ(actions[1].order_id, "o 1");
  EXPECT_TRUE(peer_.Complaints().empty());
  // The version is spelled out, so a change of `build::kVersion` has to be made here too.
  EXPECT_TRUE(UserAgent().starts_with("quintaro/2026.12.01 (production; ")) << UserAgent();
  EXPECT_TRUE(UserAgent().ends_with(")")) << UserAgent();

  // 204: no orders, no error. Other statuses quote the body.
  peer_.faults().Set("list", Fault::Status(204, 1));
  auto none = client->FetchList(ctx_);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->has_value());
  peer_.faults().Set("list", Fault::Status(500, 1, "falhou"));
  EXPECT_EQ(client->FetchList(ctx_).error().message(), "list: status 500 falhou");
  EXPECT_EQ(client->FetchOrderJSON(ctx_, "nenhum").error().message(), R"(get order: status 404 {"message":"not found"})");
}

TEST_F(AAClientTest, A401IsRepeatedOnceOnlyWhenTheSourceRenews) {
  testsupport::LogCapture logs;
  auto client = Make();
  ASSERT_TRUE(client->FetchList(ctx_));
  // Later counts are relative to this point, after the first list has fetched a token and used it.
  const std::size_t base = peer_.APIRequests().size();

  // Refused four minutes after it was issued: the 401 is the answer, after one exchange.
  peer_.RevokeTokens();
  clock_.Advance(4min);
  auto early = client->FetchList(ctx_);
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().message().starts_with("list: status 401 ")) << early.error().message();
  EXPECT_EQ(peer_.APIRequests().size(), base + 1);
  EXPECT_EQ(peer_.TokenRequests(), 1);

  // Ten minutes: a new token and one more exchange, which succeeds.
  clock_.Advance(6min);
  auto renewed = client->FetchList(ctx_);
  ASSERT_TRUE(renewed) << renewed.error().message();
  // One exchange from the early refusal plus two from this call, the refused one and its
  // repetition, make `base` + 3.
  EXPECT_EQ(peer_.APIRequests().size(), base + 3);
  EXPECT_EQ(peer_.TokenRequests(), 2);
  EXPECT_EQ(peer_.APIRequests().back().Header("Authorization"), "Bearer aa-2");
  auto info = logs.log.FindJson("msg", "401 na API: repetindo uma vez com token oauth novo");
  ASSERT_TRUE(info);
  // The query string is left out of the log line.
  EXPECT_EQ((*info)["path"], "/ping/list");

  // The repeated exchange refused too: its 401 stands, no third exchange.
  clock_.Advance(10min);
  // Two refusals are needed, one for the first exchange and one for its repetition.
  peer_.faults().Set("action", Fault::Unauthorized(2));
  auto twice = client->Accept(ctx_, "o1");
  ASSERT_FALSE(twice);
  EXPECT_EQ(kit::AsActionError(twice.error())->Status, 401);
  // Two more exchanges on top of `base` + 3.
  EXPECT_EQ(peer_.APIRequests().size(), base + 5);
}

TEST_F(AAClientTest, ActionRepliesCountAsDoneWithAWarningWhenSuccessIsNotTruthy) {
  struct Case {
    const char* name;
    Answer reply;
    bool warns;
  };
  // An object without a truthy `success` warns, whereas a reply that is no JSON, like the empty
  // body or the page, does not.
  const Case cases[] = {
      {"true", Answer::Json(200, R"({"success":true})"), false},
      {"text false", Answer::Json(200, R"({"success":"false"})"), true},
      {"zero", Answer::Json(200, R"({"success":0})"), true},
      {"absent", Answer::Json(200, R"({"message":"ok"})"), true},
      {"YES with blanks", Answer::Json(201, R"({"success":" YES "})"), false},
      {"empty body", Answer::Status(204), false},
      {"HTML", Answer::Text(200, "<html>ok</html>"), false},
  };
  auto client = Make();
  for (const auto& c : cases) {
    // A fresh capture per case keeps an earlier warning from being counted for a later reply.
    testsupport::LogCapture logs;
    peer_.orderActions().Script("finalize", {c.reply});
    auto r = client->Finalize(ctx_, "o1");
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(logs.log.FindJson("code", "AA_ACTION_ACK_INVALID").has_value(), c.warns) << c.name;
    EXPECT_EQ(logs.log.Contains("corpo da ação no pedido com success=false"), c.warns) << c.name;
    // The action ends as done in the log even after a warning.
    EXPECT_TRUE(logs.log.Contains("ação no pedido OK")) << c.name;
  }
}

TEST_F(AAClientTest, RefusedActionsAndTheAlreadyAdvancedRule) {
  struct Case {
    const char* name;
    const char* action;
    int status;
    std::optional<int> check;  // the order's document; none: not found
    bool advanced;
    bool fetches;
  };
  // The check code is weighed against the step asked for: 1, 2 and -2 are past accepting, but 1
  // and -2 are not past ready, while 3 is. A cancelled order, check 4, does not count as advanced.
  const Case cases[] = {
      {"accept 409, check 2", "accept", 409, 2, true, true},
      {"accept 409, check 1", "accept", 409, 1, true, true},
      {"accept 409, check -2", "accept", 409, -2, true, true},
      {"accept 409, check 0", "accept", 409, 0, false, true},
      {"accept 409, cancelled", "accept", 409, 4, false, true},
      {"accept 400, order not found", "accept", 400, std::nullopt, false, true},
      {"ready 409, check 1", "ready", 409, 1, false, true},
      {"ready 422, check 3", "ready", 422, 3, true, true},
      {"ready 409, check -2", "ready", 409, -2, false, true},
      {"accept 401", "accept", 401, 2, false, false},
      {"accept 408", "accept", 408, 2, false, false},
      {"ready 410", "ready", 410, 2, false, false},
      {"accept 429", "accept", 429, 2, false, false},
      {"accept 500", "accept", 500, 2, false, false},
  };
  // The clock stands still in this test, so the token is too fresh to renew and the scripted 401
  // comes back without a repetition.
  auto client = Make();
  for (const auto& c : cases) {
    // The case name serves as order id, so documents and fetch counts of the cases do not mix.
    const std::string id = c.name;
    // With no check code the order is unknown to the peer, the read fails, and the refusal must
    // come back untouched.
    if (c.check) peer_.PutOrder(id, *c.check);
    peer_.orderActions().Script(c.action, {Answer::Json(c.status, R"({"message":"recusado"})")});
    const bool accept = std::string_view(c.action) == "accept";
    auto refused = accept ? client->Accept(ctx_, id) : client->MarkReady(ctx_, id);
    ASSERT_FALSE(refused) << c.name;
    const std::string text = fmt::format(R"({}: status {} {{"message":"recusado"}})", c.action, c.status);
    EXPECT_EQ(refused.error().message(), text) << c.name;

    auto r = client->classifyTransition(ctx_, id, accept ? kStepAccepted : kStepReady, refused);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(core::Is(r.error(), ports::ErrOrderAlreadyAdvanced), c.advanced) << c.name;
    EXPECT_EQ(r.error().message(), c.advanced ? "pedido já avançado na plataforma: " + text : text) << c.name;
    // The advanced error still wraps the refusal, so its status can be read in both outcomes.
    const auto action_error = kit::AsActionError(r.error());
    ASSERT_TRUE(action_error) << c.name;
    EXPECT_EQ(action_error->Status, c.status) << c.name;
    // Zero fetches prove that the excluded statuses return before the order is read.
    EXPECT_EQ(peer_.documents().Fetches(id), c.fetches ? 1u : 0u) << c.name;
  }
  // A successful outcome passes straight through.
  EXPECT_TRUE(client->classifyTransition(ctx_, "o1", kStepAccepted, {}));
  // An error without an `ActionError` inside keeps its text, whatever the order's state.
  const core::Result<void> other = core::Fail("oauth: status 503 fora");
  EXPECT_EQ(client->classifyTransition(ctx_, "o1", kStepAccepted, other).error().message(), "oauth: status 503 fora");
}

TEST_F(AAClientTest, AGatewayTokenThatWouldAddHeaderLinesIsNeverSent) {
  // The JSON escapes decode to a real carriage return and line feed within the token.
  peer_.gateway().Queue("POST", std::string(FakeAAPeer::kTokenTarget),
                        {Answer::Json(200, R"({"accessToken":"t\r\nX-Injected: 1","expiresIn":3600})")});
  auto client = Make();
  auto r = client->FetchList(ctx_);
  ASSERT_FALSE(r);
  // The message names the header but, as the next check requires, does not quote the token's text.
  EXPECT_NE(r.error().message().find("header \"Authorization\" holds CR, LF or NUL"), std::string::npos)
      << r.error().message();
  EXPECT_EQ(r.error().message().find("X-Injected"), std::string::npos) << r.error().message();
  // The failure comes before sending: no API request arrived, and the loop below looks at the
  // token requests as well.
  EXPECT_TRUE(peer_.APIRequests().empty());
  for (const auto& req : peer_.gateway().Requests()) EXPECT_FALSE(req.Header("X-Injected")) << req.target;
}

}  // namespace
}  // namespace quintaro::anotaai
