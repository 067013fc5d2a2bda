// The application token source against the fake gateway on a fake clock: lifetimes, cool-downs,
// one request for many callers, the 401 rule, the registry and the cache file.
#include "platform/anotaai/oauth.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "adapters/httpclient/curl_transport.hpp"
#include "core/json.hpp"
#include "support/captured_log_writer.hpp"
#include "support/fake_aa_peer.hpp"
#include "support/temp_dir.hpp"

namespace quintaro::anotaai {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeAAPeer;

const std::string kTarget(FakeAAPeer::kTokenTarget);

class OAuthTest : public ::testing::Test {
 protected:
  // The registry is process-wide while clock_ and dir_ belong to one fixture. Clearing it before
  // and after each test keeps a source made by an earlier test, which refers to that test's clock,
  // from being handed to the next one.
  void SetUp() override { resetOAuthSources(); }
  void TearDown() override { resetOAuthSources(); }

  std::shared_ptr<OAuthSource> Source(std::string gateway, std::string client_id = "cid") {
    return sharedOAuth(OAuthParams{.hc = hc_,
                                   .gateway = std::move(gateway),
                                   .client_id = std::move(client_id),
                                   .client_secret = "secret",
                                   .user_agent = "quintaro/test",
                                   .cache_dir = dir_.Str(),
                                   .clock = &clock_});
  }
  std::shared_ptr<OAuthSource> Source() { return Source(peer_.URL()); }
  // A new process: the registry forgets its sources, the file stays.
  std::shared_ptr<OAuthSource> Restarted() {
    resetOAuthSources();
    return Source();
  }
  std::filesystem::path CacheFile() const { return dir_ / kOAuthCacheFile; }
  core::Json CacheJSON() const { return core::ParseJSON(testsupport::ReadFile(CacheFile())).value_or(core::Json()); }

