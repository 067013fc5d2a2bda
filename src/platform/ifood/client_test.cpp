/*
 * Drives the iFood client over HTTP against a fake peer and checks both ends: the requests that
 * arrive, and what the client then keeps in memory and hands to its settings writer. A Rig ties
 * together the peer, the client, a fake clock, a context and a recording writer, and fresh rigs
 * keep request and grant counts separate. A test gets its tokens either from Link(), which puts a
 * live pair in the client, or from an authorization code in the config, which the first call
 * exchanges. Advancing the clock past the access token's life then forces a refresh, and faults or
 * refusals set on the peer decide how it ends.
 */
#include "platform/ifood/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/json.hpp"
#include "platform/ifood/client_test_util.hpp"
#include "ports/errors.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::ifood {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::Fault;
using testutil::Rig;

// Targets are compared whole, so the query is part of the constant and the colon appears as %3A,
// the way the client sends it.
constexpr std::string_view kPoll = "/order/v1.0/events%3Apolling?groups=ORDER_STATUS";
constexpr std::string_view kToken = "/authentication/v1.0/oauth/token";

// No token exists at the start, so the first poll has to exchange the code. That gives five
// requests in a fixed order: token, poll, order, acknowledgement, cancellation.
TEST(IFoodClientWire, RequestsAreByteExact) {
  Rig rig([](IFoodConfig& c) {
    c.AuthorizationCode = "code 1";
    c.AuthorizationCodeVerifier = "ver/1";
  });
  // Trailing blanks and slashes never double the "/" before the path.
  IFoodConfig cfg = rig.client->ConfigSnapshot();
  cfg.BaseURL = rig.peer.URL() + "// \t";
  // The snapshot carries the code and verifier along, so replacing the config leaves them
  // available for the exchange that the first poll makes.
  rig.client->SetCredentials(cfg);

  rig.peer.AddOrder("a/b c", R"({"id":"a/b c"})");
  auto events = rig.client->PollEvents(rig.ctx);
  ASSERT_TRUE(events) << events.error().message();
  ASSERT_EQ(events->size(), 1u);
  ASSERT_TRUE(rig.client->FetchOrderJSON(rig.ctx, "a/b c"));
  ASSERT_TRUE(rig.client->AcknowledgeEvents(rig.ctx, {(*events)[0].ID}));
  ASSERT_TRUE(rig.client->RequestCancellation(rig.ctx, "a/b c", "sem \"estoque\"", "501"));

  auto reqs = rig.peer.http().Requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].target, kToken);
  // The form body writes a space as + and a slash as %2F, with the keys in alphabetical order. The
  // order paths further down write the same space as %20, so the two encoders must not be swapped.
  EXPECT_EQ(reqs[0].body,
            "authorizationCode=code+1&authorizationCodeVerifier=ver%2F1&clientId=cid&clientSecret=secret&"
            "grantType=authorization_code");
  EXPECT_EQ(reqs[0].Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].Header("accept"), "application/json");

  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, kPoll);
  EXPECT_EQ(reqs[1].Header("authorization"), "bearer at-1");
  EXPECT_EQ(reqs[1].Header("x-polling-merchants"), "m-1");
  EXPECT_EQ(reqs[1].Header("cache-control"), "no-cache");
  EXPECT_EQ(reqs[1].Header("accept"), "application/json");

  EXPECT_EQ(reqs[2].target, "/order/v1.0/orders/a%2Fb%20c");
  EXPECT_EQ(reqs[3].target, "/order/v1.0/events/acknowledgment");
  EXPECT_EQ(reqs[3].body, R"([{"id":"ev-1"}])");
  EXPECT_EQ(reqs[3].Header("content-type"), "application/json");
  EXPECT_EQ(reqs[4].target, "/order/v1.0/orders/a%2Fb%20c/requestCancellation");
  EXPECT_EQ(reqs[4].body, R"({"cancellationCode":"501","reason":"sem \"estoque\""})");
  EXPECT_TRUE(rig.peer.Complaints().empty());
  // The polled event was acknowledged by its own id, ev-1, so nothing may be left waiting at the
  // peer.
  EXPECT_EQ(rig.peer.events().Pending(), 0u);
}

// Each id breaks a different shortcut: a raw slash adds a path segment, a raw question mark or
// hash ends the path, a bare percent sign spoils decoding, and two dots can be folded away as a
// parent directory.
TEST(IFoodClientWire, OrderIdsTravelEscapedAndComeBackWhole) {
  Rig rig;
  rig.Link();
  for (std::string id : {"a/b", "a b", "50%", "..", "pedido-ção", "x?y#z"}) {
    // The document text contains its own id, so a path decoded to some other id cannot pass by
    // returning a different document.
    rig.peer.documents().Put(id, "doc:" + id);
    auto doc = rig.client->FetchOrderJSON(rig.ctx, id);
    ASSERT_TRUE(doc) << id << ": " << doc.error().message();
    EXPECT_EQ(*doc, "doc:" + id);
    ASSERT_TRUE(rig.client->ConfirmOrder(rig.ctx, id)) << id;
    EXPECT_EQ(rig.peer.Actions().back().order_id, id);
    EXPECT_EQ(rig.peer.Actions().back().action, "confirm");
  }
  EXPECT_TRUE(rig.peer.Complaints().empty());
}

