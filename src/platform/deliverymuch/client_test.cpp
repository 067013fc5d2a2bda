// The Delivery Much client against the fake platform (authorisation server and API on two
// loopback listeners) on a fake clock: sign-ins and their lifetimes, the refresh fallbacks and the
// cool-downs, the company filter, the write-back, the calls and their refusals, and the settings
// changes a running client takes.
#include "platform/deliverymuch/client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/encoding.hpp"
#include "platform/deliverymuch/client_test_util.hpp"
#include "platform/kit/token_reply.hpp"
#include "ports/errors.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::deliverymuch {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::Fault;
using testsupport::FakeDMPeer;

// Peer, clock and writer are shared by the clients a test makes, while tokens, company ids and
// holds live in each client. The client keeps a pointer to clock_, so it must not outlive the
// fixture; tests hold their clients as locals for that reason.
class DMClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<Client> Make(DeliveryMuchConfig cfg, bool with_writer = true) {
    // The blank account id makes the client fall back to "default", the name under which the
    // write-backs are then recorded.
    return NewClient(with_writer ? writer_ : nullptr, " ", std::move(cfg), ClientOptions{.hc = nullptr, .clock = &clock_});
  }
  std::shared_ptr<Client> Make() { return Make(testutil::ReadyConfig(peer_)); }
  std::string LastQuery() {
    auto q = peer_.OrderQueries();
    // The marker tells "no order request was made" apart from a request that was made with an
    // empty query.
    return q.empty() ? "<none>" : q.back();
  }

  core::Context ctx_ = core::Context::Background();
  FakeDMPeer peer_;
  core::FakeClock clock_;
  std::shared_ptr<testutil::RecordingWriter> writer_ = std::make_shared<testutil::RecordingWriter>();
};

TEST_F(DMClientTest, PasswordGrantSignsInReadsTheCompaniesAndWritesTheTokenBack) {
  auto client = Make();
  EXPECT_EQ(client->IDConta(), "default");
  auto token = client->Token(ctx_);
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token, peer_.LastAccessToken());

  auto grants = peer_.Grants();
  ASSERT_EQ(grants.size(), 1u);
  // The whole body is compared, so an extra or missing field fails the test as surely as a wrong
  // value.
  EXPECT_EQ(grants[0].body, (nlohmann::json{{"grant_type", "password"},
                                            {"scope", "offline_access"},
                                            {"client_id", "cid"},
                                            {"client_secret", "secret"},
                                            {"username", "loja"},
                                            {"password", "senha"}}));
  // The ids come out of the token itself: the API has had no request yet, as the count of two
  // connections after two order reads confirms further down.
  EXPECT_EQ(client->CompanyUUIDs(), (std::vector<std::string>{"c1"}));

  auto tokens = writer_->Tokens();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].acct, "default");
  EXPECT_EQ(tokens[0].access, *token);
  EXPECT_EQ(tokens[0].refresh, peer_.LastRefreshToken());
  // The expiry written is the full lifetime from the fake clock's present; no safety margin is
  // taken off before it is stored.
  EXPECT_EQ(tokens[0].expiry, clock_.Now() + 3600s);

  // Every request opens its own connection, and the token serves both reads.
  for (int i = 0; i < 2; ++i) {
    auto body = client->FetchOrders(ctx_);
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, R"({"docs":[]})");
  }
  EXPECT_EQ(peer_.OrderQueries(), (std::vector<std::string>{"company.id=c1", "company.id=c1"}));
  EXPECT_EQ(peer_.api().ConnectionCount(), 2u);
  EXPECT_EQ(peer_.TokenRequests(), 1);
  EXPECT_TRUE(peer_.Complaints().empty());
}

