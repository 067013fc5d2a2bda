#include "platform/opendelivery/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/opendelivery/client_test_util.hpp"
#include "platform/opendelivery/signing.hpp"
#include "ports/errors.hpp"

namespace quintaro::opendelivery {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeODPeer;
using testsupport::Fault;
using testutil::CredsFor;

core::Context Ctx() { return core::Context::Background(); }

std::string Header(const testsupport::RecordedRequest& r, std::string_view name) {
  return r.Header(name).value_or("<absent>");
}

// The signature the peer's clock-free rule gives for a recorded request.
std::string SignatureOf(const FakeODPeer& peer, const testsupport::RecordedRequest& r, std::string_view secret) {
  auto text = SignatureString(peer.URL() + r.target, r.body);
  return text ? SignHMAC(secret, *text) : "<unsignable>";
}

// ---- request frame ----------------------------------------------------------------------------------

TEST(ODClientFrame, EachCallCarriesItsRowsHeadersAndBody) {
  struct Case {
    std::string name;
    Spec row;
    std::string merchant;
    std::function<core::Result<void>(Client&)> call;
    std::string method, path;
    std::string polling_merchants;  // "<absent>" when not sent
    std::string merchant_header;    // x-merchant-id
    std::string body;               // "<json>" for the action body
  };
  auto poll = [](Client& c) -> core::Result<void> {
    auto r = c.PollEventsByType(Ctx(), "");
    return r ? core::Result<void>{} : std::unexpected(r.error());
  };
  auto fetch = [](Client& c) -> core::Result<void> {
    auto r = c.FetchOrderJSON(Ctx(), "a b/c");
    return r ? core::Result<void>{} : core::Result<void>{};  // 404 is fine: the frame is under test
  };
  const std::vector<Case> cases = {
      {"plain poll", testutil::PlainRow(), " m1 ", poll, "GET", "/od/v1/events:polling", "m1", "<absent>", ""},
      {"array poll", testutil::ArrayRow(), "m1", poll, "GET", "/v1/events:polling", "[\"m1\"]", "<absent>", ""},
      {"hashed poll", testutil::SignedRow(), "42", poll, "GET", "/v1/events:polling", "uuid-42", "<absent>", ""},
      {"list row fetch", testutil::ListRow(), " m9 ", fetch, "GET", "/v1/orders/a%20b%2Fc", "<absent>", "m9", ""},
      {"plain confirm", testutil::PlainRow(), "m1", [](Client& c) { return c.ConfirmOrder(Ctx(), "o1"); }, "POST",
       "/od/v1/orders/o1/confirm", "<absent>", "<absent>", ""},
      {"array conclude", testutil::ArrayRow(), "m1", [](Client& c) { return c.ConcludeOrder(Ctx(), "o1"); }, "POST",
       "/v1/orders/o1/finished", "<absent>", "<absent>", "<json>"},
      {"list confirm", testutil::ListRow(), "m1", [](Client& c) { return c.ConfirmOrder(Ctx(), "o1"); }, "POST",
       "/v1/orders/o1/confirm", "<absent>", "m1", "<json>"},
      {"list dispatch", testutil::ListRow(), "m1", [](Client& c) { return c.DispatchOrder(Ctx(), "o1"); }, "POST",
       "/v1/orders/o1/dispatch", "<absent>", "m1", "{}"},
      {"dot order id", testutil::PlainRow(), "m1", [](Client& c) { return c.Preparing(Ctx(), ".."); }, "POST",
       "/od/v1/orders/%2E%2E/preparing", "<absent>", "<absent>", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakeODPeer peer(tc.row);
    peer.AcceptCode("code-1");
    auto creds = CredsFor(peer, tc.merchant);
    creds.AuthorizationCode = "code-1";
    Client c(tc.row, creds);
    auto done = tc.call(c);
    ASSERT_TRUE(done.has_value()) << done.error().message();
    auto reqs = peer.http().Requests();
    ASSERT_GE(reqs.size(), 2u);
    const auto& r = reqs.back();
    EXPECT_EQ(r.method, tc.method);
    EXPECT_EQ(r.Path(), tc.path);
    EXPECT_EQ(Header(r, "Authorization"), "Bearer " + peer.LastAccessToken());
    EXPECT_EQ(Header(r, "x-polling-merchants"), tc.polling_merchants);
    EXPECT_EQ(Header(r, "x-merchant-id"), tc.merchant_header);
    EXPECT_EQ(Header(r, "client-type"), tc.row.StaticHeaders.empty() ? "<absent>" : "quintaro");
    if (tc.method == "POST") {
      EXPECT_EQ(Header(r, "Content-Type"), "application/json");
    }
    if (tc.body == "<json>") {
      auto j = nlohmann::json::parse(r.body);
      EXPECT_EQ(j["orderExternalCode"], "o1");
      EXPECT_EQ(j.begin().key(), "createdAt");
      EXPECT_TRUE(j["createdAt"].get<std::string>().ends_with("Z"));
    } else {
      EXPECT_EQ(r.body, tc.body);
    }
    const std::string sig = Header(r, "X-App-Signature");
    if (tc.row.SignRequests) {
      EXPECT_EQ(sig, SignatureOf(peer, r, "secret"));
    } else {
      EXPECT_EQ(sig, "<absent>");
    }
    EXPECT_TRUE(peer.Complaints().empty()) << peer.Complaints().front();
  }
}

TEST(ODClientFrame, MerchantHeaderWithoutAMerchant) {
  EXPECT_EQ(Client(testutil::PlainRow(), Credentials{}).merchantHeaderValue(), std::optional<std::string>(""));
  EXPECT_EQ(Client(testutil::ArrayRow(), Credentials{}).merchantHeaderValue(), std::optional<std::string>("[]"));
  EXPECT_EQ(Client(testutil::ListRow(), Credentials{}).merchantHeaderValue(), std::nullopt);
}

TEST(ODClientFrame, TokenRequestIsAPlainSortedFormUnsigned) {
  for (Spec row : {testutil::PlainRow(), testutil::ArrayRow()}) {
    SCOPED_TRACE(row.Code);
    FakeODPeer peer(row);
    Client c(row, CredsFor(peer));
    ASSERT_TRUE(c.ensureToken(Ctx()).has_value());
    auto reqs = peer.http().Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.Path(), "/oauth/token");
    EXPECT_EQ(Header(r, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(Header(r, "Accept"), "application/json");
    EXPECT_EQ(Header(r, "Authorization"), "<absent>");
    EXPECT_EQ(Header(r, "x-polling-merchants"), "<absent>");
    EXPECT_EQ(Header(r, "X-App-Signature"), "<absent>");
    EXPECT_EQ(r.body, row.OAuthSendEmptyScope
                          ? "client_id=cid&client_secret=secret&grant_type=client_credentials&scope="
                          : "client_id=cid&client_secret=secret&grant_type=client_credentials");
  }
}

TEST(ODClientFrame, SignedRowSignsQueriesBodiesAndTheSecretOfTheMoment) {
  Spec row = testutil::SignedRow();
  FakeODPeer peer(row);
  peer.AcceptCode("code-1");
  auto creds = CredsFor(peer, "42");
  creds.AuthorizationCode = "code-1";
  Client c(row, creds);

  ASSERT_TRUE(c.PollEventsByType(Ctx(), "CREATED").has_value());  // "eventType[]" travels encoded
  auto poll = peer.http().Requests().back();
  EXPECT_EQ(poll.Query(), "eventType%5B%5D=CREATED");
  EXPECT_EQ(*SignatureString(peer.URL() + poll.target, poll.body),
            peer.URL() + "/v1/events:polling&eventType[]=CREATED");

  ASSERT_TRUE(c.EnsureOnboarded(Ctx()).has_value());
  auto onboard = peer.http().Requests().back();
  EXPECT_EQ(onboard.method, "PUT");
  EXPECT_EQ(onboard.target, "/v1/merchantOnboarding?merchantId=uuid-42");
  EXPECT_EQ(onboard.body, "{\"keetaMerchantId\":42}");

  // A "{}" body signs like none; a token request is never signed.
  EXPECT_EQ(*SignatureString("http://h/v1/x", " {} "), "http://h/v1/x");
  EXPECT_EQ(*SignatureString("http://h/v1/x", " \n"), "http://h/v1/x");
  EXPECT_EQ(*SignatureString("http://h/v1/a%20b?b=2&a=1&a=0", "{\"k\":1} "), "http://h/v1/a b&a=1&a=0&b=2&{\"k\":1}");

  // The next request after a new secret is signed with it (the peer checks it too).
  peer.SetSecret("s2");
  creds.ClientSecret = "s2";
  creds.AccessToken = peer.LastAccessToken();
  creds.RefreshToken = peer.LastRefreshToken();
  creds.TokenExpiry = core::RealClock().Now() + 1h;
  c.SetCreds(creds);
  ASSERT_TRUE(c.ConfirmOrder(Ctx(), "o1").has_value());
  auto action = peer.http().Requests().back();
  EXPECT_EQ(Header(action, "X-App-Signature"), SignatureOf(peer, action, "s2"));
  EXPECT_TRUE(peer.Complaints().empty());

  // A wrong signature is refused by the peer (its own computation).
  peer.SetSecret("other");
  auto refused = c.FetchOrderJSON(Ctx(), "o1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("get order: status 401")) << refused.error().message();
}

TEST(ODClientFrame, BaseAddressSettingsAndPollInterval) {
  Spec row = testutil::PlainRow();
  row.DefaultBaseURL = "http://default.invalid";
  row.MinPollSeconds = 20;
  Credentials c;
  c.BaseURL = "  http://x.invalid/// \t";
  Client cl(row, c);
  EXPECT_EQ(cl.base(), "http://x.invalid");
  c.BaseURL = "";
  cl.SetCreds(c);
  EXPECT_EQ(cl.base(), "http://default.invalid");
  EXPECT_EQ(cl.PollInterval(), 20s);  // 12 s default, raised to the row's floor
  c.PollInterval = 30s;
  cl.SetCreds(c);
  EXPECT_EQ(cl.PollInterval(), 30s);
  row.DefaultPollSeconds = 0;
  row.MinPollSeconds = 0;
  Client bare(row, Credentials{});
  EXPECT_EQ(bare.PollInterval(), 12s);
  EXPECT_FALSE(bare.Ready());
  bare.SetActive(true);
  EXPECT_TRUE(bare.Active());
  EXPECT_TRUE(bare.CredsSnapshot().Active);
}

// ---- tokens -------------------------------------------------------------------------------------------

struct TokenFixture {
  Spec row = testutil::SignedRow();
  core::FakeClock clock;
  FakeODPeer peer{row};
  testutil::RecordingSink sink;
  Credentials creds = CredsFor(peer, "42");
  std::unique_ptr<Client> client;

  void Build() {
    client = std::make_unique<Client>(row, creds, ClientOptions{.clock = &clock});
    client->SetTokenSink(sink.Fn());
  }
};

TEST(ODClientToken, ClientCredentialAnswers) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;  // empty: success
    std::chrono::seconds lifetime{};
  };
  const std::vector<Case> cases = {
      {"zero", 200, R"({"access_token":"t","expires_in":0})", "", 3600s},
      {"negative", 200, R"({"access_token":"t","expires_in":-5})", "", 3600s},
      {"59", 200, R"({"access_token":"t","expires_in":59})", "", 3600s},
      {"90", 200, R"({"access_token":"t","expires_in":90})", "", 90s},
      {"201", 201, R"({"access_token":"t","expires_in":90})", "oauth: status 201 body {\"access_token\"", {}},
      {"text", 200, R"({"access_token":"t","expires_in":"3600"})", "oauth decode: ", {}},
      {"fraction", 200, R"({"access_token":"t","expires_in":3600.5})", "oauth decode: ", {}},
      {"no token", 200, R"({"expires_in":3600})", "oauth: access_token vazio", {}},
      {"not json", 200, "<html>", "oauth decode: ", {}},
      {"long refusal", 500, std::string(600, 'x'), "oauth: status 500 body " + std::string(512, 'x') + "…", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Spec row = testutil::PlainRow();
    FakeODPeer peer(row);
    peer.faults().Set("token", Fault::Status(tc.status, -1, tc.body));
    core::FakeClock clock;
    Client c(row, CredsFor(peer), ClientOptions{.clock = &clock});
    auto r = c.ensureToken(Ctx());
    if (!tc.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().message().starts_with(tc.error)) << r.error().message();
      if (tc.name == "long refusal") {
        EXPECT_EQ(r.error().message(), tc.error);
      }
      EXPECT_FALSE(c.authHeader().has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*c.authHeader(), "Bearer t");
    // Fresh until 120 s before expiry: a lifetime of 90 s is stale at once.
    const std::size_t before = peer.http().RequestCount();
    ASSERT_TRUE(c.ensureToken(Ctx()).has_value());
    EXPECT_EQ(peer.http().RequestCount(), before + (tc.lifetime <= 120s ? 1 : 0));
  }
}

TEST(ODClientToken, IncompleteCredentialsSendNothing) {
  Spec row = testutil::ArrayRow();
  FakeODPeer peer(row);
  auto creds = CredsFor(peer, "");
  Client c(row, creds);
  auto r = c.PollAllEvents(Ctx());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "credenciais incompletas (merchant_id, client_id e client_secret)");
  EXPECT_EQ(peer.http().RequestCount(), 0u);

  TokenFixture f;
  f.Build();
  auto shop = f.client->ensureToken(Ctx());
  ASSERT_FALSE(shop.has_value());
  EXPECT_EQ(shop.error().message(),
            "credenciais incompletas (merchant_id, client_id, client_secret e código de autorização da loja)");
}

TEST(ODClientToken, StoreLevelSession) {
  // A stored token 3 minutes from expiry is used as is.
  {
    TokenFixture f;
    auto [at, rt] = f.peer.IssueTokens();
    f.creds.AccessToken = at;
    f.creds.RefreshToken = rt;
    f.creds.TokenExpiry = f.clock.Now() + 3min;
    f.Build();
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    EXPECT_EQ(*f.client->authHeader(), "Bearer " + at);
    EXPECT_TRUE(f.peer.Grants().empty());
    EXPECT_TRUE(f.sink.Calls().empty());
  }
  // One minute from expiry: the refresh grant, and the rotated refresh token reaches the sink.
  {
    TokenFixture f;
    auto [at, rt] = f.peer.IssueTokens();
    f.creds.AccessToken = at;
    f.creds.RefreshToken = rt;
    f.creds.TokenExpiry = f.clock.Now() + 1min;
    f.Build();
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    ASSERT_EQ(f.peer.GrantCount("refresh_token"), 1);
    const auto form = f.peer.Grants()[0].form;
    EXPECT_EQ(form, (std::vector<std::pair<std::string, std::string>>{
                        {"client_id", "cid"}, {"grant_type", "refresh_token"}, {"refresh_token", rt}}));
    auto calls = f.sink.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].access, f.peer.LastAccessToken());
    EXPECT_EQ(calls[0].refresh, f.peer.LastRefreshToken());
    EXPECT_EQ(calls[0].expiry, f.clock.Now() + 3600s);
    EXPECT_EQ(f.client->CredsSnapshot().RefreshToken, f.peer.LastRefreshToken());
  }
  // A refresh answer without a refresh token keeps the stored one, and the sink gets it.
  {
    TokenFixture f;
    auto [at, rt] = f.peer.IssueTokens();
    f.creds.RefreshToken = rt;
    f.Build();
    f.peer.faults().Set("token", Fault::Status(200, 1, R"({"access_token":"new","expires_in":3600})"));
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    ASSERT_EQ(f.sink.Calls().size(), 1u);
    EXPECT_EQ(f.sink.Calls()[0].refresh, rt);
    EXPECT_EQ(f.client->CredsSnapshot().AccessToken, "new");
  }
  // A refused refresh falls back to the code; without a code the code's error is what remains.
  {
    TokenFixture f;
    f.peer.AcceptCode("code-1");
    f.creds.RefreshToken = "dead";
    f.creds.AuthorizationCode = "code-1";
    f.Build();
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    EXPECT_EQ(f.peer.GrantCount("shop_level_authorization_code"), 1);
    EXPECT_EQ(f.sink.Calls().size(), 1u);
  }
  {
    TokenFixture f;
    f.creds.RefreshToken = "dead";
    f.Build();
    auto r = f.client->ensureToken(Ctx());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "oauth: loja sem código de autorização");
    EXPECT_TRUE(f.sink.Calls().empty());
    EXPECT_EQ(f.client->CredsSnapshot().RefreshToken, "dead");
  }
  // invalidateToken keeps the refresh token, so the next call renews with it.
  {
    TokenFixture f;
    f.peer.AcceptCode("code-1");
    f.creds.AuthorizationCode = "code-1";
    f.Build();
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    f.client->invalidateToken();
    auto snap = f.client->CredsSnapshot();
    EXPECT_TRUE(snap.AccessToken.empty());
    EXPECT_EQ(snap.RefreshToken, f.peer.LastRefreshToken());
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    EXPECT_EQ(f.peer.GrantCount("refresh_token"), 1);
  }
}