// The action name in the table is also the last path segment, so one expectation covers all five
// calls.
TEST(IFoodClientWire, EveryActionPostsToItsPath) {
  Rig rig;
  rig.Link();
  struct Case {
    const char* action;
    std::function<core::Result<void>(Client&, const core::Context&)> call;
  } cases[] = {
      {"confirm", [](Client& c, const core::Context& x) { return c.ConfirmOrder(x, "o1"); }},
      {"dispatch", [](Client& c, const core::Context& x) { return c.DispatchOrder(x, "o1"); }},
      {"readyToPickup", [](Client& c, const core::Context& x) { return c.ReadyToPickup(x, "o1"); }},
      {"acceptCancellation", [](Client& c, const core::Context& x) { return c.AcceptCancellation(x, "o1"); }},
      {"denyCancellation", [](Client& c, const core::Context& x) { return c.DenyCancellation(x, "o1"); }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.call(*rig.client, rig.ctx)) << c.action;
    auto last = rig.peer.http().Requests().back();
    EXPECT_EQ(last.target, std::string("/order/v1.0/orders/o1/") + c.action);
    EXPECT_EQ(last.body, "");
    // The content type is sent even though the body is empty.
    EXPECT_EQ(last.Header("content-type"), "application/json") << c.action;
  }
  const auto before = rig.peer.http().RequestCount();
  Rig unlinked([](IFoodConfig& c) { c.ClientSecret.clear(); });
  // ConcludeOrder succeeds without sending anything. The client here has no secret and no token,
  // which shows that it returns before either is needed.
  EXPECT_TRUE(unlinked.client->ConcludeOrder(unlinked.ctx, "o1"));
  EXPECT_EQ(rig.peer.http().RequestCount(), before);
  EXPECT_EQ(unlinked.peer.http().RequestCount(), 0u);
}

// A lifetime of 60 seconds or more is taken as sent; anything shorter, zero and negative included,
// is replaced by 10800 seconds. So 60 stays 60, while 59 becomes three hours.
TEST(IFoodClientTokens, ExpiresInRules) {
  struct Case {
    std::int64_t expires_in;
    std::chrono::seconds lives;
  } cases[] = {{60, 60s}, {59, 10800s}, {0, 10800s}, {-5, 10800s}, {21600, 21600s}};
  for (const auto& c : cases) {
    // With a code and no token, ensureToken has to make a request at once, so every case reads the
    // lifetime just set on the peer.
    Rig rig([](IFoodConfig& cfg) { cfg.AuthorizationCode = "c"; });
    rig.peer.SetExpiresIn(c.expires_in);
    ASSERT_TRUE(rig.client->ensureToken(rig.ctx)) << c.expires_in;
    auto snap = rig.client->ConfigSnapshot();
    EXPECT_EQ(snap.AccessTokenExpiry, rig.clock.Now() + c.lives) << c.expires_in;
    // The refresh token gets seven days from now, whatever lifetime the reply gave for the access
    // token.
    EXPECT_EQ(snap.RefreshTokenExpiry, rig.clock.Now() + 604800s) << c.expires_in;
    // One grant causes one write, and it carries the same expiry that the client holds in memory.
    ASSERT_EQ(rig.writer->tokens.size(), 1u);
    EXPECT_EQ(rig.writer->tokens[0].access_exp, snap.AccessTokenExpiry);
  }
  // A huge lifetime saturates instead of wrapping into the past.
  Rig rig([](IFoodConfig& cfg) { cfg.AuthorizationCode = "c"; });
  // A signed 64-bit count of nanoseconds ends near 9.2 billion seconds, far below this value, so a
  // plain conversion would overflow. The check asks only for an expiry more than a hundred years
  // ahead, not for an exact limit.
  rig.peer.SetExpiresIn(1000000000000000000);
  ASSERT_TRUE(rig.client->ensureToken(rig.ctx));
  EXPECT_GT(rig.client->ConfigSnapshot().AccessTokenExpiry, rig.clock.Now() + std::chrono::hours(24 * 365 * 100));
}

// Ninety seconds passes the 60-second minimum, yet it is too short for the token to be reused. The
// first poll still goes out with the token it has just obtained; the second refreshes although the
// clock has not moved. That makes one code grant and one refresh grant.
TEST(IFoodClientTokens, LifetimeWithinTheMarginServesOnlyTheCallThatGotIt) {
  Rig rig([](IFoodConfig& cfg) { cfg.AuthorizationCode = "c"; });
  rig.peer.SetExpiresIn(90);
  ASSERT_TRUE(rig.client->PollEvents(rig.ctx));
  ASSERT_TRUE(rig.client->PollEvents(rig.ctx));
  EXPECT_EQ(rig.peer.Grants("authorization_code"), 1);
  EXPECT_EQ(rig.peer.Grants("refresh_token"), 1);
}

// When the reply has no refresh token, only the access token may change. Overwriting the refresh
// token with an empty value would end the link at the next expiry.
TEST(IFoodClientTokens, ReplyWithoutRefreshTokenKeepsTheLiveOne) {
  Rig rig;
  rig.Link();
  const auto before = rig.client->ConfigSnapshot();
  rig.clock.Advance(2h);  // access expired, refresh alive
  rig.peer.SetIssueRefresh(false);
  ASSERT_TRUE(rig.client->ensureToken(rig.ctx));
  const auto after = rig.client->ConfigSnapshot();
  EXPECT_NE(after.AccessToken, before.AccessToken);
  EXPECT_EQ(after.RefreshToken, before.RefreshToken);
  EXPECT_EQ(after.RefreshTokenExpiry, before.RefreshTokenExpiry);
  ASSERT_EQ(rig.writer->tokens.size(), 1u);
  // The writer receives the kept refresh token rather than an empty one, so the stored row can
  // still be used to refresh.
  EXPECT_EQ(rig.writer->tokens[0].refresh, before.RefreshToken);
  EXPECT_EQ(rig.writer->tokens[0].refresh_exp, rig.clock.Now() + 604800s);
  EXPECT_EQ(rig.writer->tokens[0].acct, "default");
}

