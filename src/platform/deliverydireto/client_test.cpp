/*
 * Tests the client against a fake platform peer, checking the requests it sends, the tokens it
 * holds and writes back, and the errors it returns. A rig joins the client to the peer, a fake
 * clock and a recording settings writer. Tests that call Hold start with tokens already in place,
 * while the others make the first call sign in. Faults and scripted answers on the peer then force
 * refusals, delays and oversized bodies, and the results are read from the recorded requests,
 * ConfigSnapshot and the writer.
 */
#include "platform/deliverydireto/client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/deliverydireto/client_test_util.hpp"
#include "platform/deliverydireto/parser.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::deliverydireto {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::Fault;
using testutil::Rig;

constexpr std::string_view kToken = "/admin-api/token";
// The fake clock's start, 2025-01-01 09:00 in the tests' zone: two days back is 2024-12-30.
constexpr std::string_view kQueryFirst =
    "dateStart=2024-12-30&includeCanceledOrders=true&limit=100&showExtras=true&showItems=true";
// The second page differs by the offset alone, placed between limit and showExtras by the key
// order.
constexpr std::string_view kQuerySecond =
    "dateStart=2024-12-30&includeCanceledOrders=true&limit=100&offset=100&showExtras=true&showItems=true";

TEST(DDClientWire, RequestsAreByteExact) {
  // The trailing slashes and blanks must be trimmed from the base address, or the exact targets
  // below would not match.
  Rig rig([](DeliveryDiretoConfig& c) { c.BaseURL += "// \t"; });
  ASSERT_TRUE(rig.client->FetchOrdersPage(rig.ctx, 0));
  ASSERT_TRUE(rig.client->FetchOrdersPage(rig.ctx, 100));
  ASSERT_TRUE(rig.client->UpdateOrderStatus(rig.ctx, "12/3 4", "APPROVED"));

  auto reqs = rig.peer.http().Requests();
  // Three calls make four requests: the first listing signs in, and the other two calls reuse its
  // token.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, kToken);
  EXPECT_EQ(reqs[0].body,
            R"({"client_id":"cid","client_secret":"secret","grant_type":"password","password":"senha","username":"loja"})");
  EXPECT_EQ(reqs[0].Header("content-type"), "application/json");
  // The token request must go out without a bearer header, since no token exists yet.
  EXPECT_FALSE(reqs[0].Header("authorization"));

  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/admin-api/v1/orders?" + std::string(kQueryFirst));
  EXPECT_EQ(reqs[1].Header("authorization"), "Bearer at-1");
  EXPECT_EQ(reqs[2].target, "/admin-api/v1/orders?" + std::string(kQuerySecond));

  EXPECT_EQ(reqs[3].method, "PUT");
  // The slash and the blank in the id are escaped, and the peer decodes them back to the same id
  // below.
  EXPECT_EQ(reqs[3].target, "/admin-api/v1/orders/12%2F3%204/status");
  EXPECT_EQ(reqs[3].body, R"({"status":"APPROVED"})");
  EXPECT_EQ(reqs[3].Header("content-type"), "application/json");
  ASSERT_EQ(rig.peer.StatusUpdates().size(), 1u);
  EXPECT_EQ(rig.peer.StatusUpdates()[0].order_id, "12/3 4");

  // The platform headers belong on the token request as well as on the calls, so all four requests
  // are checked.
  for (const auto& r : reqs) {
    EXPECT_EQ(r.Header("accept"), "application/json") << r.target;
    EXPECT_EQ(r.Header("x-deliverydireto-id"), "m-1") << r.target;
    EXPECT_EQ(r.Header("x-deliverydireto-client-id"), "cid") << r.target;
    EXPECT_FALSE(r.Header("user-agent")) << r.target;
  }
  EXPECT_TRUE(rig.peer.Complaints().empty());
}