TEST_F(DMClientTest, LifetimesBelowAMinuteCountAsAnHourAndShortOnesSignInEveryCall) {
  struct Case {
    std::int64_t expires_in;
    core::SysTime::duration lifetime;
    int grants_for_two_calls;
  };
  // The clock stands still between the two calls, so reuse depends on the lifetime alone. 121 s
  // leaves 1 s beyond the 120 s margin and one grant serves both calls; 59 s is replaced by 3600 s
  // and does so too; 60 s is taken as given and never outlives the margin.
  const Case cases[] = {
      {0, 3600s, 1},
      {30, 3600s, 1},
      {59, 3600s, 1},
      {-5, 3600s, 1},
      {60, 60s, 2},   // never more than the 120 s margin: every call signs in
      {121, 121s, 1},
  };
  for (const auto& c : cases) {
    peer_.SetExpiresIn(c.expires_in);
    auto client = Make();
    // The peer counts over all cases, so each case compares against the count at its own start.
    const int before = peer_.TokenRequests();
    ASSERT_TRUE(client->Token(ctx_)) << c.expires_in;
    EXPECT_EQ(client->ConfigSnapshot().AccessTokenExpiry, clock_.Now() + c.lifetime) << c.expires_in;
    ASSERT_TRUE(client->Token(ctx_)) << c.expires_in;
    EXPECT_EQ(peer_.TokenRequests() - before, c.grants_for_two_calls) << c.expires_in;
  }

  // A lifetime beyond what the clock or the row holds is not believed.
  peer_.auth().Queue("POST", "/oauth/token",
                     {Answer::Json(200, R"({"access_token":")" + peer_.Mint({"c1"}) +
                                            R"(","expires_in":9223372036854775807})")});
  auto client = Make();
  ASSERT_TRUE(client->Token(ctx_));
  // Adding 9223372036854775807 seconds to the present would overflow the time point, so the
  // lifetime is cut to the longest one allowed before the addition.
  EXPECT_EQ(client->ConfigSnapshot().AccessTokenExpiry, clock_.Now() + kit::kLongestTokenLifetime);
  const int before = peer_.TokenRequests();
  ASSERT_TRUE(client->FetchOrders(ctx_));
  // The capped token must still be usable: the order read goes out on it without another sign-in.
  EXPECT_EQ(peer_.TokenRequests(), before);
}

TEST_F(DMClientTest, RefusedTokenRepliesFailWithoutQuotingTheirBody) {
  struct Case {
    Answer reply;
    std::string want;  // the error's beginning
  };
  // The first four fail in decoding: text that is not JSON, a token that is not a string, and
  // lifetimes that are not whole seconds in range. A JSON null counts as a reply with no token.
  // The 400 row is the exception to the test's name: a refused status does quote its body, so that
  // body carries no "secret" marker.
  const Case cases[] = {
      {Answer::Text(200, "secret-token-text"), "oauth decode: "},
      {Answer::Json(200, R"({"access_token":5,"secret":"x"})"), "oauth decode: "},
      {Answer::Json(200, R"({"access_token":"secret-token","expires_in":1e30})"), "oauth decode: "},
      {Answer::Json(200, R"({"access_token":"secret-token","expires_in":3600.5})"), "oauth decode: "},
      {Answer::Json(200, R"({"access_token":""})"), "oauth: access_token vazio"},
      {Answer::Json(200, "null"), "oauth: access_token vazio"},
      {Answer::Json(400, R"({"error":"invalid_request"})"), R"(oauth: status 400 {"error":"invalid_request"})"},
  };
  for (const auto& c : cases) {
    peer_.auth().Queue("POST", "/oauth/token", {c.reply});
    auto client = Make();
    auto got = client->Token(ctx_);
    ASSERT_FALSE(got) << c.reply.body;
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
    // The bad replies plant the word "secret" in their bodies, so any quoting of them would show
    // up here.
    EXPECT_EQ(got.error().message().find("secret"), std::string::npos) << got.error().message();
    // None of these holds sign-ins back.
    EXPECT_TRUE(client->Token(ctx_)) << c.reply.body;
  }
  // One write per case: the refused reply stores nothing and the sign-in after it stores one
  // token.
  EXPECT_EQ(writer_->Tokens().size(), std::size(cases));
}