// A 400 or 401 means that the refresh token itself is refused, so it is dropped from memory and
// from the store. A 403 or 500 says nothing final about it, so it stays for a later attempt and
// nothing is written.
TEST(IFoodClientTokens, RefusedGrants) {
  struct Case {
    int status;
    bool clears;
  } cases[] = {{400, true}, {401, true}, {403, false}, {500, false}};
  for (const auto& c : cases) {
    Rig rig;
    rig.Link();
    rig.clock.Advance(2h);
    rig.peer.RefuseRefresh(rig.client->ConfigSnapshot().RefreshToken, c.status);
    auto r = rig.client->ensureToken(rig.ctx);
    ASSERT_FALSE(r) << c.status;
    EXPECT_TRUE(r.error().message().starts_with(fmt::format("status {} body ", c.status))) << r.error().message();
    auto snap = rig.client->ConfigSnapshot();
    EXPECT_EQ(snap.RefreshToken.empty(), c.clears) << c.status;
    if (c.clears) {
      // Clearing resets the expiry along with the token, so no date is left describing a token
      // that is gone.
      EXPECT_EQ(snap.RefreshTokenExpiry, TimePoint{});
      ASSERT_EQ(rig.writer->tokens.size(), 1u) << c.status;
      EXPECT_EQ(rig.writer->tokens[0].access, "");
      EXPECT_EQ(rig.writer->tokens[0].refresh, "");
      EXPECT_EQ(rig.writer->tokens[0].refresh_exp, TimePoint{});
      // With neither a refresh token nor a code left, the next call cannot obtain a token and
      // reports that a new authorization is needed.
      auto next = rig.client->ensureToken(rig.ctx);
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error().message(),
                "authorization required — configure authorization code via iFood portal and save in settings");
    } else {
      EXPECT_TRUE(rig.writer->tokens.empty()) << c.status;
    }
  }
  // A refused code grant keeps code and verifier for another try.
  for (int status : {400, 401}) {
    Rig rig([](IFoodConfig& cfg) {
      cfg.AuthorizationCode = "bad";
      cfg.AuthorizationCodeVerifier = "v";
    });
    rig.peer.RefuseCode("bad", status);
    ASSERT_FALSE(rig.client->ensureToken(rig.ctx));
    EXPECT_EQ(rig.client->ConfigSnapshot().AuthorizationCode, "bad");
    EXPECT_EQ(rig.client->ConfigSnapshot().AuthorizationCodeVerifier, "v");
    // A refused code leads to no write at all, so the stored code survives just like the one in
    // memory.
    EXPECT_TRUE(rig.writer->auth_codes.empty());
  }
}

// The code and verifier are spent by the exchange and would be refused if sent again, so they are
// emptied in memory and in the store. The user code is written back unchanged because the same
// write carries all three values.
TEST(IFoodClientTokens, CodeGrantClearsCodeAndVerifierButKeepsUserCode) {
  Rig rig([](IFoodConfig& cfg) {
    cfg.AuthorizationCode = "c";
    cfg.AuthorizationCodeVerifier = "v";
    cfg.UserCode = "U";
  });
  ASSERT_TRUE(rig.client->ensureToken(rig.ctx));
  auto snap = rig.client->ConfigSnapshot();
  EXPECT_EQ(snap.AuthorizationCode, "");
  EXPECT_EQ(snap.AuthorizationCodeVerifier, "");
  EXPECT_EQ(snap.UserCode, "U");
  ASSERT_EQ(rig.writer->auth_codes.size(), 1u);
  EXPECT_EQ(rig.writer->auth_codes[0].code, "");
  EXPECT_EQ(rig.writer->auth_codes[0].user_code, "U");
  // A failing store never fails the exchange.
  Rig failing([](IFoodConfig& cfg) { cfg.AuthorizationCode = "c"; });
  // The new token is already usable in memory, so a failed write must not turn a completed grant
  // into an error.
  failing.writer->fail = true;
  EXPECT_TRUE(failing.client->ensureToken(failing.ctx));
}

// Each of these failures is decided from the client's own state, so the request counts must stay
// at zero.
TEST(IFoodClientTokens, StatesWithoutATokenSource) {
  // One missing field is enough, and the message names all three required fields whichever one is
  // absent.
  Rig unready([](IFoodConfig& c) { c.MerchantID.clear(); });
  auto r = unready.client->PollEvents(unready.ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "incomplete credentials (client_id, client_secret, merchant_id)");
  EXPECT_EQ(unready.peer.http().RequestCount(), 0u);

  Rig unlinked;
  EXPECT_EQ(unlinked.client->AuthenticateWithCode(unlinked.ctx).error().message(), "no authorization code to exchange");
  EXPECT_EQ(unlinked.client->authHeader().error().message(), "no access token");
  EXPECT_EQ(unlinked.peer.http().RequestCount(), 0u);
}