TEST(DDClientWire, PlatformHeadersOnlyWhenSet) {
  Rig rig;
  rig.Hold(1h);
  // Two SetConfig calls are needed. The first changes the login, which clears the slot and ignores
  // any tokens in the record; the second has the same login and finds the slot empty, so it takes
  // the tokens given.
  auto cfg = rig.client->ConfigSnapshot();
  cfg.ClientID.clear();
  rig.client->SetConfig(cfg);  // another application: the tokens go, but a usable token is given back below
  cfg.AccessToken = rig.peer.IssueTokens().first;
  cfg.AccessTokenExpiry = rig.clock.Now() + 1h;
  rig.client->SetConfig(cfg);
  // This succeeds although the client id is empty: a usable token is held, and the check before a
  // call does not ask for that field.
  ASSERT_TRUE(rig.client->FetchOrdersPage(rig.ctx, 0));
  auto last = rig.peer.http().Requests().back();
  EXPECT_EQ(last.Header("x-deliverydireto-id"), "m-1");
  EXPECT_FALSE(last.Header("x-deliverydireto-client-id"));
}

TEST(DDClientSettings, AccountIDAndReadiness) {
  core::FakeClock clock;
  auto opts = testutil::FastOptions(&clock);
  // Blank ids turn into "default", but an id with other characters keeps its outer blanks, as the
  // third case shows.
  EXPECT_EQ(NewClient(" \t ", nullptr, {}, opts)->IDConta(), "default");
  EXPECT_EQ(NewClient("", nullptr, {}, opts)->IDConta(), "default");
  EXPECT_EQ(NewClient(" loja 2 ", nullptr, {}, opts)->IDConta(), " loja 2 ");

  auto full = testutil::ReadyConfig("http://x");
  EXPECT_TRUE(NewClient("a", nullptr, full, opts)->Ready());
  // Emptying one field at a time proves that each of the five is required by itself.
  for (auto field : {&DeliveryDiretoConfig::MerchantID, &DeliveryDiretoConfig::Username, &DeliveryDiretoConfig::Password,
                     &DeliveryDiretoConfig::ClientID, &DeliveryDiretoConfig::ClientSecret}) {
    auto c = full;
    c.*field = "";
    EXPECT_FALSE(NewClient("a", nullptr, c, opts)->Ready());
  }
}

TEST(DDClientSettings, SetConfigKeepsTokensOnlyForTheSameLogin) {
  Rig rig;
  rig.Hold(1h);
  const auto held = rig.client->ConfigSnapshot();

  // A new address with the same five credentials is the same login.
  auto moved = held;
  moved.BaseURL = "http://elsewhere";
  moved.AccessToken = "stale";  // a settings record carries the row's old tokens: the live ones win
  EXPECT_TRUE(rig.client->SetConfig(moved));
  auto snap = rig.client->ConfigSnapshot();
  EXPECT_EQ(snap.AccessToken, held.AccessToken);
  EXPECT_EQ(snap.RefreshToken, held.RefreshToken);
  EXPECT_EQ(snap.AccessTokenExpiry, held.AccessTokenExpiry);
  EXPECT_EQ(snap.BaseURL, "http://elsewhere");

  // One changed credential is enough to drop both tokens and both expiries, while the new settings
  // are still stored.
  auto changed = snap;
  changed.Password = "nova";
  EXPECT_FALSE(rig.client->SetConfig(changed));
  snap = rig.client->ConfigSnapshot();
  EXPECT_EQ(snap.AccessToken, "");
  EXPECT_EQ(snap.RefreshToken, "");
  EXPECT_EQ(snap.AccessTokenExpiry, TimePoint{});
  EXPECT_EQ(snap.RefreshTokenExpiry, TimePoint{});
  EXPECT_EQ(snap.Password, "nova");

  // Nothing held: the record's own tokens are taken.
  auto given = snap;
  // The password already matches the stored one here, so the login counts as unchanged and the
  // empty slot accepts the record's token.
  given.AccessToken = "from-row";
  given.AccessTokenExpiry = rig.clock.Now() + 1h;
  EXPECT_TRUE(rig.client->SetConfig(given));
  EXPECT_EQ(rig.client->ConfigSnapshot().AccessToken, "from-row");
}