  core::Context ctx_ = core::Context::Background();
  FakeAAPeer peer_;
  core::FakeClock clock_;
  testsupport::TempDir dir_{"aa-oauth"};
  // No retrying stage: every answer here is the one the source sees.
  std::shared_ptr<const httpx::Client> hc_ = std::make_shared<httpx::Client>(httpx::SharedTransport(), 10s);
};

// Each case gives a new source one 200 reply and checks what it holds afterwards. A usable reply
// is held one second longer than stated: 3600 ends at now + 3601 s. An expiresIn that is absent,
// zero or negative counts as 3600, while a fraction, a text or a number beyond the integers makes
// the whole reply unusable.
TEST_F(OAuthTest, ReplyLifetimesAndUnusableReplies) {
  struct Case {
    const char* name;
    std::string reply;  // body of a 200
    std::optional<core::SysTime::duration> lifetime;  // none: the reply is unusable
  };
  // The 10 MB reply is well-formed and carries a token, but its 10,485,760 bytes of padding exceed
  // kOAuthReplyBytes (65,536), so it must fail like a reply without a token.
  const Case cases[] = {
      {"3600", R"({"accessToken":"t","expiresIn":3600})", 3601s},
      {"absent", R"({"accessToken":"t"})", 3601s},
      {"zero", R"({"accessToken":"t","expiresIn":0})", 3601s},
      {"negative", R"({"accessToken":"t","expiresIn":-5})", 3601s},
      {"largest", R"({"accessToken":"t","expiresIn":9223372036854775807})", std::nullopt},  // saturates, below
      {"fraction", R"({"accessToken":"t","expiresIn":3600.5})", std::nullopt},
      {"text", R"({"accessToken":"t","expiresIn":"3600"})", std::nullopt},
      {"enormous", R"({"accessToken":"t","expiresIn":1e30})", std::nullopt},
      {"empty token", R"({"accessToken":"","expiresIn":3600})", std::nullopt},
      {"null", "null", std::nullopt},
      {"not JSON", "<html>ok</html>", std::nullopt},
      {"10 MB", R"({"accessToken":"t","pad":")" + std::string(10 << 20, 'x') + R"("})", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both the registry and the file have to go: a token left in either would be served without a
    // request, and the queued reply would then wait for a later case.
    resetOAuthSources();
    std::filesystem::remove(CacheFile());
    peer_.gateway().Queue("POST", kTarget, {Answer::Json(200, c.reply)});
    auto src = Source();
    const core::SysTime now = clock_.Now();
    auto tok = src->Token(ctx_);
    const auto st = src->Snapshot();
    // Now plus the largest integer of seconds does not fit the time type, so the expiry must stop
    // at its maximum. The case is picked by name before the lifetime is looked at, since its
    // nullopt would otherwise send it to the branch for unusable replies.
    if (std::string_view(c.name) == "largest") {
      ASSERT_TRUE(tok) << c.name << ": " << tok.error().message();
      EXPECT_EQ(st.expiry, core::SysTime::max()) << c.name;
    } else if (c.lifetime) {
      ASSERT_TRUE(tok) << c.name << ": " << tok.error().message();
      EXPECT_EQ(*tok, "t") << c.name;
      EXPECT_EQ(st.expiry, now + *c.lifetime) << c.name;
      EXPECT_EQ(st.issued_at, now) << c.name;
    } else {
      ASSERT_FALSE(tok) << c.name;
      EXPECT_EQ(tok.error().message(), "oauth: resposta sem accessToken") << c.name;
      // A 200 without a usable token cools down for kCooldownRefused, not for the 15 s of a
      // request that got no reply, and it leaves no cache file.
      EXPECT_EQ(st.cooldown_until, now + 60s) << c.name;
      EXPECT_FALSE(std::filesystem::exists(CacheFile())) << c.name;
    }
  }
}

// Each case follows one failure: the first call asks the gateway, the second fails at once with
// the time left, the third still fails one second before the end, and the fourth asks again
// exactly at the end. With Retry-After 120 these fall at 0, 0, 119 and 120 s.
TEST_F(OAuthTest, CooldownsHoldEveryCallerOffUntilTheyEnd) {
  struct Case {
    const char* name;
    Answer answer;
    std::chrono::seconds cooldown;
    std::string error;  // the failure's beginning
    std::string waiting;  // right after it
  };
  // A Retry-After of 30 is raised to the 60 s minimum, " 90 " is read despite its blanks, and a
  // date is not a number, which gives 60 s. A dropped connection has no status and gets the
  // shorter 15 s.
  const Case cases[] = {
      {"no reply", Answer::Drop(), 15s, "oauth: POST http://", "15s"},
      {"120", Answer::Text(503, "fora").WithHeader("Retry-After", "120"), 120s, "oauth: status 503 fora", "2m0s"},
      {"30", Answer::Text(429, "calma").WithHeader("Retry-After", "30"), 60s, "oauth: status 429 calma", "1m0s"},
      {"blanks", Answer::Text(503, "").WithHeader("Retry-After", " 90 "), 90s, "oauth: status 503 ", "1m30s"},
      {"date", Answer::Text(503, "").WithHeader("Retry-After", "Fri, 18 Dec 2026 09:00:00 GMT"), 60s, "oauth: status 503", "1m0s"},
      {"none", Answer::Json(401, R"({"message":"invalid_client"})"), 60s, R"(oauth: status 401 {"message")", "1m0s"},
  };
  testsupport::LogCapture logs;
  for (const auto& c : cases) {
    resetOAuthSources();
    std::filesystem::remove(CacheFile());
    auto src = Source();
    peer_.gateway().Queue("POST", kTarget, {c.answer});
    const int before = peer_.TokenRequests();
    const core::SysTime now = clock_.Now();
    auto first = src->Token(ctx_);
    ASSERT_FALSE(first) << c.name;
    EXPECT_TRUE(first.error().message().starts_with(c.error)) << c.name << ": " << first.error().message();
    EXPECT_EQ(src->Snapshot().cooldown_until, now + c.cooldown) << c.name;

    auto held = src->Token(ctx_);
    ASSERT_FALSE(held) << c.name;
    EXPECT_EQ(held.error().message(), "oauth: aguardando " + c.waiting + " após falha na rota de token") << c.name;
    clock_.Advance(c.cooldown - 1s);
    EXPECT_FALSE(src->Token(ctx_)) << c.name;
    EXPECT_EQ(peer_.TokenRequests() - before, 1) << c.name;

    clock_.Advance(1s);
    auto after = src->Token(ctx_);
    ASSERT_TRUE(after) << c.name << ": " << after.error().message();
    EXPECT_EQ(peer_.TokenRequests() - before, 2) << c.name;
  }
  EXPECT_TRUE(logs.log.FindJson("code", "AA_OAUTH_FAIL"));
  auto refused = logs.log.FindJson("code", "AA_OAUTH_REJECTED");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["msg"], "token oauth rejeitado");
  // The first case to get a status is the one with Retry-After 120; the dropped connection before
  // it is logged as AA_OAUTH_FAIL instead.
  EXPECT_EQ((*refused)["cooldown_s"], 120.0);
  EXPECT_TRUE(logs.log.Contains("corpo da rejeição do token oauth"));
  auto obtained = logs.log.FindJson("code", "AA_OAUTH_OBTAINED");
  ASSERT_TRUE(obtained);
  EXPECT_EQ((*obtained)["expires_in_s"], 3600);
  EXPECT_FALSE(logs.log.Contains("secret")) << "the client secret never reaches a log";

  // The request itself: a sorted form, the source's user agent.
  const auto sent = peer_.gateway().Requests("POST", kTarget).back();
  EXPECT_EQ(sent.body, "client_id=cid&client_secret=secret&grant_type=client_credentials");
  EXPECT_EQ(sent.Header("User-Agent"), "quintaro/test");
  EXPECT_EQ(sent.Header("Accept"), "application/json");
  EXPECT_TRUE(peer_.Complaints().empty());
}

TEST_F(OAuthTest, TenCallersShareOneRequestWhetherItFailsOrSucceeds) {
  auto src = Source();
  // Starts ten callers and returns when all have finished, since leaving the lambda destroys the
  // jthreads and so joins them. The result vector gets its full size before the first thread
  // starts and each caller writes only its own element, so no lock is needed.
  auto run = [&](std::vector<core::Result<std::string>>& out) {
    std::vector<std::jthread> callers;
    out.assign(10, core::Result<std::string>(""));
    for (int i = 0; i < 10; ++i) {
      callers.emplace_back([&, i] {
        auto [ctx, cancel] = core::WithTimeout(ctx_, 10s);
        out[static_cast<std::size_t>(i)] = src->Token(ctx);
        cancel();
      });
    }
  };
  // The delay keeps the first request open long enough for the other callers to arrive and wait
  // for the turn. Without it the calls could simply run one after another and prove little about
  // waiting.
  peer_.gateway().Queue("POST", kTarget, {Answer::Text(503, "fora").WithDelay(300ms)});
  std::vector<core::Result<std::string>> failed;
  run(failed);
  EXPECT_EQ(peer_.TokenRequests(), 1);
  int waited = 0;
  for (const auto& r : failed) {
    ASSERT_FALSE(r);
    if (r.error().message().starts_with("oauth: aguardando 1m0s")) ++waited;
  }
  // One caller gets the 503 itself; the nine others come to the turn after it, find the cool-down
  // and fail without asking. They report the full minute because the fake clock has not moved.
  EXPECT_EQ(waited, 9);

  clock_.Advance(60s);
  peer_.gateway().Queue("POST", kTarget, {Answer::Json(200, R"({"accessToken":"shared","expiresIn":600})").WithDelay(300ms)});
  std::vector<core::Result<std::string>> got;
  run(got);
  EXPECT_EQ(peer_.TokenRequests(), 2);
  for (const auto& r : got) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "shared");
  }
}