TEST(ODClientToken, TenThreadsOneGrant) {
  Spec row = testutil::PlainRow();
  FakeODPeer peer(row);
  peer.faults().Set("token", Fault::Delay(200ms));
  Client c(row, CredsFor(peer));
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 10; ++i) {
      threads.emplace_back([&] {
        if (c.ensureToken(Ctx())) ++ok;
      });
    }
  }
  EXPECT_EQ(ok.load(), 10);
  EXPECT_EQ(peer.GrantCount("client_credentials"), 1);
}

TEST(ODClientToken, ReplyInFlightAcrossSetCreds) {
  // A new authorisation code during a refresh grant: the reply is discarded, the sink stays
  // uncalled, and the next call uses the new code.
  {
    TokenFixture f;
    f.peer.AcceptCode("code-2");
    auto [at, rt] = f.peer.IssueTokens();
    f.creds.RefreshToken = rt;
    f.creds.AuthorizationCode = "code-1";
    f.Build();
    f.peer.faults().Set("token", Fault::Delay(300ms, 1));
    Credentials next = f.creds;
    next.AuthorizationCode = "code-2";
    next.RefreshToken.clear();
    std::jthread setter([&] {
      ASSERT_TRUE(f.peer.http().WaitFor(1, 5s));
      f.client->SetCreds(next);
    });
    auto r = f.client->ensureToken(Ctx());
    setter.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(core::Is(r.error(), kit::ErrTokenReplyDiscarded));
    EXPECT_TRUE(f.sink.Calls().empty());
    EXPECT_FALSE(f.client->authHeader().has_value());
    EXPECT_TRUE(f.client->CredsSnapshot().RefreshToken.empty());
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    auto grants = f.peer.Grants();
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[1].grant_type, "shop_level_authorization_code");
    EXPECT_EQ(grants[1].form[0].second, "code-2");
    EXPECT_EQ(f.sink.Calls().size(), 1u);
  }
  // The same values set during a grant keep the reply: one sink call, the rotated token held.
  {
    TokenFixture f;
    auto [at, rt] = f.peer.IssueTokens();
    f.creds.RefreshToken = rt;
    f.Build();
    f.peer.faults().Set("token", Fault::Delay(300ms, 1));
    std::jthread setter([&] {
      ASSERT_TRUE(f.peer.http().WaitFor(1, 5s));
      f.client->SetCreds(f.creds);
    });
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    setter.join();
    ASSERT_EQ(f.sink.Calls().size(), 1u);
    EXPECT_EQ(f.client->CredsSnapshot().RefreshToken, f.peer.LastRefreshToken());
  }
}