// The margin is 120 s: a token with 121 s left is used as it is, and one with 119 s left is
// renewed before the listing. Renewal goes by the refresh token, so no password grant may appear.
TEST(DDClientTokens, MarginDecidesRenewal) {
  struct Case {
    std::chrono::seconds left;
    int grants;
  } cases[] = {{121s, 0}, {119s, 1}, {0s, 1}};
  for (const auto& c : cases) {
    Rig rig;
    rig.Hold(c.left);
    ASSERT_TRUE(rig.client->FetchOrdersPage(rig.ctx, 0)) << c.left.count();
    EXPECT_EQ(rig.peer.tokens().Grants("refresh_token"), c.grants) << c.left.count();
    EXPECT_EQ(rig.peer.tokens().Grants("password"), 0) << c.left.count();
  }
}

// Each case gives the two lifetimes in the reply and the two expected after the client's limits.
TEST(DDClientTokens, Lifetimes) {
  struct Case {
    std::int64_t expires_in, refresh_expires_in;
    std::chrono::seconds access, refresh;
  } cases[] = {
      {30, 0, 3600s, 2592000s},
      {60, 3600, 60s, 3600s},
      {-5, -1, 3600s, 2592000s},
      {7200, 3599, 7200s, 2592000s},
      // Absurd lifetimes are held to ten years: no clock or DATETIME overflow.
      {INT64_MAX, INT64_MAX, 315360000s, 315360000s},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.peer.SetExpiresIn(c.expires_in, c.refresh_expires_in);
    ASSERT_TRUE(rig.client->ensureToken(rig.ctx)) << c.expires_in;
    auto snap = rig.client->ConfigSnapshot();
    EXPECT_EQ(snap.AccessTokenExpiry, rig.clock.Now() + c.access) << c.expires_in;
    EXPECT_EQ(snap.RefreshTokenExpiry, rig.clock.Now() + c.refresh) << c.refresh_expires_in;
    // The writer must get the same limited expiries as memory, or a restart would judge the tokens
    // differently.
    auto w = rig.writer->Written();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].access_exp, snap.AccessTokenExpiry);
    EXPECT_EQ(w[0].refresh_exp, snap.RefreshTokenExpiry);
  }
}

TEST(DDClientTokens, RefusedRefreshFallsBackToPasswordInTheSameCall) {
  Rig rig;
  // Zero seconds left forces a renewal while a refresh token is still held.
  rig.Hold(0s);
  const std::string old_refresh = rig.client->ConfigSnapshot().RefreshToken;
  rig.peer.tokens().RefuseRefresh(old_refresh, 400);
  ASSERT_TRUE(rig.client->FetchOrdersPage(rig.ctx, 0));
  auto grants = rig.peer.Grants();
  // Both grants happen inside the one listing call, the refused refresh first, and the caller sees
  // success.
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].grant_type, "refresh_token");
  EXPECT_FALSE(grants[0].granted);
  EXPECT_EQ(grants[0].body, R"({"client_id":"cid","client_secret":"secret","grant_type":"refresh_token","refresh_token":")" +
                                old_refresh + R"("})");
  EXPECT_EQ(grants[1].grant_type, "password");
  EXPECT_TRUE(grants[1].granted);
  EXPECT_EQ(rig.client->ConfigSnapshot().AccessToken, rig.peer.tokens().LastAccess());
}

// No tokens are held, so the wrong password is tried at once, and its refusal is returned without
// a listing being sent.
TEST(DDClientTokens, RefusedPasswordGrantFailsWithTheAnswer) {
  Rig rig([](DeliveryDiretoConfig& c) { c.Password = "errada"; });
  auto r = rig.client->FetchOrdersPage(rig.ctx, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), R"(oauth: status 401 body {"error":"invalid credentials"})");
  EXPECT_EQ(rig.peer.http().RequestCount(), 1u);
  EXPECT_TRUE(rig.writer->Written().empty());
}