// The callers take turns: the first refreshes, and those behind it find the new token and return
// without a request of their own.
TEST(IFoodClientTokens, TenThreadsShareOneTokenRequest) {
  Rig rig;
  rig.Link();
  rig.clock.Advance(2h);
  std::vector<std::jthread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&] {
      if (rig.client->ensureToken(rig.ctx)) ++ok;
    });
  }
  // Destroying a jthread joins it, so clear() waits for all ten calls before the counters are read
  // and leaves the vector empty for the second round.
  threads.clear();
  EXPECT_EQ(ok.load(), 10);
  EXPECT_EQ(rig.peer.TokenRequests(), 1);

  // When the request fails, every waiting caller makes its own attempt in turn.
  Rig failing;
  failing.Link();
  failing.clock.Advance(2h);
  // No count is given, so the fault applies to every token request. If it ended after one, a later
  // caller would succeed and the totals of ten would not hold.
  failing.peer.faults().Set("token", Fault::Status(500));
  std::atomic<int> failed{0};
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&] {
      if (!failing.client->ensureToken(failing.ctx)) ++failed;
    });
  }
  threads.clear();
  EXPECT_EQ(failed.load(), 10);
  EXPECT_EQ(failing.peer.TokenRequests(), 10);
}

TEST(IFoodClientReauth, OneReauthenticationThenOneRepeat) {
  Rig rig;
  rig.Link();
  // By its own clock the client still considers the token live, so it learns of the revocation
  // only from the 401 on the poll.
  rig.peer.RevokeAccessTokens();
  rig.peer.AddOrder("o1", "{}");
  auto events = rig.client->PollEvents(rig.ctx);
  ASSERT_TRUE(events) << events.error().message();
  EXPECT_EQ(events->size(), 1u);
  EXPECT_EQ(rig.peer.Grants("refresh_token"), 1);
  // Two polls arrive: the refused one and the repeat with the new token. This lookup takes the
  // path without its query.
  EXPECT_EQ(rig.peer.http().Requests("GET", "/order/v1.0/events%3Apolling").size(), 2u);

  // 401 twice: the call's own status error after exactly one re-authentication.
  struct Case {
    const char* name;
    // Poll and fetch return values that do not matter here; their lambdas reduce the result to
    // success or error so that all three calls fit one signature.
    std::function<core::Result<void>(Client&, const core::Context&)> call;
    const char* prefix;
  } cases[] = {
      {"poll", [](Client& c, const core::Context& x) { auto r = c.PollEvents(x); return r ? core::Result<void>() : core::Fail(r.error()); }, "polling: status 401 "},
      {"fetch", [](Client& c, const core::Context& x) { auto r = c.FetchOrderJSON(x, "o1"); return r ? core::Result<void>() : core::Fail(r.error()); }, "get order: status 401 "},
      {"action", [](Client& c, const core::Context& x) { return c.ConfirmOrder(x, "o1"); }, "action /order/v1.0/orders/o1/confirm: status 401 "},
  };
  for (const auto& c : cases) {
    Rig twice;
    twice.Link();
    // The case name doubles as the name of the fault. A count of two covers the first attempt and
    // the repeat; with one, the repeat would succeed.
    twice.peer.faults().Set(c.name, Fault::Unauthorized(2));
    auto r = c.call(*twice.client, twice.ctx);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << r.error().message();
    EXPECT_EQ(twice.peer.Grants("refresh_token"), 1) << c.name;
  }

  // An action logs every reply, the 401 that led to re-authentication included.
  {
    // The capture is set up before the call and lives in its own block, so only this rig's replies
    // are counted.
    testsupport::LogCapture cap;
    Rig once;
    once.Link();
    once.peer.faults().Set("action", Fault::Unauthorized(1));
    ASSERT_TRUE(once.client->ConfirmOrder(once.ctx, "o1"));
    std::vector<int> statuses;
    for (const auto& line : cap.log.FindAll("resposta de postAction")) {
      // A line without the field yields 0 instead of throwing, and the comparison below then shows
      // which reply lacked its status.
      statuses.push_back(nlohmann::json::parse(line).value("http_status", 0));
    }
    EXPECT_EQ(statuses, (std::vector<int>{401, 202}));
  }

  // No new token to be had: "<call>: 401 and refresh failed: <token error>".
  Rig stuck;
  stuck.Link();
  stuck.peer.RevokeAccessTokens();
  // The order request gets a 401, the refresh it triggers gets a 500, and the call's error has to
  // report both.
  stuck.peer.RefuseRefresh(stuck.client->ConfigSnapshot().RefreshToken, 500);
  auto r = stuck.client->FetchOrderJSON(stuck.ctx, "o1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("get order: 401 and refresh failed: status 500 body ")) << r.error().message();
}

// Unlike polls, fetches and actions, an acknowledgement is not repeated after a 401. The error
// goes back to the caller, the token stays as it was and no refresh is requested.
TEST(IFoodClientReauth, RefusedAcknowledgementKeepsTheToken) {
  Rig rig;
  rig.Link();
  const std::string token = rig.client->ConfigSnapshot().AccessToken;
  rig.peer.faults().Set("ack", Fault::Unauthorized(1));
  auto r = rig.client->AcknowledgeEvents(rig.ctx, {"e1"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("ack: status 401 ")) << r.error().message();
  EXPECT_EQ(rig.client->ConfigSnapshot().AccessToken, token);
  EXPECT_EQ(rig.peer.TokenRequests(), 0);

  // Skipped acknowledgements send nothing, token or not.
  Rig skip([](IFoodConfig& c) { c.SkipAck = true; });
  EXPECT_TRUE(skip.client->AcknowledgeEvents(skip.ctx, {"e1"}));
  // This rig is never linked, so success with an empty list shows that the list is checked before
  // a token is looked for.
  Rig empty;
  EXPECT_TRUE(empty.client->AcknowledgeEvents(empty.ctx, {}));
  EXPECT_EQ(skip.peer.http().RequestCount() + empty.peer.http().RequestCount(), 0u);
}

// A 409 counts as already advanced unless the body speaks of a pending cancellation; a 422 counts
// only if the body says the order cannot transition. Letter case is ignored, and the same text
// under a 400 does not count. Callers rely on this to tell an order that has moved on from a real
// failure.
TEST(IFoodClientActions, AlreadyAdvancedRule) {
  struct Case {
    int status;
    const char* body;
    bool advanced;
  } cases[] = {
      {409, R"({"message":"order already confirmed"})", true},
      {409, R"({"message":"Order has a pending Cancellation request"})", false},
      {422, R"({"message":"Cannot Transition from DISPATCHED"})", true},
      {422, R"({"message":"invalid payload"})", false},
      {400, R"({"message":"cannot transition"})", false},
      {204, "", false},
  };
  Rig rig;
  rig.Link();
  for (const auto& c : cases) {
    // Each round scripts exactly one answer and makes one call, so the shared rig carries nothing
    // over into the next case.
    rig.peer.ScriptAction("dispatch", {Answer::Json(c.status, c.body)});
    auto r = rig.client->DispatchOrder(rig.ctx, "o1");
    if (c.status == 204) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r) << c.status << " " << c.body;
    const std::string plain = fmt::format("action /order/v1.0/orders/o1/dispatch: status {} {}", c.status, c.body);
    // The sentinel must be found through Is() while the message below keeps the full status and
    // body, so wrapping may add a prefix but not replace the original error.
    EXPECT_EQ(r.error().Is(ports::ErrOrderAlreadyAdvanced), c.advanced) << c.body;
    EXPECT_EQ(r.error().message(), c.advanced ? "pedido já avançado na plataforma: " + plain : plain);
  }
}

// A live token normally makes an exchange unnecessary, but a newly entered code has to be
// exchanged anyway, or the old link would silently stay in use.
TEST(IFoodClientLink, CompleteLinkExchangesTheNewCodeEvenWithALiveToken) {
  Rig rig;
  rig.Link();
  ASSERT_TRUE(rig.client->CompleteLink(rig.ctx, "  new-code \n"));
  EXPECT_EQ(rig.peer.ExchangedCodes(), std::vector<std::string>{"new-code"});
  ASSERT_GE(rig.writer->auth_codes.size(), 1u);
  // The first write holds the trimmed code, so it was saved before the exchange; memory is empty
  // of it afterwards. More writes may follow, hence the lower bound on the count.
  EXPECT_EQ(rig.writer->auth_codes[0].code, "new-code");
  EXPECT_EQ(rig.client->ConfigSnapshot().AuthorizationCode, "");
  EXPECT_EQ(rig.client->ConfigSnapshot().AccessToken, rig.peer.LastAccessToken());

  // A refused exchange leaves the tokens in hand working.
  const std::string live = rig.client->ConfigSnapshot().AccessToken;
  // The client still holds a working token pair from the exchange above, and this refusal must not
  // cost it that pair.
  rig.peer.RefuseCode("stale", 400);
  auto r = rig.client->CompleteLink(rig.ctx, "stale");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("status 400 body ")) << r.error().message();
  EXPECT_EQ(rig.client->ConfigSnapshot().AccessToken, live);
  EXPECT_TRUE(rig.client->PollEvents(rig.ctx));

  // AuthenticateWithCode keeps its rule: a usable token means no exchange.
  const int grants = rig.peer.Grants("authorization_code");
  // Success here comes from the live token, and the unchanged grant count shows that no code was
  // sent.
  EXPECT_TRUE(rig.client->AuthenticateWithCode(rig.ctx));
  EXPECT_EQ(rig.peer.Grants("authorization_code"), grants);

  // The input is trimmed before it is checked, so a blank string is refused just like an empty
  // one.
  EXPECT_EQ(rig.client->CompleteLink(rig.ctx, " \t").error().message(), "authorization code is required");

  // A store that cannot keep the code stops the link before any exchange.
  Rig failing;
  failing.writer->fail = true;
  EXPECT_EQ(failing.client->CompleteLink(failing.ctx, "c").error().message(), "db down");
  // Storing comes before exchanging, so a code is never spent at the peer when it could not be
  // kept.
  EXPECT_EQ(failing.peer.TokenRequests(), 0);
}

