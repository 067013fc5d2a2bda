/*
 * Runs Client against a fake peer over HTTP and checks the requests sent, the grants counted and
 * the error texts. Each test builds a Rig, which points the client at its own peer and gives it a
 * fake clock, so token ages change by Advance and not by waiting. The first fetch signs in, so
 * whatever the login depends on must be set on the peer before it. Grants("login") and
 * Grants("refresh") then show which way a token was obtained, and a count that stays put shows
 * that the held one was reused.
 */
#include "platform/aiqfome/client.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/httpclient/curl_transport.hpp"
#include "adapters/httpclient/retry_transport.hpp"
#include "support/captured_log_writer.hpp"
#include "support/fake_aiqfome_peer.hpp"

namespace quintaro::aiqfome {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::Fault;
using testsupport::FakeAiqFomePeer;

// The marketplace transport stack (no keep-alive) with the retry waits skipped.
std::shared_ptr<const httpx::Client> FastHttpClient() {
  auto retry = std::make_shared<httpx::RetryTransport>(httpx::SharedTransport(), 3, 300ms, 3s);
  retry->WithSleep([](const core::Context& ctx, auto) { return !ctx.Done(); });
  return std::make_shared<httpx::Client>(retry, httpx::kMarketplaceTimeout);
}

// peer and clock are declared before client and so outlive it, which matters because the client
// keeps a pointer to clock.
struct Rig {
  FakeAiqFomePeer peer;
  core::FakeClock clock;
  std::unique_ptr<Client> client;
  core::Context ctx = core::Context::Background();

  explicit Rig(const std::function<void(AiqFomeConfig&)>& tweak = nullptr) {
    AiqFomeConfig cfg;
    cfg.BaseURL = peer.URL();
    cfg.Username = "loja";
    cfg.Password = "senha";
    cfg.ClientID = "cid";
    cfg.ClientSecret = "secret";
    if (tweak) tweak(cfg);
    client = std::make_unique<Client>(ClientParts{.idconta = "7", .cfg = cfg, .hc = FastHttpClient(), .clock = &clock});
  }
  std::vector<testsupport::RecordedRequest> Sent(std::string_view method, std::string_view path) {
    return peer.http().Requests(method, path);
  }
};

TEST(AiqFomeClient, SettingsAndReadiness) {
  // Trimming only decides whether the id is blank; " 7 " is kept with its blanks.
  EXPECT_EQ(Client(ClientParts{.idconta = "  "}).IDConta(), "default");
  EXPECT_EQ(Client(ClientParts{.idconta = " 7 "}).IDConta(), " 7 ");
  Rig rig([](AiqFomeConfig& c) { c.ClientSecret = ""; });
  EXPECT_FALSE(rig.client->Ready());
  auto r = rig.client->FetchUnread(rig.ctx, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "credenciais incompletas");
  EXPECT_EQ(rig.peer.http().RequestCount(), 0u);
}

TEST(AiqFomeClient, LoginRequestByteForByte) {
  Rig rig([](AiqFomeConfig& c) {
    // The quote and angle brackets need JSON escaping, the blank user agent must fall back to the
    // default, and the extra slashes must vanish from the paths.
    c.Username = "lo\"ja<1>";
    c.UserAgent = "   ";
    c.BaseURL += "//";
  });
  rig.peer.SetStoreUser("lo\"ja<1>", "senha");
  rig.peer.SetUnreadPages({{{"1"}}, {{"2"}}});
  ASSERT_TRUE(rig.client->FetchUnread(rig.ctx, 2));
  const auto login = rig.Sent("POST", "/auth/token");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].body, R"({"username":"lo\"ja\u003c1\u003e","password":"senha"})");
  EXPECT_EQ(login[0].Header("authorization"), "Basic " + core::Base64Encode("cid:secret"));
  EXPECT_EQ(login[0].Header("content-type"), "application/json");
  // Covers the login as well as the list, since the two set these headers on separate paths
  // through the client.
  for (const auto& r : rig.peer.http().Requests()) {
    EXPECT_EQ(r.Header("user-agent"), "quintaro") << r.target;
    EXPECT_EQ(r.Header("aiq-user-agent"), "quintaro") << r.target;
  }
  const auto list = rig.Sent("GET", "/orders");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].target, "/orders?page=2");
  EXPECT_EQ(list[0].Header("authorization"), "Bearer " + rig.peer.LastAccessToken());
  EXPECT_TRUE(rig.peer.Complaints().empty());
}