TEST(DDClientTokens, IncompleteLoginFailsBeforeAnyRequest) {
  for (auto field : {&DeliveryDiretoConfig::MerchantID, &DeliveryDiretoConfig::Username, &DeliveryDiretoConfig::Password}) {
    Rig rig;
    rig.Hold(1h);  // even with a usable token
    auto cfg = rig.client->ConfigSnapshot();
    cfg.*field = "";
    // Builds a new client from the record. SetConfig would see a changed login and drop the
    // tokens, and the test would no longer show that a usable token does not help.
    rig.Build(cfg);
    auto list = rig.client->FetchOrdersPage(rig.ctx, 0);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "credenciais incompletas (merchant, login, senha)");
    auto put = rig.client->UpdateOrderStatus(rig.ctx, "1", "DONE");
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().message(), "credenciais incompletas (merchant, login, senha)");
    // The check comes before the token slot and the transport, so neither the listing nor the
    // update reaches the peer.
    EXPECT_EQ(rig.peer.http().RequestCount(), 0u);
  }
}

TEST(DDClientTokens, ReplyWithoutRefreshKeepsTheHeldOne) {
  Rig rig;
  rig.Hold(0s);
  const std::string refresh = rig.client->ConfigSnapshot().RefreshToken;
  rig.peer.SetIssueRefresh(false);
  ASSERT_TRUE(rig.client->ensureToken(rig.ctx));
  auto snap = rig.client->ConfigSnapshot();
  EXPECT_EQ(snap.RefreshToken, refresh);
  // The refresh token stays the same but its expiry moves to 86400 s from now, taken from the new
  // reply.
  EXPECT_EQ(snap.RefreshTokenExpiry, rig.clock.Now() + 86400s);
  auto w = rig.writer->Written();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].acct, "default");
  EXPECT_EQ(w[0].access, snap.AccessToken);
  // The writer receives the held refresh token, not the empty one of the reply, which would have
  // wiped the stored value.
  EXPECT_EQ(w[0].refresh, refresh);
}

TEST(DDClientTokens, RateLimitedGrantIsNotRepeated) {
  testsupport::LogCapture capture;
  Rig rig;
  rig.peer.faults().Set("token", Fault::Status(429, 1, "calma"));
  auto r = rig.client->ensureToken(rig.ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "oauth: status 429 body calma");
  // A transport that retried the 429 would show a second token request here.
  EXPECT_EQ(rig.peer.tokens().Requests(), 1);
  auto line = capture.log.FindJson("code", "DD_OAUTH_FAIL");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["msg"], "oauth rejeitado");
  EXPECT_EQ((*line)["http_status"], 429);
}

// Token bodies may hold secrets, so a decode error must not quote them. The first three cases fail
// in decoding; the last two decode and then fail on the empty access token.
TEST(DDClientTokens, BadTokenRepliesFailWithoutQuotingThem) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // prefix of the error
  } cases[] = {
      {"not json", "<html>at-secreto</html>", "oauth decode: "},
      {"number token", R"({"access_token":12345678,"expires_in":60})", "oauth decode: "},
      {"fractional lifetime", R"({"access_token":"at-secreto","expires_in":60.5})", "oauth decode: "},
      {"empty token", R"({"access_token":"","expires_in":60})", "oauth: access_token vazio"},
      {"null", "null", "oauth: access_token vazio"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.peer.faults().Set("token", Fault::Status(200, -1, c.body));
    auto r = rig.client->ensureToken(rig.ctx);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.want)) << c.name << ": " << r.error().message();
    // The two searches cover the text marker and the numeric token used in the cases above.
    EXPECT_EQ(r.error().message().find("secreto"), std::string::npos) << c.name;
    EXPECT_EQ(r.error().message().find("12345678"), std::string::npos) << c.name;
    EXPECT_EQ(rig.client->ConfigSnapshot().AccessToken, "") << c.name;
  }
}

// The writer fails, yet the listing succeeds on the token in memory; the failure shows up as a log
// line, and that log must not contain the token.
TEST(DDClientTokens, FailedWriteBackIsOnlyLogged) {
  testsupport::LogCapture capture;
  Rig rig;
  rig.writer->fail = true;
  ASSERT_TRUE(rig.client->FetchOrdersPage(rig.ctx, 0));
  EXPECT_EQ(rig.client->ConfigSnapshot().AccessToken, rig.peer.tokens().LastAccess());
  auto line = capture.log.FindJson("code", "DD_TOKEN_PERSIST_FAIL");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["msg"], "falha ao persistir tokens");
  EXPECT_EQ((*line)["id_conta"], "default");
  EXPECT_EQ((*line)["component"], "deliverydireto");
  EXPECT_FALSE(capture.log.Contains(rig.peer.tokens().LastAccess()));
}