TEST_F(DMClientTest, IncompleteCredentialsSendNothing) {
  auto cfg = testutil::ReadyConfig(peer_);
  cfg.Password = "";
  auto client = Make(cfg);
  EXPECT_FALSE(client->Ready());
  // Token, the order read and an order action all stop at the same check, before a connection is
  // opened. Calling error() relies on each of them having failed.
  for (auto got : {client->Token(ctx_).error(), client->FetchOrders(ctx_).error(), client->Accept(ctx_, "o1").error()}) {
    EXPECT_EQ(got.message(), "credenciais incompletas");
  }
  EXPECT_EQ(peer_.auth().RequestCount() + peer_.api().RequestCount(), 0u);

  // Stricter than the configuration's own rule: the application's credentials count too.
  cfg = testutil::ReadyConfig(peer_);
  cfg.ClientSecret = "";
  EXPECT_TRUE(cfg.Ready());
  EXPECT_FALSE(Make(cfg)->Ready());
  EXPECT_TRUE(Make()->Ready());
}

TEST_F(DMClientTest, RefusedRefreshFallsBackToThePasswordGrantInTheSameCall) {
  testsupport::LogCapture cap;
  auto client = Make();
  ASSERT_TRUE(client->Token(ctx_));
  // The password grant of the first round issues a new refresh token, so the second round has to
  // refuse that newest one. invalidateToken drops the access token but leaves the refresh token,
  // which makes the next call try a refresh first.
  for (int status : {401, 403}) {
    peer_.RefuseRefresh(peer_.LastRefreshToken(), status);
    client->invalidateToken();
    auto token = client->Token(ctx_);
    ASSERT_TRUE(token) << status << ": " << token.error().message();
    auto grants = peer_.Grants();
    ASSERT_GE(grants.size(), 2u);
    // The last two grants are the refused refresh and the password grant that followed it, both
    // within the single Token call.
    EXPECT_EQ(grants[grants.size() - 2].grant_type, "refresh_token");
    EXPECT_FALSE(grants[grants.size() - 2].granted);
    EXPECT_EQ(grants.back().grant_type, "password");
    EXPECT_TRUE(grants.back().granted);
  }
  EXPECT_TRUE(cap.log.FindJson("msg", "refresh rejeitado; refazendo password grant"));
}

TEST_F(DMClientTest, RateLimitedRefreshHoldsSignInsBackWithoutAPasswordGrant) {
  struct Case {
    std::string body;
    std::chrono::minutes hold;
  };
  // The error name in the body picks the length of the hold: too_many_attempts gives 30 minutes,
  // while slow_down gives 10.
  const Case cases[] = {
      {R"({"error":"too_many_attempts"})", 30min},
      {R"({"error":"slow_down"})", 10min},
  };
  for (const auto& c : cases) {
    // A hold belongs to the client, so every case starts with a fresh one and one good sign-in to
    // get a refresh token.
    auto client = Make();
    ASSERT_TRUE(client->Token(ctx_));
    client->invalidateToken();
    peer_.faults().Set("token", Fault::Status(429, 1, c.body));
    // Two counters are in play: RequestCount includes the faulted request, TokenRequests does not.
    // In the first case one sign-in has been counted, so the value is 2, and it is reached only by
    // the refresh after the hold.
    const int before = peer_.TokenRequests() + 1;  // the faulted request is not counted by the peer
    const std::size_t requests = peer_.auth().RequestCount();
    auto got = client->Token(ctx_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "oauth: status 429 " + c.body);
    EXPECT_EQ(peer_.auth().RequestCount(), requests + 1) << "no password grant after a 429";

    // The hold is probed from both sides: one second before its end the call is refused locally,
    // and after two more seconds, one second past the end, it goes through.
    clock_.Advance(c.hold - 1s);
    got = client->FetchOrders(ctx_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "credencial rejeitada; aguardando cooldown de autenticação");
    EXPECT_EQ(peer_.auth().RequestCount(), requests + 1);

    clock_.Advance(2s);
    ASSERT_TRUE(client->Token(ctx_));
    // The 429 did not cost the client its refresh token, so the first sign-in after the hold uses
    // it rather than the password.
    EXPECT_EQ(peer_.Grants().back().grant_type, "refresh_token");
    EXPECT_EQ(peer_.TokenRequests(), before);
  }
}