// A blank argument falls back to the configured client id, which is why the body reads
// clientId=cid.
TEST(IFoodClientLink, RequestUserCode) {
  Rig rig([](IFoodConfig& c) {
    c.MerchantID.clear();  // not Ready: a link needs no merchant and no token
    c.AuthorizationCode = "old";
  });
  auto r = rig.client->RequestUserCode(rig.ctx, "  ");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->UserCode, "ABCD-EFGH");
  EXPECT_EQ(r->ExpiresIn, 600);
  auto req = rig.peer.http().Requests().back();
  EXPECT_EQ(req.body, "clientId=cid");
  auto snap = rig.client->ConfigSnapshot();
  EXPECT_EQ(snap.UserCode, "ABCD-EFGH");
  EXPECT_EQ(snap.AuthorizationCodeVerifier, "verifier-1");
  // The old code stays in memory, while the write below stores an empty code next to the new
  // verifier, so the row never pairs an old code with a verifier it does not belong to.
  EXPECT_EQ(snap.AuthorizationCode, "old");
  ASSERT_EQ(rig.writer->auth_codes.size(), 1u);
  EXPECT_EQ(rig.writer->auth_codes[0].code, "");
  EXPECT_EQ(rig.writer->auth_codes[0].verifier, "verifier-1");
  // The comparison is on text, so it fixes the member names and their order as well as the values.
  EXPECT_EQ(core::WriteJSON(domain::ToJSON(*r)),
            R"({"userCode":"ABCD-EFGH","authorizationCodeVerifier":"verifier-1","verificationUrl":)"
            R"("https://portal.example/link","verificationUrlComplete":"https://portal.example/link?c=ABCD-EFGH",)"
            R"("expiresIn":600})");

  Rig none([](IFoodConfig& c) { c.ClientID.clear(); });
  EXPECT_EQ(none.client->RequestUserCode(none.ctx, "").error().message(), "client_id is required to request user code");
  EXPECT_EQ(none.peer.http().RequestCount(), 0u);

  // Three stages can fail: the status, the decoding and the check for a user code. A body of null
  // decodes without error to an empty reply, so it fails at the last stage and not as a decode
  // error.
  struct Case {
    const char* name;
    Answer answer;
    const char* prefix;
  } cases[] = {
      {"not json", Answer::Text(200, "<html>erro</html>"), "userCode decode: invalid character"},
      {"expires as text", Answer::Json(200, R"({"userCode":"U","expiresIn":"600"})"), "userCode decode: json: cannot unmarshal string"},
      {"no user code", Answer::Json(200, R"({"expiresIn":600})"), "userCode: empty user_code in response"},
      {"null", Answer::Json(200, "null"), "userCode: empty user_code in response"},
      {"refused", Answer::Json(400, R"({"error":"x"})"), R"(userCode: status 400 body {"error":"x"})"},
  };
  for (auto& c : cases) {
    Rig bad;
    // The answer is queued on the exact path, so it replaces the peer's normal user code reply for
    // this one request.
    bad.peer.http().Queue("POST", "/authentication/v1.0/oauth/userCode", {c.answer});
    auto got = bad.client->RequestUserCode(bad.ctx, "");
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().message().starts_with(c.prefix)) << c.name << ": " << got.error().message();
    // A failed request leaves no user code behind in the config.
    EXPECT_EQ(bad.client->ConfigSnapshot().UserCode, "") << c.name;
  }
}