TEST(AiqFomeClient, ShortLifetimeRenewsByRefreshAfter45Seconds) {
  Rig rig([](AiqFomeConfig& c) { c.UserAgent = " caixa 1 "; });
  rig.peer.SetExpiresIn(0, 0);  // 60 s and 1,800 s
  ASSERT_TRUE(rig.client->FetchUnread(rig.ctx, 1));
  EXPECT_EQ(rig.Sent("GET", "/orders")[0].Header("aiq-user-agent"), "caixa 1");
  // Zero lifetimes fall back to 60 s; less the 15 s margin the token serves 45 s, so at 44 s it is
  // still used.
  rig.clock.Advance(44s);
  ASSERT_TRUE(rig.client->FetchUnread(rig.ctx, 1));
  EXPECT_EQ(rig.peer.TokenRequests(), 1);
  // At 46 s it is past the 45 s, and the refresh token is still good.
  rig.clock.Advance(2s);
  ASSERT_TRUE(rig.client->FetchUnread(rig.ctx, 1));
  EXPECT_EQ(rig.peer.Grants("login"), 1);
  EXPECT_EQ(rig.peer.Grants("refresh"), 1);
  const auto refresh = rig.Sent("POST", "/auth/token/refresh");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].body, "");
  EXPECT_EQ(refresh[0].Header("authorization"), "Basic " + core::Base64Encode("cid:secret"));

  // Past the refresh token's 1,800 s (less the margin): a login again.
  rig.clock.Advance(1790s);
  // The clock now stands at 44 + 2 + 1,790 = 1,836 s. Even a refresh token received at 46 s is
  // used only until 46 + 1,785 = 1,831 s.
  ASSERT_TRUE(rig.client->FetchUnread(rig.ctx, 1));
  EXPECT_EQ(rig.peer.Grants("login"), 2);
}

TEST(AiqFomeClient, RefusedTokenIsDroppedAndTheNextCallRefreshes) {
  Rig rig;
  rig.peer.SetIssueRefresh(true);
  ASSERT_TRUE(rig.client->FetchUnread(rig.ctx, 1));
  // By its clock the client still holds a fresh token; only the 401 tells it otherwise.
  rig.peer.RevokeAccessTokens();
  auto refused = rig.client->FetchCancelled(rig.ctx, 1);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("list cancelled: status 401 ")) << refused.error().message();
  EXPECT_EQ(rig.Sent("GET", "/orders/cancelled").size(), 1u);  // not repeated

  // A refresh reply without a refresh token keeps the one held.
  rig.peer.SetIssueRefresh(false);
  ASSERT_TRUE(rig.client->FetchCancelled(rig.ctx, 1));
  EXPECT_EQ(rig.peer.Grants("refresh"), 1);
  rig.peer.RevokeAccessTokens();
  (void)rig.client->FetchCancelled(rig.ctx, 1);
  // The call above met a 401 and dropped the access token. This one can refresh only if the
  // refresh token from the login survived the reply that carried none.
  ASSERT_TRUE(rig.client->FetchCancelled(rig.ctx, 1));
  EXPECT_EQ(rig.peer.Grants("refresh"), 2);
  EXPECT_EQ(rig.peer.Grants("login"), 1);
}