TEST_F(DMClientTest, RefusedPasswordHoldsSignInsBackForTenMinutesUnlessATokenIsHeld) {
  for (int status : {401, 403}) {
    // A new client holds no refresh token, so its first grant is the password grant that the fault
    // refuses.
    auto client = Make();
    peer_.faults().Set("token", Fault::Status(status, 1, R"({"error":"invalid_grant"})"));
    auto got = client->Token(ctx_);
    ASSERT_FALSE(got);
    // The doubled braces are format escapes and come out as single ones, which gives the JSON body
    // as the peer sent it.
    EXPECT_EQ(got.error().message(), fmt::format(R"(oauth: status {} {{"error":"invalid_grant"}})", status));
    const std::size_t requests = peer_.auth().RequestCount();

    clock_.Advance(10min - 1s);
    for (auto err : {client->Token(ctx_).error(), client->Accept(ctx_, "o1").error()}) {
      EXPECT_EQ(err.message(), "credencial rejeitada; aguardando cooldown de autenticação");
    }
    EXPECT_EQ(peer_.auth().RequestCount(), requests);
    // Accept fails while getting its token, so the order action never reaches the API.
    EXPECT_EQ(peer_.api().RequestCount(), 0u);

    clock_.Advance(2s);
    ASSERT_TRUE(client->Token(ctx_)) << status;
    EXPECT_EQ(peer_.auth().RequestCount(), requests + 1);
  }

  // A valid token handed in while the hold runs is used: the same login keeps the hold.
  auto client = Make();
  peer_.faults().Set("token", Fault::Status(403, 1));
  ASSERT_FALSE(client->Token(ctx_));
  auto cfg = testutil::ReadyConfig(peer_);
  cfg.AccessToken = peer_.Mint({"c9"});
  cfg.AccessTokenExpiry = clock_.Now() + 1h;
  // The client holds no token at this point, so it adopts the one handed in although the login is
  // unchanged. With a live token of its own it would keep that instead.
  client->SetConfig(cfg);
  auto body = client->FetchOrders(ctx_);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(LastQuery(), "company.id=c9");
  // Dropping the adopted token shows that the hold was only bypassed: the clock has not moved
  // since the 403, so signing in is still refused.
  client->invalidateToken();
  EXPECT_EQ(client->Token(ctx_).error().message(), "credencial rejeitada; aguardando cooldown de autenticação");
}

TEST_F(DMClientTest, ANewLoginEndsTheHoldAndDropsTokensAndCompanies) {
  auto client = Make();
  ASSERT_TRUE(client->Token(ctx_));
  ASSERT_EQ(client->CompanyUUIDs(), (std::vector<std::string>{"c1"}));
  // The peer stops accepting the old password here, so once the refresh is refused as well the
  // client has no way left to sign in.
  peer_.SetPassword("nova");
  client->invalidateToken();
  peer_.RefuseRefresh(peer_.LastRefreshToken(), 401);
  ASSERT_FALSE(client->Token(ctx_));  // refresh refused, then the old password: a hold starts

  auto cfg = testutil::ReadyConfig(peer_);
  cfg.Password = "nova";
  cfg.PollInterval = 45s;
  client->SetConfig(cfg);
  const auto snap = client->ConfigSnapshot();
  // Tokens of the former login must not survive the change, or the client would go on acting for
  // the old account.
  EXPECT_EQ(snap.AccessToken, "");
  EXPECT_EQ(snap.RefreshToken, "");
  EXPECT_EQ(snap.Password, "nova");
  EXPECT_EQ(client->PollInterval(), 45s);
  EXPECT_TRUE(client->CompanyUUIDs().empty());

  // This has to come before the next sign-in, because the company ids are carried in the token the
  // peer then issues.
  peer_.SetCompanies({"c2"});
  ASSERT_TRUE(client->FetchOrders(ctx_));
  // The clock was not advanced, so it is the changed password and not elapsed time that ended the
  // hold.
  EXPECT_EQ(peer_.Grants().back().grant_type, "password");
  EXPECT_EQ(peer_.Grants().back().body["password"], "nova");
  EXPECT_EQ(LastQuery(), "company.id=c2");
}