TEST(DDClientTokens, TenCallersMakeOneGrant) {
  Rig rig;
  // The delay keeps the first grant open while the other threads arrive. They wait for the slot's
  // turn and then find a usable token, so one request and one write serve all ten.
  rig.peer.faults().Set("token", Fault::Delay(200ms));
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 10; ++i) {
    callers.emplace_back([&] { ok += rig.client->FetchOrdersPage(rig.ctx, 0).has_value(); });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 10);
  EXPECT_EQ(rig.peer.tokens().Requests(), 1);
  EXPECT_EQ(rig.writer->Written().size(), 1u);
}

TEST(DDClientTokens, GrantRacingAPasswordChangeWritesNothing) {
  Rig rig;
  rig.peer.faults().Set("token", Fault::Delay(300ms, 1));
  core::Result<void> first;
  std::thread caller([&] { first = rig.client->ensureToken(rig.ctx); });
  // The request must have reached the peer with the old password before the login changes.
  ASSERT_TRUE(rig.peer.http().WaitFor(1, 5s));
  auto cfg = rig.client->ConfigSnapshot();
  cfg.Password = "nova";
  rig.client->SetConfig(cfg);
  caller.join();
  ASSERT_FALSE(first);
  // The specific error matters: obtainToken stops on it and does not send a password grant after a
  // discarded refresh reply.
  EXPECT_TRUE(core::Is(first.error(), kit::ErrTokenReplyDiscarded));
  EXPECT_EQ(rig.client->ConfigSnapshot().AccessToken, "");
  EXPECT_TRUE(rig.writer->Written().empty());

  // The next call signs in with the new password.
  rig.peer.SetPassword("nova");
  ASSERT_TRUE(rig.client->ensureToken(rig.ctx));
  ASSERT_EQ(rig.writer->Written().size(), 1u);
  EXPECT_EQ(rig.peer.Grants().back().body.find("nova") != std::string::npos, true);
}

// Each refusal gives its own message. The 401 alone costs the access token, and the refresh token
// survives in all four cases.
TEST(DDClientListing, Refusals) {
  struct Case {
    Fault fault;
    std::string want;
    bool token_dropped;
  } cases[] = {
      {Fault::Status(401, 1, "{}"), "orders: 401", true},
      {Fault::Status(429, 1, "slow down"), "orders: 429 rate limit (3/min por loja) — aguardando próximo tick", false},
      {Fault::Status(500, 1, "boom"), "orders: status 500 boom", false},
      {Fault::Status(403, 1, std::string(600, 'x')), "orders: status 403 " + std::string(512, 'x') + "…", false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.Hold(1h);
    rig.peer.faults().Set("orders", c.fault);
    auto r = rig.client->FetchOrdersPage(rig.ctx, 0);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
    // The listing never repeats a 429 (nor anything else answered).
    EXPECT_EQ(rig.peer.http().RequestCount(), 1u) << c.want;
    EXPECT_EQ(rig.client->ConfigSnapshot().AccessToken.empty(), c.token_dropped) << c.want;
    EXPECT_FALSE(rig.client->ConfigSnapshot().RefreshToken.empty()) << c.want;
  }
}

// The blank in the first order's JSON must come back unchanged, which a decode and rewrite in the
// client could lose.
TEST(DDClientListing, ReturnsTheBodyAsReceived) {
  Rig rig;
  rig.peer.SetOrders({R"({"id": 1})", R"({"id":2})"});
  auto body = rig.client->FetchOrdersPage(rig.ctx, 0);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body,
            R"({"data":{"orders":[{"id": 1},{"id":2}],"pagination":{"currentOffset":0,"limit":100,"totalItems":2}}})");
}