TEST_F(OAuthTest, InvalidateRenewsOnlyTokensOlderThanFiveMinutes) {
  auto src = Source();
  auto first = src->Token(ctx_);
  ASSERT_TRUE(first);

  clock_.Advance(4min);
  // The token was issued four minutes ago, under kRenewAfter, so the refusal is not blamed on it
  // and it stays held.
  EXPECT_FALSE(src->Invalidate(*first));
  EXPECT_EQ(src->Snapshot().token, *first);

  clock_.Advance(6min);
  // Now ten minutes old, the token is dropped. Only the token and its expiry are cleared;
  // issued_at stays, in memory and in the file, where the zero expiry is written as year 1.
  EXPECT_TRUE(src->Invalidate(*first));
  const auto st = src->Snapshot();
  EXPECT_EQ(st.token, "");
  EXPECT_EQ(st.expiry, core::SysTime{});
  const core::Json file = CacheJSON();
  EXPECT_EQ(file.value("token", "?"), "");
  EXPECT_EQ(file.value("expiry", "?"), "0001-01-01T00:00:00Z");
  EXPECT_EQ(core::ParseRFC3339(file.value("issued_at", "")).value_or(core::ParsedTime{}).time, st.issued_at);

  auto second = src->Token(ctx_);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(peer_.TokenRequests(), 2);
  // A refusal of the old token after the renewal: the held one is newer, so try again with it.
  EXPECT_TRUE(src->Invalidate(*first));
  // The second token was issued at this very moment, so the five-minute rule alone would have said
  // no. The sent token has to be compared with the held one first.
  EXPECT_EQ(src->Snapshot().token, *second);
}

