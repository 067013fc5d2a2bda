// The client's tokens: client-credentials answers, the store-level session with its sink, one
// acquisition at a time, and replies in flight across a change of credentials.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/opendelivery/client.hpp"
#include "platform/opendelivery/client_test_util.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::opendelivery {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeODPeer;
using testsupport::Fault;
using testutil::CredsFor;

// A fresh background context for calls that need no deadline of their own; the one test about
// giving up derives a timeout from it.
core::Context Ctx() { return core::Context::Background(); }

// A Keeta account: store-level tokens, a token sink, a fake clock.
struct ShopRig {
  // Member order matters: the peer is built from the row, and the credentials from the peer's
  // address. The client comes last so that it is destroyed first, while the clock it points to and
  // the sink its callback captures still exist.
  Spec row = SpecKeeta();
  core::FakeClock clock;
  FakeODPeer peer{row};
  testutil::RecordingSink sink;
  Credentials creds = CredsFor(peer, "42");
  std::unique_ptr<Client> client;

  // Call this after filling creds, since the client is constructed from them as they stand at that
  // moment. It also connects the sink, before any token can be fetched.
  void Build() {
    client = std::make_unique<Client>(row, creds, ClientOptions{.clock = &clock});
    client->SetTokenSink(sink.Fn());
  }
};

// Each row scripts the token endpoint's answer and gives either the start of the expected error or
// the lifetime the client should settle on. Failing rows stop after the error checks; the others
// go on to test freshness against the fake clock.
TEST(ODClientToken, ClientCredentialAnswers) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;  // empty: success
    // The lifetime the client is expected to work with, which can differ from expires_in in the
    // body. Rows that expect an error leave it at zero, and it is not read for them.
    std::chrono::seconds lifetime{};
  };
  // Lifetimes of 0, -5 and 59 seconds are expected to become 3600, while 90 is kept. A 201 counts
  // as a refusal although its body holds a token, and expires_in has to be a whole JSON number. In
  // the last row a body of 600 characters comes back as 512 and an ellipsis.
  const std::vector<Case> cases = {
      {"zero", 200, R"({"access_token":"t","expires_in":0})", "", 3600s},
      {"negative", 200, R"({"access_token":"t","expires_in":-5})", "", 3600s},
      {"59", 200, R"({"access_token":"t","expires_in":59})", "", 3600s},
      {"90", 200, R"({"access_token":"t","expires_in":90})", "", 90s},
      {"a refresh token is dropped", 200, R"({"access_token":"t","expires_in":600,"refresh_token":"r"})", "", 600s},
      {"201", 201, R"({"access_token":"t","expires_in":90})", "oauth: status 201 body {\"access_token\"", {}},
      {"text", 200, R"({"access_token":"t","expires_in":"3600"})", "oauth decode: ", {}},
      {"fraction", 200, R"({"access_token":"t","expires_in":3600.5})", "oauth decode: ", {}},
      {"no token", 200, R"({"expires_in":3600})", "oauth: access_token vazio", {}},
      {"not json", 200, "<html>", "oauth decode: ", {}},
      {"long refusal", 500, std::string(600, 'x'), "oauth: status 500 body " + std::string(512, 'x') + "…", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Spec row = SpecVovAzuviviz();
    FakeODPeer peer(row);
    // Renewals later in the same case need this answer too, so the count is -1 and not the 1 used
    // elsewhere for a single scripted reply.
    peer.faults().Set("token", Fault::Status(tc.status, -1, tc.body));
    core::FakeClock clock;
    testutil::RecordingSink sink;
    Client c(row, CredsFor(peer), ClientOptions{.clock = &clock});
    c.SetTokenSink(sink.Fn());
    testsupport::LogCapture cap;
    auto r = c.ensureToken(Ctx());
    // The request line is expected whatever the answer turns out to be, so it is checked before
    // the cases split into failures and successes.
    auto asked = cap.log.FindJson("msg", "requisição de token oauth");
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["grant_type"], "client_credentials");
    if (!tc.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().message().starts_with(tc.error)) << r.error().message();
      if (tc.name == "long refusal") {
        // A prefix match would not notice text after the ellipsis, so the cut at 512 characters is
        // checked on the whole message.
        EXPECT_EQ(r.error().message(), tc.error);
      }
      // Rows with status 200 fail in decoding or for want of a token, so the refusal lines are
      // checked just for 201 and 500. The body has its own line at DEBUG, apart from the warning.
      if (tc.status != 200) {
        auto warn = cap.log.FindJson("msg", "token oauth rejeitado");
        ASSERT_TRUE(warn);
        EXPECT_EQ((*warn)["code"], "OD_OAUTH_REJECTED");
        EXPECT_EQ((*warn)["http_status"], tc.status);
        auto body = cap.log.FindJson("msg", "corpo da resposta oauth rejeitada");
        ASSERT_TRUE(body);
        EXPECT_EQ((*body)["level"], "DEBUG");
      }
      EXPECT_FALSE(c.authHeader().has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*c.authHeader(), "Bearer t");
    EXPECT_TRUE(sink.Calls().empty());  // never for client-credentials tokens
    EXPECT_TRUE(c.CredsSnapshot().RefreshToken.empty());
    auto got = cap.log.FindJson("msg", "token oauth obtido");
    ASSERT_TRUE(got);
    // The logged value is the lifetime after the fallback: the row "59" logs 3600, not 59.
    EXPECT_EQ((*got)["expires_in_s"], tc.lifetime.count());
    // Fresh until 120 s before expiry: a lifetime of 90 s is stale at once.
    const std::size_t before = peer.http().RequestCount();
    ASSERT_TRUE(c.ensureToken(Ctx()).has_value());
    // A 90 s token is already inside the 120 s margin, so the second call costs one more request.
    // With 600 or 3600 s the held token serves and the count stays the same.
    EXPECT_EQ(peer.http().RequestCount(), before + (tc.lifetime <= 120s ? 1 : 0));
    if (tc.lifetime > 120s) {
      // Leaves 121 s of life, one second more than the margin: a 600 s token gets here by
      // advancing 479 s. The further 2 s below leave 119 s, which is stale.
      clock.Advance(tc.lifetime - 121s);
      ASSERT_TRUE(c.ensureToken(Ctx()).has_value());
      EXPECT_EQ(peer.http().RequestCount(), before);
      clock.Advance(2s);
      ASSERT_TRUE(c.ensureToken(Ctx()).has_value());
      EXPECT_EQ(peer.http().RequestCount(), before + 1);  // renewed once it went stale
    }
  }
}