TEST(ODClientToken, AWaiterGivesUpWithItsOwnContext) {
  Spec row = testutil::PlainRow();
  FakeODPeer peer(row);
  peer.faults().Set("token", Fault::Delay(2s, 1));
  Client c(row, CredsFor(peer));
  std::jthread first([&] { (void)c.ensureToken(Ctx()); });
  ASSERT_TRUE(peer.http().WaitFor(1, 5s));
  auto [ctx, cancel] = core::WithTimeout(Ctx(), 100ms);
  const auto start = std::chrono::steady_clock::now();
  auto r = c.ensureToken(ctx);
  cancel();
  EXPECT_FALSE(r.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

// ---- calls --------------------------------------------------------------------------------------------

TEST(ODClientCalls, PollAnswers) {
  struct Case {
    std::string name;
    Answer answer;
    std::size_t events;
    std::string error;  // prefix; empty: success
    bool token_kept = true;
  };
  const std::string big = "[" + std::string(3 << 20, ' ') + "]";
  const std::vector<Case> cases = {
      {"204", Answer::Status(204), 0, ""},
      {"200 empty", Answer::Json(200, ""), 0, ""},
      {"200 []", Answer::Json(200, "[]"), 0, ""},
      {"202 data", Answer::Json(202, R"({"data":[{"id":"e","orderId":"o","eventType":"CREATED"}]})"), 1, ""},
      {"401", Answer::Json(401, "{}"), 0, "polling: 401", false},
      {"500", Answer::Json(500, "boom"), 0, "polling: status 500 boom"},
      {"not json", Answer::Json(200, "<html>"), 0, "opendelivery events: formato desconhecido: <html>"},
      {"cut at 2 MiB", Answer::Json(200, big), 0, "opendelivery events: array: "},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Spec row = testutil::PlainRow();
    FakeODPeer peer(row);
    peer.faults().Set("poll", Fault::Status(tc.answer.status, -1, tc.answer.body));
    Client c(row, CredsFor(peer));
    auto r = c.PollAllEvents(Ctx());
    if (tc.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->size(), tc.events);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().message().starts_with(tc.error)) << r.error().message();
      EXPECT_LE(r.error().message().size(), tc.error.size() + 600);
    }
    EXPECT_EQ(c.authHeader().has_value(), tc.token_kept);
  }
}

