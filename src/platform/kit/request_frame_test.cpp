// The request frame against a loopback peer: headers, caps, the three 401 policies, and the small
// shared rules (base address, order segment, refusal quotes, the already-advanced wrap).
#include "platform/kit/request_frame.hpp"

#include <gtest/gtest.h>

#include "adapters/httpclient/curl_transport.hpp"
#include "ports/errors.hpp"
#include "support/fake_http_peer.hpp"

namespace quintaro::kit {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeHttpPeer;

// A frame whose token source hands out "t1", "t2", ... and counts how often it was asked.
struct Rig {
  // Members are built in this order and destroyed in reverse: slot keeps a reference to clock, and
  // frame holds the slot's address and lambdas that reach peer and clock through this. Each must
  // come after what it uses, and a Rig has to stay where it was built.
  FakeHttpPeer peer;
  core::FakeClock clock;
  TokenSlot slot{120s, clock};
  int grants = 0;
  bool refuse_grant = false;
  Frame frame{FrameParts{
      .hc = std::make_shared<httpx::Client>(httpx::SharedTransport(), 10s),
      .slot = &slot,
      .bearer = "Bearer ",
      .missing_token = "token ausente",
      .base = [this] { return TrimBase(" " + peer.URL() + "// "); },
      .ensure = [this](const core::Context& ctx) {
        return slot.Ensure(ctx, [this](std::uint64_t gen) -> core::Result<void> {
          if (refuse_grant) return core::Fail("oauth: status 400 body no");
          // Counted after the refusal check, so grants matches the number in the token: the first
          // grant gives 1 and "t1", the next 2 and "t2".
          ++grants;
          // An hour is well past the slot's 120 s margin, so on the unmoved clock the token stays
          // fresh until a 401 drops it.
          slot.Commit(gen, [&](TokenSet& t) { t = {.Access = "t" + std::to_string(grants), .AccessExpiry = clock.Now() + 1h}; });
          return {};
        });
      },
      .decorate = [](httpx::Request& r) { r.headers.Set("x-extra", "1"); },
      .drop = nullptr}};
};

TEST(RequestFrame, SendsTheTokenTheCallsHeadersAndItsCap) {
  Rig rig;
  rig.peer.On("POST", "/v1/orders/a%2Fb/confirm", Answer::Text(200, std::string(100, 'x')));
  // OrderSegment turns "a/b" into a%2Fb, so the slash in the id adds no path segment. The 10 caps
  // the answer's body: of the 100 bytes the peer sends, 10 are kept and the call still succeeds.
  Call call("POST", "/v1/orders/" + OrderSegment("a/b") + "/confirm", 10);
  call.body = "{}";
  call.headers.Set("Content-Type", "application/json");
  auto sent = rig.frame.Do(core::Context::Background(), call);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(sent->resp.status, 200);
  EXPECT_EQ(sent->resp.body.size(), 10u);
  // The rig's base wraps the peer's address in spaces and extra slashes, which TrimBase strips;
  // otherwise the joined path would begin with several slashes.
  EXPECT_EQ(sent->url, rig.peer.URL() + "/v1/orders/a%2Fb/confirm");
  auto reqs = rig.peer.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("authorization"), "Bearer t1");
  EXPECT_EQ(reqs[0].Header("accept"), "application/json");
  EXPECT_EQ(reqs[0].Header("x-extra"), "1");
  EXPECT_EQ(reqs[0].body, "{}");
}

TEST(RequestFrame, The401Policies) {
  struct Case {
    const char* name;
    On401 policy;
    std::vector<int> answers;  // the peer's statuses, in order
    int want_status;           // 0: the call fails
    std::string want_error;    // when it fails
    std::size_t want_requests;
    std::string want_token;  // held afterwards
  };
  // In the renewing rows the first request carries t1; its 401 drops t1, a grant gives t2 and the
  // request goes out once more. A second 401 is handed back as the answer with t2 still held, so
  // there is no third request.
  const Case cases[] = {
      {"keep", On401::Keep, {401}, 401, "", 1, "t1"},
      {"drop and fail", On401::DropAndFail, {401}, 401, "", 1, ""},
      {"renew, then fine", On401::Renew, {401, 200}, 200, "", 2, "t2"},
      {"renew, refused again", On401::Renew, {401, 401}, 401, "", 2, "t2"},
      {"renew without a new token", On401::Renew, {401}, 0, "polling: 401 and refresh failed: oauth: status 400 body no",
       1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    std::vector<Answer> answers;
    for (int s : c.answers) answers.push_back(Answer::Status(s));
    rig.peer.Queue("GET", "/poll", answers);
    if (c.want_status == 0) {
      // The first token is given; the renewal is refused.
      ASSERT_TRUE(rig.slot.Ensure(core::Context::Background(), [&](std::uint64_t gen) -> core::Result<void> {
        rig.slot.Commit(gen, [&](TokenSet& t) { t = {.Access = "t1", .AccessExpiry = rig.clock.Now() + 1h}; });
        return {};
      }));
      // Set only now: t1 is fresh, so the frame's own ensure passes and the refusal is first met
      // by the renewal after the 401.
      rig.refuse_grant = true;
    }
    auto sent = rig.frame.Do(core::Context::Background(), Call("GET", "/poll", 1024, c.policy, "polling"));
    if (c.want_status == 0) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().message(), c.want_error);
    } else {
      ASSERT_TRUE(sent) << sent.error().message();
      EXPECT_EQ(sent->resp.status, c.want_status);
    }
    EXPECT_EQ(rig.peer.RequestCount(), c.want_requests);
    // A failed renewal leaves the slot empty: the refused t1 is not put back.
    EXPECT_EQ(rig.slot.Tokens().Access, c.want_token);
  }
}