TEST(IFoodClientTokens, BadTokenReplies) {
  // The 1,100,000 letters exceed 1 MiB, which is 1,048,576 bytes. The reply is cut at that limit,
  // so the parser sees an unfinished string and reports an unexpected end.
  const std::string big = R"({"accessToken":")" + std::string(1100000, 'a') + R"(","expiresIn":3600})";
  struct Case {
    const char* name;
    std::string body;
    const char* prefix;
  } cases[] = {
      {"not json", "token please", "oauth decode: invalid character"},
      {"html", "<html><body>502</body></html>", "oauth decode: invalid character"},
      {"expires as text", R"({"accessToken":"t","expiresIn":"3600"})", "oauth decode: json: cannot unmarshal string"},
      {"expires fraction", R"({"accessToken":"t","expiresIn":3600.5})", "oauth decode: json: cannot unmarshal number"},
      {"no access token", R"({"expiresIn":3600})", "oauth: empty access_token in response"},
      {"null", "null", "oauth: empty access_token in response"},
      {"array", R"([1])", "oauth decode: json: cannot read member"},
      {"over 1 MiB", big, "oauth decode: unexpected end of JSON input"},
  };
  // Every reply here has status 200, so only the body can make the grant fail.
  for (const auto& c : cases) {
    Rig rig([](IFoodConfig& cfg) { cfg.AuthorizationCode = "c"; });
    rig.peer.faults().Set("token", Fault::Status(200, 1, c.body));
    auto r = rig.client->ensureToken(rig.ctx);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << c.name << ": " << r.error().message();
    // The bound holds for the oversized reply too, so the error cannot contain the body it failed
    // to read.
    EXPECT_LT(r.error().message().size(), 200u) << c.name;
    EXPECT_EQ(rig.client->ConfigSnapshot().AccessToken, "") << c.name;
    // The code is cleared only once a usable token has arrived, so an unreadable reply leaves it
    // ready for another attempt.
    EXPECT_EQ(rig.client->ConfigSnapshot().AuthorizationCode, "c") << c.name;
  }
}