TEST(AiqFomeClient, RejectedRefreshFallsBackToLogin) {
  Rig rig;
  rig.peer.SetExpiresIn(60, 3600);
  ASSERT_TRUE(rig.client->FetchUnread(rig.ctx, 1));
  // Fails one refresh; the fallback is tried within the same FetchUnread, which therefore still
  // succeeds.
  rig.peer.faults().Set("refresh", Fault::Status(400, 1, "bad refresh"));
  testsupport::LogCapture logs;
  // 50 s is past the access token's 45 s and well inside the refresh token's 3,585 s, so refresh
  // is tried first.
  rig.clock.Advance(50s);
  ASSERT_TRUE(rig.client->FetchUnread(rig.ctx, 1));
  EXPECT_EQ(rig.peer.Grants("login"), 2);
  auto warn = logs.log.FindJson("msg", "refresh rejeitado; refazendo login");
  ASSERT_TRUE(warn);
  EXPECT_EQ((*warn)["code"], "AF_OAUTH_FAIL");
  EXPECT_EQ((*warn)["id_conta"], "7");
  EXPECT_EQ((*warn)["component"], "aiqfome");
  EXPECT_EQ((*warn)["err"], "token refresh: status 400 bad refresh");
}

TEST(AiqFomeClient, TenCallersOnAnExpiredTokenMakeOneGrant) {
  Rig rig;
  // The delay keeps the first login open while the other threads arrive, so they have to wait for
  // its token rather than ask for their own.
  rig.peer.faults().Set("login", Fault::Delay(200ms, 1));
  std::atomic<int> ok = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&] {
      if (rig.client->FetchUnread(rig.ctx, 1)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 10);
  EXPECT_EQ(rig.peer.TokenRequests(), 1);
}

TEST(AiqFomeClient, PasswordChangeDuringAGrantStoresNothing) {
  Rig rig;
  rig.peer.faults().Set("login", Fault::Delay(300ms, 1));
  // Starts as a success, so the later ASSERT_FALSE proves that the thread wrote a failure. It is
  // read after join, so the threads do not race on it.
  core::Result<std::string> first = std::string();
  std::thread caller([&] { first = rig.client->FetchUnread(rig.ctx, 1); });
  // Waits until the login has reached the peer; an earlier SetConfig would change the settings
  // before the grant began and prove nothing about one in flight.
  ASSERT_TRUE(rig.peer.http().WaitFor(1, 5s));
  AiqFomeConfig next = rig.client->ConfigSnapshot();
  next.Password = "nova";
  rig.client->SetConfig(next);
  caller.join();
  ASSERT_FALSE(first);
  // The login itself succeeded; Commit refused its tokens because SetConfig had raised the
  // generation.
  EXPECT_EQ(first.error().message(), "token login: credencial trocada durante a renovação");

  rig.peer.SetStoreUser("loja", "nova");
  ASSERT_TRUE(rig.client->FetchUnread(rig.ctx, 1));
  EXPECT_EQ(rig.peer.Grants("login"), 2);
}

TEST(AiqFomeClient, OtherSettingChangesKeepTheTokens) {
  Rig rig;
  ASSERT_TRUE(rig.client->FetchUnread(rig.ctx, 1));
  AiqFomeConfig next = rig.client->ConfigSnapshot();
  next.BaseURL += "/";
  next.ClientSecret = "secret";  // unchanged application, new poll interval
  next.PollInterval = 30s;
  rig.client->SetConfig(next);
  ASSERT_TRUE(rig.client->FetchUnread(rig.ctx, 1));
  EXPECT_EQ(rig.peer.TokenRequests(), 1);
  EXPECT_EQ(rig.client->PollInterval(), 30s);

  // The user name is one of the two fields that end the session, so the next call signs in again.
  next.Username = "outra";
  rig.peer.SetStoreUser("outra", "senha");
  rig.client->SetConfig(next);
  ASSERT_TRUE(rig.client->FetchUnread(rig.ctx, 1));
  EXPECT_EQ(rig.peer.Grants("login"), 2);
}