// A dropped connection gives no HTTP status to report, so the failure is logged as an ERROR with
// its own code, distinct from the warning for a refused answer.
TEST(ODClientToken, UnsentTokenRequest) {
  Spec row = SpecBrendi();
  FakeODPeer peer(row);
  peer.faults().Set("token", Fault::Drop());
  Client c(row, CredsFor(peer));
  testsupport::LogCapture cap;
  auto r = c.ensureToken(Ctx());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("oauth: ")) << r.error().message();
  auto line = cap.log.FindJson("code", "OD_OAUTH_FAIL");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["msg"], "requisição de token oauth falhou");
  EXPECT_EQ((*line)["level"], "ERROR");
}

// The check runs before any network traffic, and the message names the fields that the row's
// platform requires. The Keeta case has all three basic fields but no authorisation code or stored
// token, so the store's code is part of its hint.
TEST(ODClientToken, IncompleteCredentialsSendNothing) {
  struct Case {
    Spec row;
    Credentials creds;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {SpecP99Food(), {.MerchantID = "", .ClientID = "cid", .ClientSecret = "s"}, "merchant_id, client_id e client_secret"},
      {SpecAmoDelivery(), {.MerchantID = "", .ClientID = "cid", .ClientSecret = "s"},
       "merchant_id, client_id e client_secret"},
      {SpecBrendi(), {.ClientID = "cid"}, "client_id e client_secret"},
      {SpecKeeta(), {.MerchantID = "42", .ClientID = "cid", .ClientSecret = "s"},
       "merchant_id, client_id, client_secret e código de autorização da loja"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.row.Code);
    FakeODPeer peer(tc.row);
    Credentials creds = tc.creds;
    // With a working address filled in, the missing credentials are the sole reason to fail, and a
    // request sent by mistake would show up in the peer's count.
    creds.BaseURL = peer.BaseURL();
    Client c(tc.row, creds);
    auto r = c.PollAllEvents(Ctx());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "credenciais incompletas (" + tc.hint + ")");
    EXPECT_EQ(peer.http().RequestCount(), 0u);
  }
}