TEST_F(OAuthTest, OneSourcePerGatewayAndClientIDAndTheFileServesOnlyItsOwnKey) {
  auto a = Source(peer_.URL());
  EXPECT_EQ(Source(" " + peer_.URL() + "/"), a);
  EXPECT_EQ(Source(peer_.URL() + "//"), a);
  EXPECT_NE(Source(peer_.URL(), "cid2"), a);
  EXPECT_EQ(oauthKey("http://x/", "c"), "http://x|c");

  auto token = a->Token(ctx_);
  ASSERT_TRUE(token);
  // The snapshot is taken without calling Token, so the token can only have come from the file
  // read when the source was created.
  EXPECT_EQ(Restarted()->Snapshot().token, *token) << "a restart reuses the file";
  ASSERT_TRUE(Source()->Token(ctx_));
  EXPECT_EQ(peer_.TokenRequests(), 1);

  // Another gateway, then another application, sharing the folder: each asks its own gateway and
  // never sends the token issued to the first.
  FakeAAPeer other;
  resetOAuthSources();
  auto b = Source(other.URL());
  // The file still holds the first gateway's token. Taking it would send one gateway's credential
  // to another, so the recorded gateway must match before the token is used.
  EXPECT_EQ(b->Snapshot().token, "");
  auto bt = b->Token(ctx_);
  ASSERT_TRUE(bt);
  EXPECT_EQ(*bt, other.LastToken());
  EXPECT_EQ(other.TokenRequests(), 1);
  EXPECT_EQ(b->Snapshot().issued_at, clock_.Now());

  FakeAAPeer second_app(FakeAAPeer::Options{.client_id = "cid2", .client_secret = "secret"});
  resetOAuthSources();
  auto c = Source(second_app.URL(), "cid2");
  EXPECT_EQ(c->Snapshot().token, "");
  ASSERT_TRUE(c->Token(ctx_));
  EXPECT_EQ(second_app.TokenRequests(), 1);
  // The folder has one file, not one per key, so the last source to obtain a token replaces the
  // record of the one before.
  EXPECT_EQ(CacheJSON().value("client_id", ""), "cid2");

  // A gateway no request can be made to: no cool-down, no request.
  auto bad = Source("não é endereço");
  auto r = bad->Token(ctx_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("oauth: ")) << r.error().message();
  EXPECT_EQ(bad->Snapshot().cooldown_until, core::SysTime{});
}