TEST(RequestFrame, NoTokenNothingSent) {
  Rig rig;
  rig.refuse_grant = true;
  auto sent = rig.frame.Do(core::Context::Background(), Call("GET", "/poll", 1024, On401::Renew, "polling"));
  ASSERT_FALSE(sent);
  // The grant's error comes back bare, without the "polling" label that a failed renewal after a
  // 401 puts in front.
  EXPECT_EQ(sent.error().message(), "oauth: status 400 body no");
  EXPECT_EQ(rig.peer.RequestCount(), 0u);
}

// A call of a series sends with the token its caller made sure of, or not at all; a family's own
// drop replaces the slot's when a 401 takes the token.
TEST(RequestFrame, SeriesCallsAndTheFamilysDrop) {
  Rig rig;
  Call page("GET", "/poll", 1024, On401::DropAndFail);
  // With ensure off the frame does not ask for a token, which is why grants stays 0 and the
  // failure is the missing_token text.
  page.ensure = false;
  auto none = rig.frame.Do(core::Context::Background(), page);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "token ausente");
  EXPECT_EQ(rig.grants, 0);
  EXPECT_EQ(rig.peer.RequestCount(), 0u);

  std::vector<std::string> dropped;
  FrameParts parts{.hc = std::make_shared<httpx::Client>(httpx::SharedTransport(), 10s),
                   .slot = &rig.slot,
                   .bearer = "Bearer ",
                   .missing_token = "token ausente",
                   .base = [&] { return rig.peer.URL(); },
                   .ensure = [](const core::Context&) { return core::Result<void>{}; },
                   .decorate = nullptr,
                   .drop = [&](std::string_view sent) { dropped.emplace_back(sent); }};
  Frame own(parts);
  rig.slot.Set({.Access = "t9", .AccessExpiry = rig.clock.Now() + 1h});
  rig.peer.Queue("GET", "/poll", {Answer::Status(401)});
  auto refused = own.Do(core::Context::Background(), page);
  // Under DropAndFail a 401 is still a successful result carrying the response; the caller has to
  // look at the status.
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_EQ(refused->resp.status, 401);
  // drop gets the bare token, without the "Bearer " prefix, which is the form the slot holds.
  EXPECT_EQ(dropped, (std::vector<std::string>{"t9"}));
  EXPECT_EQ(rig.slot.Tokens().Access, "t9");  // the family's drop decides
}

TEST(RequestFrame, SharedRules) {
  EXPECT_EQ(TrimBase("  https://h.example/api// \t"), "https://h.example/api");
  EXPECT_EQ(TrimBase("///"), "");
  // Spaces, tabs and slashes are stripped as one mixed run, so a slash hidden behind a space goes
  // too.
  EXPECT_EQ(TrimBase("https://h.example/ / /\t"), "https://h.example");
  EXPECT_EQ(OrderSegment("a b/c"), "a%20b%2Fc");
  // A segment of just "." or ".." would be resolved as a path step and change the address, so its
  // dots are escaped.
  EXPECT_EQ(OrderSegment(".."), "%2E%2E");
  EXPECT_EQ(OrderSegment("."), "%2E");

  httpx::Response r;
  r.status = 500;
  // 600 bytes of a two-byte character: the quote stops before a character would be cut.
  std::string body;
  for (int i = 0; i < 300; ++i) body += "é";
  r.body = body;
  const std::string msg = Refused("polling: ", r).error().message();
  ASSERT_TRUE(msg.starts_with("polling: status 500 "));
  const std::string quote = msg.substr(std::string("polling: status 500 ").size());
  EXPECT_TRUE(quote.ends_with("…"));
  EXPECT_LE(quote.size(), 512u + std::string("…").size());
  // Each character takes two bytes, so an odd length would mean half a character before the
  // ellipsis.
  EXPECT_EQ((quote.size() - std::string("…").size()) % 2, 0u);
  EXPECT_EQ(OrderPreview(std::string(9000, 'x')).size(), kOrderPreviewBytes + std::string("…").size());

  const core::Error refusal("action /x: status 409 já confirmado");
  auto advanced = RefusedAction(refusal, true).error();
  EXPECT_TRUE(core::Is(advanced, ports::ErrOrderAlreadyAdvanced));
  EXPECT_TRUE(core::Is(advanced, refusal));
  auto plain = RefusedAction(refusal, false).error();
  EXPECT_FALSE(core::Is(plain, ports::ErrOrderAlreadyAdvanced));
  EXPECT_EQ(plain.message(), refusal.message());
}

}  // namespace
}  // namespace quintaro::kit