TEST(AiqFomeClient, BadTokenRepliesStoreNothingAndNeverShowATheToken) {
  struct Case {
    std::string name;
    Answer answer;
    std::string err;
  };
  // err is compared as a prefix, which leaves the parser's own wording open. The largest 64-bit
  // lifetime decodes but saturates in expiryAfter, while 1e999 already fails in decoding; the
  // 600-character body is cut to 512 plus an ellipsis.
  const std::vector<Case> cases{
      {"not JSON", Answer::Json(200, "<html>"), "token login decode: "},
      {"token not a text", Answer::Json(200, R"({"data":{"access_token":12}})"),
       "token login decode: json: cannot unmarshal number into member \"access_token\" of type string"},
      {"no token", Answer::Json(200, R"({"data":{"refresh_token":"rt-secret"}})"), "token login: access_token vazio"},
      {"lifetime beyond any clock",
       Answer::Json(200, R"({"data":{"access_token":"at-secret","expires_in":9223372036854775807}})"),
       "token login: validade fora do intervalo"},
      {"lifetime not an integer", Answer::Json(200, R"({"data":{"access_token":"at-secret","expires_in":1e999}})"),
       "token login decode: "},
      {"refused", Answer::Json(403, std::string(600, 'x')), "token login: status 403 " + std::string(512, 'x') + "…"},
  };
  for (const Case& c : cases) {
    Rig rig;
    testsupport::LogCapture logs;
    rig.peer.http().Queue("POST", "/auth/token", {c.answer});
    auto r = rig.client->FetchUnread(rig.ctx, 1);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.err)) << c.name << ": " << r.error().message();
    // Matches "rt-secret", "at-secret" and the client secret, which is "secret" itself.
    EXPECT_EQ(r.error().message().find("secret"), std::string::npos) << c.name;
    EXPECT_FALSE(logs.log.Contains("at-secret")) << c.name;
    EXPECT_EQ(rig.Sent("GET", "/orders").size(), 0u) << c.name;
    // Nothing was stored: the next call signs in again.
    ASSERT_TRUE(rig.client->FetchUnread(rig.ctx, 1)) << c.name;
    // The queued answer is not counted as a grant, so the one login is the second call's.
    EXPECT_EQ(rig.peer.Grants("login"), 1) << c.name;
  }
}

TEST(AiqFomeClient, ListsDocumentsAndPaths) {
  Rig rig;
  EXPECT_EQ(*rig.client->FetchUnread(rig.ctx, 1), "");  // 204
  rig.peer.AddOrder("../x?y", R"({"id":1})");
  ASSERT_EQ(*rig.client->FetchOrderJSON(rig.ctx, "../x?y"), R"({"id":1})");
  rig.peer.documents().Put("..", "{}");
  ASSERT_EQ(*rig.client->FetchOrderJSON(rig.ctx, ".."), "{}");
  const auto gets = rig.peer.http().Requests();
  EXPECT_EQ(gets[gets.size() - 2].target, "/orders/..%2Fx%3Fy");
  // Bare dots are escaped too, as ".." would otherwise read as the parent path.
  EXPECT_EQ(gets.back().target, "/orders/%2E%2E");

  auto missing = rig.client->FetchOrderJSON(rig.ctx, "404");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("get order: status 404 ")) << missing.error().message();

  ASSERT_TRUE(rig.client->FetchUnread(rig.ctx, 0));
  ASSERT_TRUE(rig.client->FetchCancelled(rig.ctx, 3));
  EXPECT_EQ(rig.peer.http().Requests("GET", "/orders").back().target, "/orders");
  EXPECT_EQ(rig.peer.http().Requests("GET", "/orders/cancelled").back().target, "/orders/cancelled?page=3");
  EXPECT_TRUE(rig.peer.Complaints().empty());
}