// Each block builds its own rig, because grants, sink calls and stored credentials carry over from
// one call to the next.
TEST(ODClientToken, StoreLevelSession) {
  {
    SCOPED_TRACE("a stored token 3 minutes from expiry is used as is");
    ShopRig f;
    auto [at, rt] = f.peer.IssueTokens();
    f.creds.AccessToken = at;
    f.creds.RefreshToken = rt;
    // Three minutes is 180 s, more than the 120 s margin, so the stored token still counts as
    // fresh.
    f.creds.TokenExpiry = f.clock.Now() + 3min;
    f.Build();
    EXPECT_FALSE(f.client->authHeader().has_value());  // not held until asked for
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    EXPECT_EQ(*f.client->authHeader(), "Bearer " + at);
    EXPECT_TRUE(f.peer.Grants().empty());
    EXPECT_TRUE(f.sink.Calls().empty());
  }
  {
    SCOPED_TRACE("one minute from expiry: the refresh grant; the rotated token reaches the sink");
    ShopRig f;
    auto [at, rt] = f.peer.IssueTokens();
    f.creds.AccessToken = at;
    f.creds.RefreshToken = rt;
    // 60 s is inside the 120 s margin, so the token is renewed although it has not expired yet.
    f.creds.TokenExpiry = f.clock.Now() + 1min;
    f.Build();
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    ASSERT_EQ(f.peer.GrantCount("refresh_token"), 1);
    // The whole form is compared, so an extra field, such as the client secret, would fail the
    // test as surely as a missing one.
    EXPECT_EQ(f.peer.Grants()[0].form, (std::vector<std::pair<std::string, std::string>>{
                                           {"client_id", "cid"}, {"grant_type", "refresh_token"}, {"refresh_token", rt}}));
    auto calls = f.sink.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].access, f.peer.LastAccessToken());
    EXPECT_EQ(calls[0].refresh, f.peer.LastRefreshToken());
    EXPECT_NE(calls[0].refresh, rt);
    // The fake clock has not moved since the grant, so the expiry can be compared exactly.
    EXPECT_EQ(calls[0].expiry, f.clock.Now() + 3600s);
    const auto snap = f.client->CredsSnapshot();
    EXPECT_EQ(snap.AccessToken, f.peer.LastAccessToken());
    EXPECT_EQ(snap.RefreshToken, f.peer.LastRefreshToken());
    EXPECT_EQ(snap.TokenExpiry, f.clock.Now() + 3600s);
  }
  {
    SCOPED_TRACE("a refresh answer without a refresh token keeps the stored one");
    ShopRig f;
    auto [at, rt] = f.peer.IssueTokens();
    // With no access token stored there is nothing to reuse, and the refresh token is the only way
    // to a session here.
    f.creds.RefreshToken = rt;
    f.Build();
    // The scripted body leaves refresh_token out. Overwriting the stored token with an empty one
    // would cost the store its means of renewal, so the sink must receive the old value again.
    f.peer.faults().Set("token", Fault::Status(200, 1, R"({"access_token":"new","expires_in":3600})"));
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    ASSERT_EQ(f.sink.Calls().size(), 1u);
    EXPECT_EQ(f.sink.Calls()[0].refresh, rt);
    EXPECT_EQ(f.client->CredsSnapshot().AccessToken, "new");
  }
  {
    SCOPED_TRACE("a refused refresh falls back to the code");
    ShopRig f;
    f.peer.AcceptCode("code-1");
    // The peer did not issue this token, so it answers the refresh grant with 400 and the client
    // turns to the code within the same ensureToken call.
    f.creds.RefreshToken = "dead";
    f.creds.AuthorizationCode = "code-1";
    f.Build();
    testsupport::LogCapture cap;
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    EXPECT_EQ(f.peer.GrantCount("shop_level_authorization_code"), 1);
    EXPECT_EQ(f.peer.Grants().back().form,
              (std::vector<std::pair<std::string, std::string>>{{"authorization_code", "code-1"},
                                                                {"client_id", "cid"},
                                                                {"grant_type", "shop_level_authorization_code"}}));
    // Just the successful grant reaches the sink; the refused refresh before it leaves no call.
    EXPECT_EQ(f.sink.Calls().size(), 1u);
    auto warn = cap.log.FindJson("msg", "renovação do token da loja falhou; tentando o código de autorização");
    ASSERT_TRUE(warn);
    EXPECT_EQ((*warn)["code"], "OD_OAUTH_REJECTED");
    EXPECT_TRUE((*warn)["err"].get<std::string>().starts_with("oauth: status 400"));
  }
  {
    SCOPED_TRACE("a refused refresh without a code");
    ShopRig f;
    f.creds.RefreshToken = "dead";
    f.Build();
    auto r = f.client->ensureToken(Ctx());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "oauth: loja sem código de autorização");
    EXPECT_TRUE(f.sink.Calls().empty());
    // A failed attempt leaves the stored session as it was, so the refused token is still there
    // afterwards.
    EXPECT_EQ(f.client->CredsSnapshot().RefreshToken, "dead");
  }
  {
    SCOPED_TRACE("invalidateToken keeps the refresh token, so the next call renews with it");
    ShopRig f;
    f.peer.AcceptCode("code-1");
    f.creds.AuthorizationCode = "code-1";
    f.Build();
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    // Clears the access token and its expiry together and leaves the refresh token and the code
    // alone. The code would be accepted again, so the grant count below is what shows that the
    // refresh token was preferred.
    f.client->invalidateToken();
    auto snap = f.client->CredsSnapshot();
    EXPECT_TRUE(snap.AccessToken.empty());
    EXPECT_EQ(snap.TokenExpiry, TimePoint{});
    EXPECT_EQ(snap.RefreshToken, f.peer.LastRefreshToken());
    EXPECT_EQ(snap.AuthorizationCode, "code-1");
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    EXPECT_EQ(f.peer.GrantCount("refresh_token"), 1);
  }
}