TEST_F(DMClientTest, TheSameLoginKeepsTheLiveTokensAndTakesTheRest) {
  auto client = Make();
  ASSERT_TRUE(client->Token(ctx_));
  const auto live = client->ConfigSnapshot();
  auto cfg = testutil::ReadyConfig(peer_);
  // Settings read from storage can lag behind a running client. With the login unchanged the live
  // tokens win; replacing them would bring back a refresh token the client has already moved past.
  cfg.AccessToken = "stale";
  cfg.RefreshToken = "stale-refresh";
  cfg.Active = false;
  // Nothing is sent to this address: the test only reads it back to see that the other settings
  // were taken.
  cfg.BaseURL = "http://127.0.0.1:1";
  client->SetConfig(cfg);
  const auto snap = client->ConfigSnapshot();
  EXPECT_EQ(snap.AccessToken, live.AccessToken);
  EXPECT_EQ(snap.RefreshToken, live.RefreshToken);
  EXPECT_EQ(snap.AccessTokenExpiry, live.AccessTokenExpiry);
  EXPECT_FALSE(client->Active());
  EXPECT_EQ(client->base(), "http://127.0.0.1:1");
  // The ids belong to the kept access token, so they stay with it.
  EXPECT_EQ(client->CompanyUUIDs(), (std::vector<std::string>{"c1"}));
  client->SetActive(true);
  EXPECT_TRUE(client->Active());
}

TEST_F(DMClientTest, TenCallersShareOneGrant) {
  // The delay holds the first grant open for 200 ms, giving the other callers time to arrive while
  // it is still in flight.
  peer_.faults().Set("token", Fault::Delay(200ms, 1));
  auto client = Make();
  std::vector<std::string> got(10);
  {
    // Leaving the inner scope joins all the threads, so the results are complete before they are
    // read. The result vector has its full size beforehand, so the captured references stay valid
    // and each thread writes only its own element.
    std::vector<std::jthread> callers;
    for (auto& g : got) {
      callers.emplace_back([&] {
        auto t = client->Token(ctx_);
        // A failure puts its message in the slot, so the comparison below prints the reason
        // instead of an empty string.
        g = t ? *t : t.error().message();
      });
    }
  }
  for (const auto& g : got) EXPECT_EQ(g, peer_.LastAccessToken());
  EXPECT_EQ(peer_.TokenRequests(), 1);
}

TEST_F(DMClientTest, AGrantRacingALoginChangeStoresNothing) {
  peer_.faults().Set("token", Fault::Delay(500ms, 1));
  auto client = Make();
  // Starts as a different failure, so a call that never ran could not be mistaken for a discarded
  // reply. Declared before the thread, it also outlives the join if an assertion leaves the test
  // early.
  core::Result<std::string> raced = core::Fail("not run");
  std::jthread caller([&] { raced = client->Token(ctx_); });
  // The login may change only once the grant is on the wire. Without this wait SetConfig could
  // come first and the call would simply sign in with the new password; the 500 ms delay then
  // keeps the reply back until the change is done.
  ASSERT_TRUE(peer_.auth().WaitFor(1, 5s));
  auto cfg = testutil::ReadyConfig(peer_);
  cfg.Password = "nova";
  client->SetConfig(cfg);
  // Joining first makes the thread's write to the result visible here.
  caller.join();

  ASSERT_FALSE(raced);
  EXPECT_TRUE(core::Is(raced.error(), kit::ErrTokenReplyDiscarded)) << raced.error().message();
  // The reply was valid but belongs to the former login, so it leaves no trace in the
  // configuration, the company list or the store.
  EXPECT_EQ(client->ConfigSnapshot().AccessToken, "");
  EXPECT_EQ(client->ConfigSnapshot().RefreshToken, "");
  EXPECT_TRUE(client->CompanyUUIDs().empty());
  EXPECT_TRUE(writer_->Tokens().empty());

  // The next call signs in with the new password.
  peer_.SetPassword("nova");
  ASSERT_TRUE(client->Token(ctx_));
  EXPECT_EQ(peer_.Grants().back().body["password"], "nova");
  EXPECT_EQ(writer_->Tokens().size(), 1u);
}