TEST_F(OAuthTest, CacheFilesThatDoNotServeAreIgnoredAndReplacedPrivately) {
  const core::SysTime now = clock_.Now();
  // Builds a complete record, served when its token is not empty, its expiry lies ahead and its
  // gateway and client id are the fixture's. The cases below that use it spoil one of these parts
  // at a time, except the valid one.
  const auto good = [&](std::string token, core::SysTime expiry, std::string gateway, std::string cid) {
    return core::WriteJSON(core::Json{{"token", std::move(token)},
                                      {"expiry", core::FormatRFC3339NanoLocal(expiry)},
                                      {"issued_at", core::FormatRFC3339NanoLocal(now - 10min)},
                                      {"gateway", std::move(gateway)},
                                      {"client_id", std::move(cid)}});
  };
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    bool folder = false;
    bool served = false;  // the cached token is taken
  };
  // An expiry equal to now already counts as expired. A record without gateway and client id is
  // refused even though its token has an hour left, since nothing tells whose it is.
  const Case cases[] = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"malformed", "{\"token\":"},
      {"not an object", "[]"},
      {"expired", good("cached", now, peer_.URL(), "cid")},
      {"empty token", good("", now + 1h, peer_.URL(), "cid")},
      {"another gateway", good("cached", now + 1h, "http://127.0.0.1:1", "cid")},
      {"another client id", good("cached", now + 1h, peer_.URL(), "cid2")},
      {"written before the key was recorded",
       core::WriteJSON(core::Json{{"token", "cached"},
                                  {"expiry", core::FormatRFC3339NanoLocal(now + 1h)},
                                  {"issued_at", core::FormatRFC3339NanoLocal(now)}})},
      {"a folder in its place", std::nullopt, true},
      {"valid", good("cached", now + 1h, peer_.URL(), "cid"), false, true},
  };
  for (const auto& c : cases) {
    resetOAuthSources();
    std::filesystem::remove_all(CacheFile());
    // The file is made readable by others on purpose: the later check for 0600 then shows that
    // replacing it does not keep the old mode.
    if (c.content) {
      testsupport::WriteFile(CacheFile(), *c.content);
      ::chmod(CacheFile().c_str(), 0644);
    }
    if (c.folder) std::filesystem::create_directory(CacheFile());
    const int before = peer_.TokenRequests();
    auto src = Source();
    auto tok = src->Token(ctx_);
    ASSERT_TRUE(tok) << c.name << ": " << tok.error().message();
    if (c.served) {
      EXPECT_EQ(*tok, "cached") << c.name;
      EXPECT_EQ(peer_.TokenRequests(), before) << c.name;
      continue;
    }
    EXPECT_EQ(peer_.TokenRequests(), before + 1) << c.name;
    // The cache file cannot take the place of a folder, yet the caller still got its token above:
    // a cache that cannot be written must not fail the request.
    if (c.folder) {
      EXPECT_TRUE(std::filesystem::is_directory(CacheFile())) << c.name;
      continue;
    }
    struct stat st {};
    ASSERT_EQ(::stat(CacheFile().c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    const core::Json file = CacheJSON();
    EXPECT_EQ(file.value("token", ""), *tok) << c.name;
    EXPECT_EQ(file.value("gateway", ""), peer_.URL()) << c.name;
    EXPECT_EQ(file.value("client_id", ""), "cid") << c.name;
    EXPECT_EQ(core::ParseRFC3339(file.value("expiry", "")).value_or(core::ParsedTime{}).time, clock_.Now() + 3601s)
        << c.name;
  }
  EXPECT_EQ(testsupport::ListFiles(dir_.Path()), std::vector<std::string>{std::string(kOAuthCacheFile)})
      << "no temporary file left behind";
}

}  // namespace
}  // namespace quintaro::anotaai