TEST(AiqFomeClient, OrderActions) {
  struct Case {
    std::string id, body;
  };
  // "007" and " -12 " are integers once trimmed. "1-2" and " 9 x" have text left after the digits,
  // and twenty nines overflow 64 bits, so these go out as strings with the id untouched.
  for (const Case& c : std::vector<Case>{{"007", R"({"order_id":7})"},
                                         {" -12 ", R"({"order_id":-12})"},
                                         {"A-1", R"({"order_id":"A-1"})"},
                                         {"1-2", R"({"order_id":"1-2"})"},
                                         {" 9 x", R"({"order_id":" 9 x"})"},
                                         {"99999999999999999999", R"({"order_id":"99999999999999999999"})"}}) {
    EXPECT_EQ(actionBody(c.id), c.body) << c.id;
  }

  Rig rig;
  ASSERT_TRUE(rig.client->MarkRead(rig.ctx, "007"));
  ASSERT_TRUE(rig.client->MarkReady(rig.ctx, "A-1"));
  ASSERT_TRUE(rig.client->MarkDelivered(rig.ctx, "8"));
  const auto calls = rig.peer.Actions();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].action, "read");
  EXPECT_EQ(calls[0].body, R"({"order_id":7})");
  EXPECT_EQ(calls[1].action, "ready");
  // The quotes belong to the value: the peer kept the raw JSON, which shows a string and not a
  // number.
  EXPECT_EQ(calls[1].order_id, "\"A-1\"");
  EXPECT_EQ(calls[2].action, "delivered");

  rig.peer.ScriptAction("read", {Answer::Json(422, R"({"error":"already read"})"),
                                 Answer::Json(500, std::string(600, 'y'))});
  auto refused = rig.client->MarkRead(rig.ctx, "1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), R"(read: status 422 {"error":"already read"})");
  // AsActionError has to find the error through a wrapper, as callers add their own context.
  const auto wrapped = core::Wrap("mark read", refused.error());
  const auto action = AsActionError(wrapped);
  ASSERT_TRUE(action);
  EXPECT_EQ(action->Action, "read");
  EXPECT_EQ(action->Status, 422);
  EXPECT_EQ(action->Body, R"({"error":"already read"})");

  auto long_body = rig.client->MarkRead(rig.ctx, "1");
  ASSERT_FALSE(long_body);
  EXPECT_EQ(long_body.error().message(), "read: status 500 " + std::string(512, 'y') + "…");
  // The same text without the type is not taken for an action error.
  EXPECT_FALSE(AsActionError(core::Error("read: status 500 x")));

  // A refused token drops it and the action is not repeated.
  rig.peer.RevokeAccessTokens();
  auto unauthorized = rig.client->MarkReady(rig.ctx, "1");
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(AsActionError(unauthorized.error())->Status, 401);
  EXPECT_EQ(rig.peer.Actions().size(), 5u);  // the refused token never reached the action
  ASSERT_TRUE(rig.client->MarkReady(rig.ctx, "1"));
  EXPECT_EQ(rig.peer.Grants("refresh"), 1);
  EXPECT_TRUE(rig.peer.Complaints().empty());
}

TEST(AiqFomeClient, OrderPreviewOnlyWhenAsked) {
  Rig rig([](AiqFomeConfig& c) { c.LogOrderJSON = true; });
  // Longer than the 8,192 bytes the preview keeps, so the cut and its ellipsis show.
  rig.peer.documents().Put("5", std::string(9000, 'd'));
  testsupport::LogCapture logs;
  ASSERT_TRUE(rig.client->FetchOrderJSON(rig.ctx, "5"));
  auto line = logs.log.FindJson("msg", "preview JSON pedido (truncado)");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["order_id"], "5");
  EXPECT_EQ((*line)["json_preview"], std::string(8192, 'd') + "…");

  AiqFomeConfig off = rig.client->ConfigSnapshot();
  off.LogOrderJSON = false;
  rig.client->SetConfig(off);
  // Removes the first preview, which the check below would otherwise find.
  logs.log.Clear();
  ASSERT_TRUE(rig.client->FetchOrderJSON(rig.ctx, "5"));
  EXPECT_FALSE(logs.log.Contains("preview JSON pedido"));
}

}  // namespace
}  // namespace quintaro::aiqfome