TEST_F(DMClientTest, TheCompanyFilterTakesTrimmedIdsEscaped) {
  struct Case {
    std::vector<std::string> companies;
    std::string query;
  };
  // Blank ids are dropped and the rest trimmed before joining. The comma between ids stays
  // literal, while characters inside an id are escaped: an unescaped & in "a&b" would end the
  // parameter after "a", and a # would cut off the rest of the query.
  const Case cases[] = {
      {{" ", "b "}, "company.id=b"},
      {{"a", "b"}, "company.id=a,b"},
      {{"a&b", "c#d?e"}, "company.id=a%26b,c%23d%3Fe"},
      {{"3f9e-11aa"}, "company.id=3f9e-11aa"},
  };
  for (const auto& c : cases) {
    peer_.SetCompanies(c.companies);
    auto client = Make();
    ASSERT_TRUE(client->FetchOrders(ctx_));
    EXPECT_EQ(LastQuery(), c.query);
  }
  // An empty list gives an empty string, not "company.id=" with nothing after it.
  EXPECT_EQ(companyFilter({}), "");
}

TEST_F(DMClientTest, ATokenWithoutReadableCompaniesSignsInAndReadsTheWholeList) {
  testsupport::LogCapture cap;
  // The queued token has two parts where a JWT has three. Honour makes the API accept it all the
  // same, so only the reading of the companies fails.
  peer_.auth().Queue("POST", "/oauth/token",
                     {Answer::Json(200, R"({"access_token":")" + peer_.Honour("part1.part2") + R"(","expires_in":3600})")});
  auto client = Make();
  ASSERT_TRUE(client->FetchOrders(ctx_));
  EXPECT_EQ(LastQuery(), "");
  EXPECT_TRUE(client->CompanyUUIDs().empty());
  auto warn = cap.log.FindJson("msg", "uuid da loja indisponível no JWT; polling sem filtro company.id");
  ASSERT_TRUE(warn);
  EXPECT_EQ((*warn)["err"], "jwt: formato inesperado");
}

TEST_F(DMClientTest, CompanyIdsOfAStoredTokenAreReadWhenFirstAskedFor) {
  auto cfg = testutil::ReadyConfig(peer_);
  cfg.AccessToken = peer_.Mint({"x1", "x2"});
  cfg.AccessTokenExpiry = clock_.Now() + 1h;
  auto client = Make(cfg);
  // No call has signed in yet, so the ids can only come from decoding the configured token on
  // demand.
  EXPECT_EQ(client->CompanyUUIDs(), (std::vector<std::string>{"x1", "x2"}));
  ASSERT_TRUE(client->FetchOrders(ctx_));
  EXPECT_EQ(LastQuery(), "company.id=x1,x2");
  EXPECT_EQ(peer_.TokenRequests(), 0);

  // A token that cannot be decoded yields an empty list rather than an error; the caller sees the
  // same as for a token without companies.
  cfg.AccessToken = peer_.Honour("not-a-jwt");
  EXPECT_TRUE(Make(cfg)->CompanyUUIDs().empty());
}

// Only the middle part carries data, encoded as URL-safe Base64 without padding. The "h" and "s"
// around it merely supply the three parts the reader looks for.
std::string JWT(std::string_view claims) {
  return "h." + core::Base64Encode(claims, core::Base64Kind::kRawURL) + ".s";
}