TEST(DDClientListing, PagesInBothShapesDecode) {
  std::vector<std::string> docs;
  // 150 orders with a page limit of 100 give one full page and one of 50.
  for (int i = 1; i <= 150; ++i) docs.push_back(R"({"id":)" + std::to_string(i) + "}");
  for (bool envelope : {true, false}) {
    Rig rig;
    rig.peer.SetOrders(docs);
    rig.peer.SetEnvelope(envelope);
    std::vector<std::string> seen;
    for (int offset : {0, 100}) {
      auto body = rig.client->FetchOrdersPage(rig.ctx, offset);
      ASSERT_TRUE(body) << body.error().message();
      auto page = DecodeOrdersPage(*body);
      ASSERT_TRUE(page) << page.error().message();
      seen.insert(seen.end(), page->Orders.begin(), page->Orders.end());
      // Without the envelope the page carries no paging data to report, so the total equals the
      // orders on that page and the offset reads 0.
      EXPECT_EQ(page->Paging.TotalItems, envelope ? 150 : static_cast<std::int64_t>(page->Orders.size()));
      EXPECT_EQ(page->Paging.CurrentOffset, envelope ? offset : 0);
    }
    EXPECT_EQ(seen, docs) << envelope;
  }
}

// An oversized listing is still a successful fetch: the body is cut at the cap and the broken JSON
// is noticed by the parser.
TEST(DDClientListing, BodyPastTheCapIsCutAndDoesNotDecode) {
  Rig rig;
  rig.Hold(1h);
  // The filler alone is as long as the cap, 16777216 bytes, so the closing quote and brackets fall
  // outside it.
  const std::string big = R"({"data":{"orders":[{"id":1,"notes":")" + std::string(kListReplyBytes, 'x') + R"("}]}})";
  rig.peer.faults().Set("orders", Fault::Status(200, 1, big));
  auto body = rig.client->FetchOrdersPage(rig.ctx, 0);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->size(), kListReplyBytes);
  auto page = DecodeOrdersPage(*body);
  ASSERT_FALSE(page);
  EXPECT_TRUE(page.error().message().starts_with("dd orders envelope: ")) << page.error().message();
}

// 422 counts as success because the status is taken to be there already, while 409 and 404 come
// back as errors that quote the body.
TEST(DDClientStatus, Answers) {
  struct Case {
    Answer answer;
    std::string want;  // empty: success
  } cases[] = {
      {Answer::Status(200), ""},
      {Answer::Status(204), ""},
      {Answer::Json(422, R"({"error":"already"})"), ""},
      {Answer::Json(409, R"({"error":"conflict"})"), R"(status APPROVED: http 409 {"error":"conflict"})"},
      {Answer::Json(404, "nope"), "status APPROVED: http 404 nope"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.Hold(1h);
    rig.peer.ScriptStatus("APPROVED", {c.answer});
    auto r = rig.client->UpdateOrderStatus(rig.ctx, "77", "APPROVED");
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.answer.status << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.answer.status;
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
}

TEST(DDClientStatus, UnauthorisedDropsTheTokenAndRateLimitIsRetried) {
  Rig rig;
  rig.Hold(1h);
  // One 401 is scripted. The update fails with it and is not repeated with a new token within the
  // same call.
  rig.peer.ScriptStatus("DONE", {Answer::Json(401, "expired")});
  auto r = rig.client->UpdateOrderStatus(rig.ctx, "77", "DONE");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "status DONE: http 401 expired");
  EXPECT_EQ(rig.client->ConfigSnapshot().AccessToken, "");

  // The next call obtains a new token; a 429 on a status update is tried again by the transport.
  rig.peer.ScriptStatus("DONE", {Answer::Status(429), Answer::Status(204)});
  ASSERT_TRUE(rig.client->UpdateOrderStatus(rig.ctx, "77", "DONE"));
  // Dropping the access token left the refresh token in place, so the second call renews without
  // the password.
  EXPECT_EQ(rig.peer.tokens().Grants("refresh_token"), 1);
  // Three updates reached the peer: the 401 of the first call, then the 429 and the 204 of the
  // second.
  EXPECT_EQ(rig.peer.StatusUpdates().size(), 3u);
}

}  // namespace
}  // namespace quintaro::deliverydireto