TEST(ODClientCalls, PollFiltersByTypeAndAcknowledges) {
  Spec row = testutil::ArrayRow();  // singular "eventType"
  FakeODPeer peer(row);
  peer.AddOrder("o1", "{}");
  peer.PushEvent("o2", "AUTOATENDIMENTO");
  Client c(row, CredsFor(peer));
  auto r = c.PollEventsByType(Ctx(), "AUTOATENDIMENTO");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].OrderID, "o2");
  EXPECT_EQ(peer.http().Requests().back().Query(), "eventType=AUTOATENDIMENTO");

  ASSERT_TRUE(c.Acknowledge(Ctx(), (*r)[0].EventID, "o2", "AUTOATENDIMENTO").has_value());
  EXPECT_EQ(peer.AckBodies().back(),
            R"([{"eventType":"AUTOATENDIMENTO","id":")" + (*r)[0].EventID + R"(","orderId":"o2"}])");
  EXPECT_EQ(peer.events().AckedCount(), 1u);

  peer.faults().Set("ack", Fault::Status(204, 1));
  auto refused = c.Acknowledge(Ctx(), "e", "o", "CREATED");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "ack: status 204 ");

  auto creds = CredsFor(peer);
  creds.SkipAck = true;
  c.SetCreds(creds);
  const auto before = peer.http().RequestCount();
  ASSERT_TRUE(c.Acknowledge(Ctx(), "e", "o", "CREATED").has_value());
  EXPECT_EQ(peer.http().RequestCount(), before);
}