TEST(DMCompanyClaims, ReadsTheCompaniesUnderTheKeyAndRefusesOtherShapes) {
  const std::string key = "https://web.test/user_claims";
  auto claims = [&](std::string_view companies) {
    return JWT(R"({"sub":"u",")" + key + R"(":{"companies":)" + std::string(companies) + "}}");
  };
  std::string many = "[";
  // Builds ["0","1",...,"9999"], with the comma put before every entry but the first. A list this
  // long must be read whole, without a cap.
  for (int i = 0; i < 10000; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  many += "]";
  auto ok = companyUUIDsFromJWT(claims(many), key);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 10000u);
  // In the raw string \t and \n are JSON escapes, decoded to a tab and a newline and then trimmed
  // away. Entries left empty drop out and the order of the others is kept.
  ok = companyUUIDsFromJWT(claims(R"([" a ","","\tb\n"])"), key);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{"a", "b"}));

  struct Case {
    std::string token;
    std::string want;  // the error's beginning
  };
  // The rows follow the stages of reading: the number of parts, the Base64, the JSON, the claim's
  // shape, and whether anything remains. One entry of the wrong type refuses the whole list,
  // whereas null, blank entries or a claim under another key all count as an empty one.
  const Case cases[] = {
      {"h.s", "jwt: formato inesperado"},
      {"h.%%%.s", "jwt payload: "},
      {JWT("not json"), "jwt claims: "},
      {claims(R"("c1")"), "jwt claims: "},
      {claims(R"(["c1",2])"), "jwt claims: "},
      {JWT(R"({")" + key + R"(":["c1"]})"), "jwt claims: "},
      {claims(R"([" ",""])"), "jwt: claim de companies vazia"},
      {claims("null"), "jwt: claim de companies vazia"},
      {JWT(R"({"https://other/user_claims":{"companies":["c1"]}})"), "jwt: claim de companies vazia"},
  };
  for (const auto& c : cases) {
    auto got = companyUUIDsFromJWT(c.token, key);
    ASSERT_FALSE(got) << c.token;
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.token << " -> " << got.error().message();
  }
}

TEST_F(DMClientTest, AReplyWithoutRefreshTokenKeepsAndWritesBackTheHeldOne) {
  auto client = Make();
  ASSERT_TRUE(client->Token(ctx_));
  const std::string refresh = peer_.LastRefreshToken();
  peer_.SetIssueRefresh(false);
  client->invalidateToken();
  ASSERT_TRUE(client->Token(ctx_));
  EXPECT_EQ(peer_.Grants().back().grant_type, "refresh_token");
  // Overwriting the held token with the reply's missing one would leave the next renewal with
  // nothing but the password.
  EXPECT_EQ(client->ConfigSnapshot().RefreshToken, refresh);
  auto tokens = writer_->Tokens();
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1].access, peer_.LastAccessToken());
  EXPECT_EQ(tokens[1].refresh, refresh);

  // A failed write is logged and the sign-in stands; a client without a writer writes nothing.
  testsupport::LogCapture cap;
  writer_->fail = true;
  client->invalidateToken();
  // The store is only a copy: the client works on the token in memory, so a failed write must not
  // fail the call.
  ASSERT_TRUE(client->Token(ctx_));
  auto warn = cap.log.FindJson("code", "DM_TOKEN_PERSIST_FAIL");
  ASSERT_TRUE(warn);
  EXPECT_EQ((*warn)["msg"], "persist token falhou");
  ASSERT_TRUE(Make(testutil::ReadyConfig(peer_), false)->Token(ctx_));
  // The writer records an attempt before failing it, so two good writes and one failed one make
  // three; the client made without a writer adds none.
  EXPECT_EQ(writer_->Tokens().size(), 3u);
}