TEST(IFoodClientTokens, TokensNeverReachErrorsOrLogs) {
  testsupport::LogCapture capture;
  const std::string secret_token = "SECRETTOKEN0123456789";
  Rig rig([](IFoodConfig& cfg) { cfg.AuthorizationCode = "c"; });
  // Cut inside the token: the reader's error must not echo what it read.
  rig.peer.faults().Set("token", Fault::Status(200, 1, R"({"expiresIn":3600,"accessToken":")" + secret_token.substr(0, 12)));
  auto r = rig.client->ensureToken(rig.ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().find("SECRET"), std::string::npos) << r.error().message();

  // The fault covered one request and the code was kept, so the same client now obtains a real
  // token.
  ASSERT_TRUE(rig.client->ensureToken(rig.ctx));
  ASSERT_TRUE(rig.client->PollEvents(rig.ctx));
  ASSERT_TRUE(capture.log.Contains("token obtido"));
  // The added quote matches a logged string that ends in the whole token; the short token text
  // alone could also turn up inside something unrelated.
  EXPECT_FALSE(capture.log.Contains(rig.peer.LastAccessToken() + "\"")) << capture.log.Text();
  EXPECT_FALSE(capture.log.Contains(rig.peer.LastRefreshToken() + "\"")) << capture.log.Text();
  EXPECT_FALSE(capture.log.Contains("SECRET"));
  auto line = capture.log.FindJson("code", "IFOOD_TOKEN_REFRESHED");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["component"], "ifood");
  // The lifetime is logged as a number of seconds, here the peer's six hours.
  EXPECT_EQ((*line)["expires_in_s"], 21600);
}

// Only the status can make a poll fail. A successful reply with an unreadable body counts as no
// events, so the caller carries on as with an empty queue. In the oversized case 2,200,000 spaces
// push the event past the 2 MiB limit of 2,097,152 bytes, so it is cut off and the result is zero
// events.
TEST(IFoodClientPoll, StatusesAndBodies) {
  struct Case {
    const char* name;
    Answer answer;
    std::size_t events;
    const char* error_prefix;  // nullptr: success
  } cases[] = {
      {"empty queue", Answer::Status(204), 0, nullptr},
      {"empty array", Answer::Json(200, "[]"), 0, nullptr},
      {"single object", Answer::Json(202, R"({"id":"e1","orderId":"o1","fullCode":"PLACED"})"), 1, nullptr},
      {"object without id", Answer::Json(200, R"({"orderId":"o1"})"), 0, nullptr},
      {"not json", Answer::Text(200, "oops"), 0, nullptr},
      {"over 2 MiB", Answer::Json(200, "[" + std::string(2200000, ' ') + R"({"id":"e1"}])"), 0, nullptr},
      {"forbidden", Answer::Json(403, R"({"message":"no"})"), 0, R"(polling: 403 merchant nao autorizado {"message":"no"})"},
      {"server error", Answer::Text(500, std::string(600, 'x')), 0, "polling: status 500 xxxx"},
  };
  for (auto& c : cases) {
    Rig rig;
    rig.Link();
    // The queue is keyed by the full target, query included, so kPoll has to match the client's
    // request exactly.
    rig.peer.http().Queue("GET", kPoll, {c.answer});
    auto r = rig.client->PollEvents(rig.ctx);
    if (!c.error_prefix) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(r->size(), c.events) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.error_prefix)) << c.name << ": " << r.error().message();
    // The 600-character body plus the 20 characters in front of it would make 620, so this bound
    // holds only if the body is shortened in the message.
    EXPECT_LE(r.error().message().size(), 600u) << c.name;
  }
}

// Decoding is all or nothing: a single element of the wrong type discards the whole batch, valid
// events included. Missing members become empty strings and unknown ones are ignored. An array
// element without an id is kept with an empty id, whereas a lone object needs a non-empty id to
// count as an event.
TEST(IFoodClientPoll, DecodePollEvents) {
  struct Case {
    const char* body;
    std::vector<Event> want;
  } cases[] = {
      {"", {}},
      {"[]", {}},
      {R"([{"id":"e1","orderId":"o1","fullCode":"PLACED","createdAt":"t","extra":5},{"orderId":"o2"}])",
       {{"e1", "o1", "PLACED", "t"}, {"", "o2", "", ""}}},
      {R"({"id":"e1","fullCode":"CANCELLED"})", {{"e1", "", "CANCELLED", ""}}},
      {R"({"id":"","fullCode":"CANCELLED"})", {}},
      {R"([{"id":"e1"},{"id":5}])", {}},
      {R"([{"id":"e1"},"e2"])", {}},
      {R"({"id":["e1"]})", {}},
      {"null", {}},
      {"42", {}},
      {R"([{"id":"e1")", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodePollEvents(c.body), c.want) << c.body;
}

// A fetch hands the body over as it came and does not parse it, so text that is not JSON is still
// a success and checking it is left to the caller.
TEST(IFoodClientPoll, FetchFailuresAndBodies) {
  Rig rig;
  rig.Link();
  auto r = rig.client->FetchOrderJSON(rig.ctx, "missing");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("get order: status 404 ")) << r.error().message();

  rig.peer.documents().Put("raw", "not json at all");
  auto raw = rig.client->FetchOrderJSON(rig.ctx, "raw");
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "not json at all");

  // At 5 MiB the document is longer than the reply limit. It is cut to exactly kOrderReplyBytes
  // and still reported as success, so a caller may receive an incomplete document.
  rig.peer.documents().Put("huge", std::string(5 << 20, 'x'));
  auto huge = rig.client->FetchOrderJSON(rig.ctx, "huge");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->size(), kOrderReplyBytes);
}