TEST(ODClientCalls, FetchAndActionRefusalsKeepTheToken) {
  Spec row = testutil::PlainRow();
  FakeODPeer peer(row);
  peer.documents().Put("o 1/x", R"({"id":"o 1/x"})");
  Client c(row, CredsFor(peer));
  auto doc = c.FetchOrderJSON(Ctx(), "o 1/x");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc, R"({"id":"o 1/x"})");

  peer.faults().Set("fetch", Fault::Status(401, 1, "nope"));
  auto f = c.FetchOrderJSON(Ctx(), "o 1/x");
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message(), "get order: status 401 nope");
  EXPECT_TRUE(c.authHeader().has_value());

  struct Case {
    int status;
    std::string body;
    bool advanced;
  };
  const std::vector<Case> cases = {
      {409, "Order NOT IN A VALID STATE", true},
      {409, "Cannot transition: CANCELLED", false},
      {409, "cannot transition from DISPATCHED", true},
      {422, "Não foi possível atualizar o status", true},
      {400, "order Not Merchant Self-Fulfilled", true},
      {422, "", false},
      {400, "bad request", false},
      {401, "expired", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    peer.ScriptAction("dispatch", {Answer::Text(tc.status, tc.body)});
    auto r = c.DispatchOrder(Ctx(), "o1");
    ASSERT_FALSE(r.has_value());
    const std::string refusal = fmt::format("dispatch: status {} {}", tc.status, tc.body);
    EXPECT_EQ(core::Is(r.error(), ports::ErrOrderAlreadyAdvanced), tc.advanced);
    EXPECT_EQ(r.error().message(), tc.advanced ? "pedido já avançado na plataforma: " + refusal : refusal);
    EXPECT_TRUE(c.authHeader().has_value());
  }
}