TEST_F(DMClientTest, OrderActionsAndTheirRefusals) {
  auto client = Make();
  ASSERT_TRUE(client->Accept(ctx_, "a/b c"));
  auto req = peer_.api().Requests().back();
  EXPECT_EQ(req.method, "PATCH");
  // The id is escaped as a single path segment. A literal slash in "a/b c" would split it and
  // address another resource.
  EXPECT_EQ(req.target, "/orders/a%2Fb%20c/accept");
  EXPECT_EQ(req.Header("Accept"), "application/json");
  EXPECT_EQ(req.Header("Authorization"), "Bearer " + peer_.LastAccessToken());
  // The peer decodes the segment back to the original id, so the escaping loses nothing.
  EXPECT_EQ(peer_.orderActions().Calls().back().order_id, "a/b c");

  peer_.orderActions().Script("accept", {Answer::Json(403, R"({"message":"order already accepted"})")});
  auto refused = client->Accept(ctx_, "o1");
  ASSERT_FALSE(refused);
  // The 403 with this message becomes an error that callers can recognise with Is, while its text
  // still carries the action, status and body.
  EXPECT_TRUE(core::Is(refused.error(), ports::ErrOrderAlreadyAdvanced));
  EXPECT_EQ(refused.error().message(),
            R"(pedido já avançado na plataforma: accept: status 403 {"message":"order already accepted"})");

  peer_.orderActions().Script("ready", {Answer::Json(409, std::string(600, 'x'))});
  refused = client->MarkReady(ctx_, "o1");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(core::Is(refused.error(), ports::ErrOrderAlreadyAdvanced));
  // A long body is cut: of the 600 characters 512 remain, followed by an ellipsis to show that
  // some are missing.
  EXPECT_EQ(refused.error().message(), "ready: status 409 " + std::string(512, 'x') + "…");

  // A 401 drops the access token; the next call renews it with the refresh token.
  peer_.orderActions().Script("receive", {Answer::Json(401, "{}")});
  // The refused action is reported to the caller and not repeated within the same call, so trying
  // again is the caller's decision.
  refused = client->Receive(ctx_, "o1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "receive: status 401 {}");
  EXPECT_EQ(client->ConfigSnapshot().AccessToken, "");
  ASSERT_TRUE(client->Receive(ctx_, "o1"));
  EXPECT_EQ(peer_.Grants().back().grant_type, "refresh_token");
}

TEST_F(DMClientTest, CompanySwitches) {
  auto client = Make();
  ASSERT_TRUE(client->SetOnline(ctx_, "c1"));
  ASSERT_TRUE(client->SetOffline(ctx_, "c 1"));
  EXPECT_EQ(peer_.api().Requests().back().target, "/companies/c%201/offline");
  auto calls = peer_.companyActions().Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].action, "online");

  peer_.companyActions().Script("offline", {Answer::Json(403, "{}")});
  auto refused = client->SetOffline(ctx_, "c1");
  ASSERT_FALSE(refused);
  // The order-advanced error belongs to order actions; a company switch refused with 403 stays a
  // plain failure.
  EXPECT_FALSE(core::Is(refused.error(), ports::ErrOrderAlreadyAdvanced));
  EXPECT_EQ(refused.error().message(), "offline: status 403 {}");
}

TEST_F(DMClientTest, OrderListRefusals) {
  auto client = Make();
  // Even a success status with a usable body is refused when it is not the expected 200.
  peer_.faults().Set("orders", Fault::Status(201, 1, R"({"docs":[]})"));
  auto got = client->FetchOrders(ctx_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), R"(orders: status 201 {"docs":[]})");

  peer_.RevokeAccessTokens();
  got = client->FetchOrders(ctx_);
  ASSERT_FALSE(got);
  // The 401 has a short message of its own, without the body. It also drops the access token, so
  // the next read renews it instead of repeating the revoked one.
  EXPECT_EQ(got.error().message(), "orders: 401");
  EXPECT_EQ(client->ConfigSnapshot().AccessToken, "");
  ASSERT_TRUE(client->FetchOrders(ctx_));
  EXPECT_EQ(peer_.Grants().back().grant_type, "refresh_token");
}

}  // namespace
}  // namespace quintaro::deliverymuch