// A poll refused with 401 takes the stored session's access token with it: the next call renews
// with the refresh token instead of taking the refused token up again.
TEST(ODClientToken, APollRefusalDropsTheStoredAccessToken) {
  ShopRig f;
  auto [at, rt] = f.peer.IssueTokens();
  f.creds.AccessToken = at;
  f.creds.RefreshToken = rt;
  // An hour of remaining life makes the token look fresh to the client, so only the peer's 401 can
  // reveal that it was revoked.
  f.creds.TokenExpiry = f.clock.Now() + 1h;
  f.Build();
  f.peer.RevokeAccessTokens();
  auto r = f.client->PollAllEvents(Ctx());
  // The refused poll fails and is not repeated with a new token in the same call; renewal is left
  // to the next one.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "polling: 401");
  EXPECT_FALSE(f.client->authHeader().has_value());
  EXPECT_TRUE(f.client->CredsSnapshot().AccessToken.empty());
  ASSERT_TRUE(f.client->PollAllEvents(Ctx()).has_value());
  EXPECT_EQ(f.peer.GrantCount("refresh_token"), 1);
  EXPECT_EQ(f.sink.Calls().size(), 1u);
}

TEST(ODClientToken, TenThreadsOneGrant) {
  Spec row = SpecVovAzuviviz();
  FakeODPeer peer(row);
  // The delay holds the first grant open long enough for the other threads to arrive while it is
  // still in flight. Without it, late threads would simply find a finished token.
  peer.faults().Set("token", Fault::Delay(200ms));
  Client c(row, CredsFor(peer));
  std::atomic<int> ok{0};
  {
    // The inner scope makes the jthread destructors join all ten threads before the counts below
    // are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 10; ++i) {
      threads.emplace_back([&] {
        if (c.ensureToken(Ctx())) ++ok;
      });
    }
  }
  EXPECT_EQ(ok.load(), 10);
  EXPECT_EQ(peer.GrantCount("client_credentials"), 1);
  EXPECT_EQ(peer.tokens().Requests(), 1);
}