TEST(IFoodClientPoll, ASilentOrSlowPeerIsBoundedByTheContext) {
  Rig rig;
  rig.Link();
  // The peer waits ten seconds and the context allows 300 milliseconds. The three-second bound
  // leaves room for a slow machine yet still fails if the full delay is waited out.
  rig.peer.faults().Set("poll", Fault::Delay(10s));
  auto [ctx, cancel] = core::WithTimeout(rig.ctx, 300ms);
  const auto start = std::chrono::steady_clock::now();
  auto r = rig.client->PollEvents(ctx);
  cancel();
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // A Retry-After of hours is not waited past the caller's deadline either (real waits here).
  Rig slow;
  slow.Link();
  // This client gets a sleep function that really waits, through the context, so the wait ends
  // when the context does. The copied config already holds a live token, so the poll is its first
  // request.
  Client limited(ClientParts{
      .cfg = slow.client->ConfigSnapshot(),
      .hc = testutil::FastHttpClient([](const core::Context& c, std::chrono::nanoseconds d) { return c.SleepFor(d); }),
      .idconta = "default",
      .clock = &slow.clock});
  std::vector<Answer> refusals;
  // Each refusal asks for a wait of 36000 seconds, or ten hours. Three are queued so that a retry
  // would meet another refusal and not a normal reply.
  for (int i = 0; i < 3; ++i) refusals.push_back(Answer::Status(429).WithHeader("Retry-After", "36000"));
  slow.peer.http().Queue("GET", kPoll, std::move(refusals));
  auto [ctx2, cancel2] = core::WithTimeout(slow.ctx, 500ms);
  const auto start2 = std::chrono::steady_clock::now();
  auto r2 = limited.PollEvents(ctx2);
  cancel2();
  EXPECT_FALSE(r2);
  EXPECT_LT(std::chrono::steady_clock::now() - start2, 3s);
}

// The same client id and secret mean the same application, so its tokens stay valid when the
// merchant changes. The return value tells the caller whether they were kept.
TEST(IFoodClientSettings, SetCredentialsKeepsTokensOnlyForTheSameApplication) {
  Rig rig;
  rig.Link();
  const auto live = rig.client->ConfigSnapshot();
  IFoodConfig next = live;
  next.MerchantID = "m-2";
  // Tokens in the incoming config are not adopted: the client keeps those it already holds, which
  // may be newer than the caller's copy.
  next.AccessToken = "ignored";
  EXPECT_TRUE(rig.client->SetCredentials(next));
  EXPECT_EQ(rig.client->ConfigSnapshot().AccessToken, live.AccessToken);
  EXPECT_EQ(rig.client->merchantID(), "m-2");

  next.ClientSecret = "other";
  // With a different secret, the old tokens are dropped and these incoming ones are refused as
  // well, leaving the client with none.
  next.AccessToken = "carried";
  next.RefreshToken = "carried";
  EXPECT_FALSE(rig.client->SetCredentials(next));
  auto snap = rig.client->ConfigSnapshot();
  EXPECT_EQ(snap.AccessToken, "");
  EXPECT_EQ(snap.RefreshToken, "");
  EXPECT_EQ(snap.AccessTokenExpiry, TimePoint{});

  rig.client->SetActive(false);
  EXPECT_FALSE(rig.client->Active());
  // None of these changes writes tokens; the client changes only its own memory.
  EXPECT_TRUE(rig.writer->tokens.empty());
}

// A refresh grant in flight while the settings change: with another application (client id) the
// reply belongs to the old one and lands neither in memory nor in the row; with the same
// application (a new merchant id) it is kept and written back, rotated refresh token included.
TEST(IFoodClientSettings, RefreshReplyAcrossASettingsChange) {
  for (const bool other_app : {true, false}) {
    SCOPED_TRACE(other_app ? "another client id" : "the same client id");
    Rig rig;
    rig.Link();
    rig.clock.Advance(2h);
    // The delay applies to one token request and holds its reply back long enough for the settings
    // to change in between.
    rig.peer.faults().Set("token", Fault::Delay(300ms, 1));
    // Only the grant thread writes this, and it is read after join(), so it needs no lock.
    core::Result<void> got;
    std::jthread grant([&] { got = rig.client->ensureToken(rig.ctx); });
    // Polls for up to two seconds (400 times 5 ms) until the request has reached the peer.
    // Changing the settings earlier would test an ordinary refresh under the new config.
    for (int i = 0; i < 400 && rig.peer.TokenRequests() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(rig.peer.TokenRequests(), 1);
    IFoodConfig next = rig.client->ConfigSnapshot();
    next.MerchantID = "m-2";
    if (other_app) next.ClientID = "cid-2";
    EXPECT_EQ(rig.client->SetCredentials(next), !other_app);
    grant.join();

    const auto snap = rig.client->ConfigSnapshot();
    // The peer granted the refresh in both cases, so the difference lies only in what the client
    // does with the reply.
    EXPECT_EQ(rig.peer.Grants("refresh_token"), 1);
    if (other_app) {
      ASSERT_FALSE(got);
      // The caller gets a distinct error, so a discarded reply can be told apart from a refusal by
      // the peer.
      EXPECT_TRUE(core::Is(got.error(), kit::ErrTokenReplyDiscarded));
      EXPECT_EQ(snap.AccessToken, "");
      EXPECT_EQ(snap.RefreshToken, "");
      EXPECT_TRUE(rig.writer->tokens.empty());
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(snap.AccessToken, rig.peer.LastAccessToken());
      EXPECT_EQ(snap.RefreshToken, rig.peer.LastRefreshToken());
      ASSERT_EQ(rig.writer->tokens.size(), 1u);
      EXPECT_EQ(rig.writer->tokens[0].refresh, rig.peer.LastRefreshToken());
    }
  }
}

}  // namespace
}  // namespace quintaro::ifood