TEST(ODClientCalls, DroppedConnectionsAndStalls) {
  Spec row = testutil::PlainRow();
  FakeODPeer peer(row);
  Client c(row, CredsFor(peer));
  ASSERT_TRUE(c.ensureToken(Ctx()).has_value());
  peer.faults().Set("poll", Fault::Drop());
  auto dropped = c.PollAllEvents(Ctx());
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(c.authHeader().has_value());

  peer.faults().Set("fetch", Fault::Delay(5s));
  auto [ctx, cancel] = core::WithTimeout(Ctx(), 300ms);
  auto stalled = c.FetchOrderJSON(ctx, "o1");
  cancel();
  ASSERT_FALSE(stalled.has_value());
  EXPECT_TRUE(core::Is(stalled.error(), core::ErrDeadlineExceeded)) << stalled.error().message();
}

TEST(ODClientCalls, OnboardingOncePerCredentials) {
  TokenFixture f;
  f.peer.AcceptCode("code-1");
  f.creds.AuthorizationCode = "code-1";
  f.Build();
  ASSERT_TRUE(f.client->EnsureOnboarded(Ctx()).has_value());
  ASSERT_TRUE(f.client->EnsureOnboarded(Ctx()).has_value());
  EXPECT_EQ(f.peer.OnboardingBodies().size(), 1u);
  f.client->SetCreds(f.creds);
  ASSERT_TRUE(f.client->EnsureOnboarded(Ctx()).has_value());
  EXPECT_EQ(f.peer.OnboardingBodies().size(), 2u);

  f.creds.MerchantID = "abc";
  f.client->SetCreds(f.creds);
  auto bad = f.client->EnsureOnboarded(Ctx());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "onboarding: merchant_id deve ser o id numérico da loja na Keeta");

  f.creds.MerchantID = "42";
  f.client->SetCreds(f.creds);
  f.peer.faults().Set("onboarding", Fault::Status(401, 1, "who?"));
  auto refused = f.client->EnsureOnboarded(Ctx());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "onboarding: status 401 who?");
  EXPECT_FALSE(f.client->authHeader().has_value());
}

}  // namespace
}  // namespace quintaro::opendelivery