TEST(ODClientToken, ReplyInFlightAcrossSetCreds) {
  {
    SCOPED_TRACE("a new authorisation code during a refresh grant");
    ShopRig f;
    f.peer.AcceptCode("code-2");
    auto [at, rt] = f.peer.IssueTokens();
    f.creds.RefreshToken = rt;
    f.creds.AuthorizationCode = "code-1";
    f.Build();
    // Just the first token request is delayed, which leaves 300 ms to change the credentials
    // before its reply arrives. The second grant runs at normal speed.
    f.peer.faults().Set("token", Fault::Delay(300ms, 1));
    Credentials next = f.creds;
    next.AuthorizationCode = "code-2";
    next.RefreshToken.clear();  // a new code clears the stored session
    std::jthread setter([&] {
      // Waiting until the peer has seen the request guarantees that the grant was sent with the
      // old credentials. Calling SetCreds earlier would test an ordinary grant with new ones.
      ASSERT_TRUE(f.peer.http().WaitFor(1, 5s));
      f.client->SetCreds(next);
    });
    testsupport::LogCapture cap;
    auto r = f.client->ensureToken(Ctx());
    setter.join();
    ASSERT_FALSE(r.has_value());
    // The reply belongs to a session that the new code replaced. Storing it would bring back the
    // old refresh token, so it reaches neither the sink nor the header nor the credentials.
    EXPECT_TRUE(core::Is(r.error(), kit::ErrTokenReplyDiscarded)) << r.error().message();
    EXPECT_TRUE(f.sink.Calls().empty());
    EXPECT_FALSE(f.client->authHeader().has_value());
    EXPECT_TRUE(f.client->CredsSnapshot().RefreshToken.empty());
    EXPECT_TRUE(f.client->CredsSnapshot().AccessToken.empty());
    EXPECT_TRUE(cap.log.FindJson("code", "OD_TOKEN_DISCARDED"));
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    auto grants = f.peer.Grants();
    // The discarded refresh grant counts as the first of the two; the second uses the new code,
    // which sorts first in the form.
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[1].grant_type, "shop_level_authorization_code");
    EXPECT_EQ(grants[1].form[0].second, "code-2");
    ASSERT_EQ(f.sink.Calls().size(), 1u);
    EXPECT_EQ(f.sink.Calls()[0].access, f.peer.LastAccessToken());
  }
  {
    SCOPED_TRACE("the same values during a grant keep the reply");
    ShopRig f;
    auto [at, rt] = f.peer.IssueTokens();
    f.creds.RefreshToken = rt;
    f.Build();
    f.peer.faults().Set("token", Fault::Delay(300ms, 1));
    std::jthread setter([&] {
      ASSERT_TRUE(f.peer.http().WaitFor(1, 5s));
      // Setting equal credentials is no change, so the running grant stays valid and its rotated
      // tokens are stored as usual.
      f.client->SetCreds(f.creds);
    });
    ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
    setter.join();
    ASSERT_EQ(f.sink.Calls().size(), 1u);
    EXPECT_EQ(f.client->CredsSnapshot().RefreshToken, f.peer.LastRefreshToken());
    EXPECT_EQ(*f.client->authHeader(), "Bearer " + f.peer.LastAccessToken());
  }
}

TEST(ODClientToken, TheSinkMayReadTheClient) {
  ShopRig f;
  f.peer.AcceptCode("code-1");
  f.creds.AuthorizationCode = "code-1";
  f.Build();
  std::string seen;
  // The hook runs inside the sink callback, so a client that held the lock CredsSnapshot needs
  // would hang here. It also shows that the new tokens are stored before the sink is told. The
  // hook must not call sink.Calls(), because the sink holds its own mutex at this point.
  f.sink.OnCall([&] { seen = f.client->CredsSnapshot().RefreshToken; });
  ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());
  EXPECT_EQ(seen, f.peer.LastRefreshToken());
}

TEST(ODClientToken, AWaiterGivesUpWithItsOwnContext) {
  Spec row = SpecVovAzuviviz();
  FakeODPeer peer(row);
  peer.faults().Set("token", Fault::Delay(2s, 1));
  Client c(row, CredsFor(peer));
  // Declared after the client and the peer, so it is joined before either is destroyed.
  std::jthread first([&] { (void)c.ensureToken(Ctx()); });
  // Makes sure the first caller owns the running acquisition, so that the second one becomes a
  // waiter.
  ASSERT_TRUE(peer.http().WaitFor(1, 5s));
  auto [ctx, cancel] = core::WithTimeout(Ctx(), 100ms);
  const auto start = std::chrono::steady_clock::now();
  auto r = c.ensureToken(ctx);
  cancel();
  EXPECT_FALSE(r.has_value());
  // The bound lies well above the waiter's 100 ms and below the 2 s delay, so a waiter that sat
  // out the first grant would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(ODClientToken, SecretsAndTokensStayOutOfTheLog) {
  ShopRig f;
  f.peer.AcceptCode("code-1");
  f.creds.AuthorizationCode = "code-1";
  f.Build();
  testsupport::LogCapture cap;
  ASSERT_TRUE(f.client->PollAllEvents(Ctx()).has_value());
  // Refuses one token request, the refresh. The code grant that follows succeeds, so the log
  // covers both a refusal and a success.
  f.peer.faults().Set("token", Fault::Status(400, 1, "no"));
  f.client->invalidateToken();
  ASSERT_TRUE(f.client->ensureToken(Ctx()).has_value());  // refresh refused, code again
  const std::string text = cap.log.Text();
  // An empty log would pass the search below without proving anything.
  ASSERT_FALSE(text.empty());
  for (const std::string& secret : {std::string("code-1"), f.peer.LastAccessToken(), f.peer.LastRefreshToken(),
                                    f.creds.ClientSecret}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace quintaro::opendelivery
