// The client's request frame over the fourteen platform rows against the fake peer, request
// signing, and the calls' answers.
#include "platform/opendelivery/client.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/opendelivery/client_test_util.hpp"
#include "platform/opendelivery/hooks.hpp"
#include "platform/opendelivery/signing.hpp"
#include "ports/errors.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::opendelivery {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeODPeer;
using testsupport::Fault;
using testsupport::RecordedRequest;
using testutil::CredsFor;

// Runs a real Client over HTTP against a FakeODPeer built from the same platform row, then
// compares the recorded requests, returned errors and captured log lines with literals written out
// here. The peer comes first, because CredsFor takes the base address from it, and the client is
// built last from those credentials. The peer checks requests on its own and collects objections
// in Complaints(), so an empty list is part of passing. Faults set under a route name such as
// "poll" or "ack" replace the peer's normal answer. Whether a call kept or dropped the token is
// read through authHeader().
core::Context Ctx() { return core::Context::Background(); }

// A missing header reads as "<absent>", which keeps it apart from a header sent with an empty
// value; both occur for x-polling-merchants.
std::string Header(const RecordedRequest& r, std::string_view name) { return r.Header(name).value_or("<absent>"); }

// ---- the fourteen rows ----------------------------------------------------------------------------

// What each platform's requests look like, written out from the platform table rather than read
// from the rows, so a row that drifts shows here.
struct Expect {
  std::string base_path;  // of the default base address
  // Joined straight to base_path; the resource prefix does not apply to the token request.
  std::string token_path;
  // Stands between base_path and paths such as "/orders"; empty where the base address already
  // holds the whole prefix, as for MC and DI.
  std::string resource;
  std::string polling_merchants;  // "<absent>": not sent; "<keeta>": the store's Keeta UUID
  std::string merchant_header;    // "x-merchant-id"
  std::string client_type;
  // dispatch_body also describes the conclude request, so a row whose two bodies differed would
  // need another field.
  std::string confirm_body, dispatch_body;  // "json", "none" or "{}"
  // The last path segment of the conclude action: "finished" for MC, "delivered" for the other
  // rows.
  std::string conclude;
  bool scope = false;  // empty scope in the client-credentials form
  bool shop = false;   // store-level code grant, signed requests
};

// Keyed by row code. Values are positional, and trailing ones left out fall back to false, which
// is why KT must spell out scope as false to reach shop. The map is a function static, so
// references into it stay valid for the whole run.
const std::map<std::string, Expect>& Expected() {
  static const std::map<std::string, Expect> kRows = {
      {"MCAI", {"", "/oauth/token", "/od/v1", "42", "<absent>", "<absent>", "none", "none", "delivered", true}},
      {"99", {"/v4/opendelivery", "/oauth/token", "/v1", "[\"42\"]", "<absent>", "<absent>", "json", "json", "delivered"}},
      {"TD", {"", "/authentication/v1/oauth/token", "/merchant/v3", "42", "<absent>", "<absent>", "json", "json",
              "delivered"}},
      {"BD", {"", "/oauth/token", "/v1", "<absent>", "<absent>", "<absent>", "json", "json", "delivered"}},
      {"CCM", {"", "/oauth/token", "/v1", "<absent>", "<absent>", "<absent>", "json", "json", "delivered"}},
      {"QD", {"", "/oauth/token", "/v1", "[\"42\"]", "<absent>", "<absent>", "json", "json", "delivered"}},
      {"P10", {"", "/oauth/token", "/v1", "<absent>", "<absent>", "<absent>", "json", "json", "delivered"}},
      {"MC", {"/v2", "/oauth/token", "", "[\"42\"]", "<absent>", "<absent>", "json", "json", "finished"}},
      {"AD", {"", "/oauth/token", "/v1/open-delivery", "<absent>", "42", "rest", "json", "{}", "delivered"}},
      {"DI", {"/open-delivery/v1", "/oauth/token", "", "<absent>", "<absent>", "<absent>", "json", "json", "delivered"}},
      {"MP", {"", "/od/oauth/token", "/od/v1", "<absent>", "<absent>", "<absent>", "none", "none", "delivered"}},
      {"KT", {"/api/open/opendelivery", "/oauth/token", "/v1", "<keeta>", "<absent>", "<absent>", "json", "json",
              "delivered", false, true}},
      {"CW", {"/api/open_delivery", "/oauth/token", "/v1", "<absent>", "<absent>", "<absent>", "json", "json",
              "delivered"}},
      {"ZS", {"", "/oauth/token", "/v1", "<absent>", "<absent>", "<absent>", "json", "json", "delivered"}},
  };
  return kRows;
}

// Checks an action body by kind. The content type is JSON even when the body is empty. A failed
// ASSERT here leaves only this helper, so the calling test goes on to its next request.
void ExpectBody(const RecordedRequest& r, const std::string& kind, std::string_view order_id) {
  EXPECT_EQ(Header(r, "Content-Type"), "application/json");
  if (kind == "json") {
    // With exceptions off, an unparsable body becomes a discarded value and fails the object check
    // instead of throwing. The ordered type keeps the keys as sent; a sorting one would put
    // createdAt first whatever the client wrote.
    auto j = nlohmann::ordered_json::parse(r.body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.body;
    ASSERT_EQ(j.size(), 2u) << r.body;
    EXPECT_EQ(j.begin().key(), "createdAt");
    EXPECT_EQ(j["orderExternalCode"], order_id);
    const std::string at = j["createdAt"].get<std::string>();
    EXPECT_EQ(at.size(), 20u) << at;  // 2026-01-02T10:00:00Z: whole seconds, UTC
    EXPECT_TRUE(at.ends_with("Z")) << at;
  } else if (kind == "none") {
    EXPECT_EQ(r.body, "");
  } else {
    // The remaining kind is itself the expected text: "{}" is compared literally.
    EXPECT_EQ(r.body, kind);
  }
}

// Makes the same calls in the same order for each row and then reads the recorded requests by
// position, so adding or moving a call here shifts the indexes below.
TEST(ODClientFrame, FourteenRows) {
  std::set<std::string> seen;
  for (auto make : platformSpecs()) {
    const Spec row = make();
    SCOPED_TRACE(row.Code);
    // Must come before at(), which would throw for a code the table lacks and hide which row is
    // new.
    ASSERT_TRUE(Expected().contains(row.Code));
    const Expect& want = Expected().at(row.Code);
    seen.insert(row.Code);

    FakeODPeer peer(row);
    // Given to every row, though only the store-level grant may use it; the exact form comparison
    // below shows that the other rows leave it out.
    peer.AcceptCode("code-1");
    // The space and the slash test escaping: the id has to travel as the single segment
    // "a%20b%2Fc", since a bare slash would split the path in two.
    peer.documents().Put("a b/c", R"({"id":"a b/c"})");
    // The padding is deliberate: the headers below expect "42", so the client has to trim the
    // merchant id before sending it or deriving a UUID from it.
    auto creds = CredsFor(peer, " 42 ");
    creds.AuthorizationCode = "code-1";
    // Confirms that the peer's address kept the path of the row's default base address; without it
    // the path checks below would prove nothing about that part.
    EXPECT_EQ(creds.BaseURL, peer.URL() + want.base_path);
    Client c(row, creds);

    ASSERT_TRUE(c.PollAllEvents(Ctx()).has_value());
    ASSERT_TRUE(c.FetchOrderJSON(Ctx(), "a b/c").has_value());
    ASSERT_TRUE(c.ConfirmOrder(Ctx(), "o1").has_value());
    ASSERT_TRUE(c.DispatchOrder(Ctx(), "o/1").has_value());
    ASSERT_TRUE(c.ConcludeOrder(Ctx(), "o1").has_value());
    ASSERT_TRUE(c.Acknowledge(Ctx(), "e1", "o1", "CREATED").has_value());
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(peer.Complaints().empty()) << peer.Complaints().front();

    // Index 0 is the token request, made because the first call holds no token; 1 is the poll, 2
    // the document, 3 to 5 the actions and 6 the acknowledgement. The total also shows that one
    // token served all the calls.
    const auto reqs = peer.http().Requests();
    const std::size_t want_requests = row.ListDiscovery ? 6 : 7;  // listing acknowledges locally
    ASSERT_EQ(reqs.size(), want_requests);

    // The token request: the row's path, a sorted form, nothing of the API frame, never signed.
    const auto& token = reqs[0];
    EXPECT_EQ(token.method, "POST");
    EXPECT_EQ(token.Path(), want.base_path + want.token_path);
    EXPECT_EQ(Header(token, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(Header(token, "Accept"), "application/json");
    for (const char* h : {"Authorization", "X-App-Signature", "x-polling-merchants", "x-merchant-id", "client-type"}) {
      EXPECT_EQ(Header(token, h), "<absent>") << h;
    }
    if (want.shop) {
      // The store-level form carries no client secret; on these rows the secret goes into the
      // request signature instead.
      EXPECT_EQ(token.body, "authorization_code=code-1&client_id=cid&grant_type=shop_level_authorization_code");
    } else {
      // The empty scope is still sent as a key, and sorting puts it last.
      EXPECT_EQ(token.body, std::string("client_id=cid&client_secret=secret&grant_type=client_credentials") +
                                (want.scope ? "&scope=" : ""));
    }

    // Every API request: bearer, the row's static and merchant-id headers, a signature on signing rows.
    const std::string prefix = want.base_path + want.resource;
    for (std::size_t i = 1; i < reqs.size(); ++i) {
      const auto& r = reqs[i];
      SCOPED_TRACE(r.method + " " + r.target);
      // Comparing every request with the last token issued works because only one was issued in
      // this run.
      EXPECT_EQ(Header(r, "Authorization"), "Bearer " + peer.LastAccessToken());
      EXPECT_EQ(Header(r, "x-merchant-id"), want.merchant_header);
      EXPECT_EQ(Header(r, "client-type"), want.client_type);
      // Only the presence of the signature is checked here; its value is checked by the peer,
      // through the empty complaint list above.
      EXPECT_EQ(r.Header("X-App-Signature").has_value(), want.shop);
      EXPECT_TRUE(r.target.starts_with(prefix + "/")) << prefix;
    }

    const auto& poll = reqs[1];
    if (row.ListDiscovery) {
      EXPECT_EQ(poll.Path(), prefix + "/orders");
      EXPECT_EQ(Header(poll, "Accept"), "application/json");
      EXPECT_EQ(Header(poll, "x-polling-merchants"), "<absent>");
    } else {
      EXPECT_EQ(poll.Path(), prefix + "/events:polling");
      EXPECT_EQ(poll.Query(), "");
      EXPECT_EQ(Header(poll, "Accept"), "*/*");
      // The KT row sends a UUID derived from the store id, where other rows send the id itself or
      // a JSON array holding it.
      EXPECT_EQ(Header(poll, "x-polling-merchants"),
                want.polling_merchants == "<keeta>" ? keetaMerchantUUID("42") : want.polling_merchants);
    }
    EXPECT_EQ(reqs[2].method, "GET");
    EXPECT_EQ(reqs[2].target, prefix + "/orders/a%20b%2Fc");
    // The polling header belongs to the event poll alone and must not leak into the other calls.
    EXPECT_EQ(Header(reqs[2], "x-polling-merchants"), "<absent>");

    struct Action {
      std::string target, body;
      std::string_view order;
    };
    // Conclude is paired with dispatch_body on purpose. AD shows the difference: confirm carries
    // JSON, while dispatch and conclude carry "{}".
    const Action actions[] = {{prefix + "/orders/o1/confirm", want.confirm_body, "o1"},
                              {prefix + "/orders/o%2F1/dispatch", want.dispatch_body, "o/1"},
                              {prefix + "/orders/o1/" + want.conclude, want.dispatch_body, "o1"}};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& r = reqs[3 + i];
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.target, actions[i].target);
      EXPECT_EQ(Header(r, "Accept"), "*/*");
      ExpectBody(r, actions[i].body, actions[i].order);
    }
    if (!row.ListDiscovery) {
      const auto& ack = reqs[6];
      EXPECT_EQ(ack.target, prefix + "/events/acknowledgment");
      EXPECT_EQ(Header(ack, "Content-Type"), "application/json");
      // Even a single acknowledgement is an array, with its keys in ascending order.
      EXPECT_EQ(ack.body, R"([{"eventType":"CREATED","id":"e1","orderId":"o1"}])");
    }
  }
  // Together with the lookup at the top of the loop this proves that each table entry was visited;
  // a duplicated code would leave the set short.
  EXPECT_EQ(seen.size(), 14u);
}

// Tells three outcomes apart for a missing merchant: an empty value, an empty JSON array, and no
// header at all. No peer is needed, since these methods only read the row and the credentials.
TEST(ODClientFrame, MerchantHeadersWithoutAMerchant) {
  EXPECT_EQ(Client(SpecVovAzuviviz(), Credentials{}).merchantHeaderValue(), std::optional<std::string>(""));
  EXPECT_EQ(Client(SpecP99Food(), Credentials{}).merchantHeaderValue(), std::optional<std::string>("[]"));
  EXPECT_EQ(Client(SpecBrendi(), Credentials{.MerchantID = "m"}).merchantHeaderValue(), std::nullopt);
  // AD's merchant-id header is left out for a blank merchant id; its static header stays.
  Client ad(SpecAmoDelivery(), Credentials{.MerchantID = "  "});
  httpx::Request req("GET", "http://h/x");
  ad.applyExtraHeaders(req);
  EXPECT_FALSE(req.headers.Has("x-merchant-id"));
  EXPECT_EQ(req.headers.Value("client-type"), "rest");
}

// ---- signing ----------------------------------------------------------------------------------------

struct SignedRig {
  Spec row = SpecKeeta();
  std::unique_ptr<FakeODPeer> peer;
  Credentials creds;
  // Declared after the peer so that it is destroyed first, while the server it talks to still
  // exists.
  std::unique_ptr<Client> client;

  // The adjustment runs before the peer and the client are built, so both see the same row. A
  // later change to `row` would reach neither the client, which keeps its own copy, nor its
  // requests.
  explicit SignedRig(std::function<void(Spec&)> adjust = nullptr) {
    if (adjust) adjust(row);
    peer = std::make_unique<FakeODPeer>(row);
    peer->AcceptCode("code-1");
    creds = CredsFor(*peer, "42");
    creds.AuthorizationCode = "code-1";
    client = std::make_unique<Client>(row, creds);
  }
  // The signature string of the last request as the client builds it (the peer computes its own).
  std::string LastSignedText() const {
    // Reads whichever request came last, so call it right after the call under test. A text that
    // cannot be built becomes a marker and shows up as a plain mismatch.
    const auto r = peer->http().Requests().back();
    return SignatureString(peer->URL() + r.target, r.body).value_or("<unsignable>");
  }
};

// Each block has its own rig, so no token or recorded request carries over from one case to the
// next.
TEST(ODClientSigning, Cases) {
  {
    SCOPED_TRACE("a GET without query");
    SignedRig rig;
    rig.peer->documents().Put("o 1", "{}");
    ASSERT_TRUE(rig.client->FetchOrderJSON(Ctx(), "o 1").has_value());
    // The request line carries "o%201", but the signed text holds the decoded path with a real
    // space.
    EXPECT_EQ(rig.LastSignedText(), rig.peer->BaseURL() + "/v1/orders/o 1");
    EXPECT_TRUE(rig.peer->Complaints().empty());
  }
  {
    SCOPED_TRACE("an eventType[] query");
    // Switching the singular form off makes the query key "eventType[]". The brackets are escaped
    // on the wire and plain in the signed text, where "&" takes the place of "?".
    SignedRig rig([](Spec& s) { s.PollEventTypeSingular = false; });
    ASSERT_TRUE(rig.client->PollEventsByType(Ctx(), "CREATED").has_value());
    EXPECT_EQ(rig.peer->http().Requests().back().Query(), "eventType%5B%5D=CREATED");
    EXPECT_EQ(rig.LastSignedText(), rig.peer->BaseURL() + "/v1/events:polling&eventType[]=CREATED");
    EXPECT_TRUE(rig.peer->Complaints().empty());
  }
  {
    SCOPED_TRACE("a {} body and a JSON body");
    // A "{}" body is sent but contributes nothing to the signed text, while a JSON body is
    // appended after "&". Signing "{}" as text would make the peer refuse the dispatch.
    SignedRig rig([](Spec& s) { s.EmptyActionBody = true; });
    ASSERT_TRUE(rig.client->DispatchOrder(Ctx(), "o1").has_value());
    EXPECT_EQ(rig.peer->http().Requests().back().body, "{}");
    EXPECT_EQ(rig.LastSignedText(), rig.peer->BaseURL() + "/v1/orders/o1/dispatch");
    ASSERT_TRUE(rig.client->ConfirmOrder(Ctx(), "o1").has_value());
    const std::string body = rig.peer->http().Requests().back().body;
    EXPECT_EQ(rig.LastSignedText(), rig.peer->BaseURL() + "/v1/orders/o1/confirm&" + body);
    EXPECT_TRUE(rig.peer->Complaints().empty());
  }
  {
    SCOPED_TRACE("onboarding: query and body");
    SignedRig rig;
    // Covers the full order of the signed text: path, then query, then body. The store id appears
    // in two forms, as a UUID in the query and as a bare number in the body.
    ASSERT_TRUE(rig.client->EnsureOnboarded(Ctx()).has_value());
    const auto r = rig.peer->http().Requests().back();
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.target, "/api/open/opendelivery/v1/merchantOnboarding?merchantId=" + keetaMerchantUUID("42"));
    EXPECT_EQ(r.body, "{\"keetaMerchantId\":42}");
    EXPECT_EQ(rig.LastSignedText(),
              rig.peer->BaseURL() + "/v1/merchantOnboarding&merchantId=" + keetaMerchantUUID("42") + "&" + r.body);
    EXPECT_TRUE(rig.peer->Complaints().empty());
  }
  // The rule itself: decoded path, sorted query with repeated keys in order, blank and "{}" bodies.
  EXPECT_EQ(*SignatureString("http://h/v1/x", " {} "), "http://h/v1/x");
  EXPECT_EQ(*SignatureString("http://h/v1/x", " \n"), "http://h/v1/x");
  // Only the keys are sorted: b=2, a=1, a=0 becomes a=1, a=0, b=2. Sorting whole pairs would put
  // a=0 first and change the signature. The trailing space of the body is dropped too.
  EXPECT_EQ(*SignatureString("http://h/v1/a%20b?b=2&a=1&a=0", "{\"k\":1} "), "http://h/v1/a b&a=1&a=0&b=2&{\"k\":1}");
}

// Shows that the secret is read for each request rather than fixed when the client is built.
// SetCreds also drops the held token, so the second confirm has to obtain a new one with the same
// code.
TEST(ODClientSigning, TheSecretOfTheMoment) {
  SignedRig rig;
  ASSERT_TRUE(rig.client->ConfirmOrder(Ctx(), "o1").has_value());
  // A new secret set on the client and the peer: the next request is signed with it.
  rig.peer->SetSecret("s2");
  rig.creds.ClientSecret = "s2";
  rig.client->SetCreds(rig.creds);
  ASSERT_TRUE(rig.client->ConfirmOrder(Ctx(), "o1").has_value());
  EXPECT_TRUE(rig.peer->Complaints().empty());
  // A secret the peer does not share: its own computation refuses the request.
  rig.peer->SetSecret("other");
  // The client still signs with "s2" here, and its token is untouched, so the signature is the
  // only thing the peer can object to. One complaint means the 401 was not tried again.
  auto refused = rig.client->FetchOrderJSON(Ctx(), "o1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("get order: status 401")) << refused.error().message();
  EXPECT_EQ(rig.peer->Complaints().size(), 1u);
}

// ---- settings ---------------------------------------------------------------------------------------

TEST(ODClientSettings, BaseAddressPollIntervalAndSwitches) {
  Spec row = SpecZesto();  // 30 s default and floor
  Credentials c;
  c.BaseURL = "  http://x.invalid/ // \t";
  Client cl(row, c);
  EXPECT_EQ(cl.base(), "http://x.invalid");
  // A base address of blanks counts as unset and gives the row's default.
  c.BaseURL = " ";
  cl.SetCreds(c);
  EXPECT_EQ(cl.base(), row.DefaultBaseURL);
  EXPECT_EQ(cl.PollInterval(), 30s);
  c.PollInterval = 5s;
  cl.SetCreds(c);
  EXPECT_EQ(cl.PollInterval(), 30s);  // raised to the row's floor
  // The same 5 s stands on a row whose floor is not above it, so the raise to 30 s comes from the
  // row and not from a general minimum.
  EXPECT_EQ(Client(SpecBrendi(), c).PollInterval(), 5s);
  EXPECT_EQ(Client(SpecBrendi(), Credentials{}).PollInterval(), 12s);
  // With neither a default nor a floor in the row, the client falls back to 12 s of its own.
  row.DefaultPollSeconds = 0;
  row.MinPollSeconds = 0;
  Client bare(row, Credentials{});
  EXPECT_EQ(bare.PollInterval(), 12s);
  EXPECT_FALSE(bare.Ready());
  bare.SetActive(true);
  EXPECT_TRUE(bare.Active());
  // The switch is stored inside the credentials, so a snapshot carries it.
  EXPECT_TRUE(bare.CredsSnapshot().Active);
  EXPECT_TRUE(Client(SpecMisterChef(), Credentials{.AutoAtendimento = true}).AutoAtendimento());
}

// ---- calls ------------------------------------------------------------------------------------------

TEST(ODClientCalls, PollAnswers) {
  struct Case {
    std::string name;
    Answer answer;
    std::size_t events;
    std::string error;  // prefix; empty: success
    // Only the 401 case sets this to false: server errors and undecodable replies say nothing
    // about the token and must not cost a new grant.
    bool token_kept = true;
  };
  // Complete, this would be a valid empty array. The 2 MiB cap cuts off the closing bracket, and
  // the poll must then report an error rather than pass for one without events.
  const std::string big_array = "[" + std::string(3 << 20, ' ') + "]";
  const std::string big_object = R"({"orderId":")" + std::string(3 << 20, 'x') + "\"}";
  const std::vector<Case> cases = {
      {"204", Answer::Status(204), 0, ""},
      {"200 empty", Answer::Json(200, ""), 0, ""},
      {"200 []", Answer::Json(200, "[]"), 0, ""},
      {"202 data", Answer::Json(202, R"({"data":[{"id":"e","orderId":"o","eventType":"CREATED"}]})"), 1, ""},
      {"401", Answer::Json(401, "{}"), 0, "polling: 401", false},
      {"500", Answer::Json(500, "boom"), 0, "polling: status 500 boom"},
      {"not json", Answer::Json(200, "<html>"), 0, "opendelivery events: formato desconhecido: <html>"},
      {"array cut at 2 MiB", Answer::Json(200, big_array), 0, "opendelivery events: array: "},
      {"object cut at 2 MiB", Answer::Json(200, big_object), 0, "opendelivery events: formato desconhecido: {"},
      {"numeric key", Answer::Json(200, R"([{"eventId":7,"orderId":"o"}])"), 0, "opendelivery events: array: "},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Spec row = SpecVovAzuviviz();
    FakeODPeer peer(row);
    // Only the status and the body of the Answer reach the fault.
    peer.faults().Set("poll", Fault::Status(tc.answer.status, -1, tc.answer.body));
    Client c(row, CredsFor(peer));
    testsupport::LogCapture cap;
    auto r = c.PollAllEvents(Ctx());
    if (tc.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->size(), tc.events);
      auto line = cap.log.FindJson("msg", "events:polling OK");
      ASSERT_TRUE(line);
      // A poll without events is logged at DEBUG, one with events at INFO.
      EXPECT_EQ((*line)["level"], tc.events == 0 ? "DEBUG" : "INFO");
      EXPECT_EQ((*line)["count"], tc.events);
      EXPECT_EQ((*line)["event_type"], "ALL");
      EXPECT_EQ((*line)["platform"], "MCAI");
      EXPECT_EQ((*line)["component"], "opendelivery");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().message().starts_with(tc.error)) << r.error().message();
      // Bounds the quoted body: at most 512 bytes, plus 3 for the "…" in UTF-8. Without that limit
      // the oversized cases would put megabytes into the error.
      EXPECT_LE(r.error().message().size(), tc.error.size() + 512 + 3);
    }
    EXPECT_EQ(c.authHeader().has_value(), tc.token_kept);
  }
}

TEST(ODClientCalls, FilteredPollAndAcknowledgement) {
  Spec row = SpecMisterChef();  // singular "eventType"
  FakeODPeer peer(row);
  // o1 is there to be filtered out; only o2 may come back from the filtered poll.
  peer.AddOrder("o1", "{}");
  peer.PushEvent("o2", "AUTOATENDIMENTO");
  Client c(row, CredsFor(peer));
  auto r = c.PollEventsByType(Ctx(), "AUTOATENDIMENTO");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].OrderID, "o2");
  EXPECT_EQ(peer.http().Requests().back().target, "/v2/events:polling?eventType=AUTOATENDIMENTO");

  ASSERT_TRUE(c.Acknowledge(Ctx(), (*r)[0].EventID, "o2", "AUTOATENDIMENTO").has_value());
  EXPECT_EQ(peer.AckBodies().back(),
            R"([{"eventType":"AUTOATENDIMENTO","id":")" + (*r)[0].EventID + R"(","orderId":"o2"}])");
  EXPECT_EQ(peer.events().AckedCount(), 1u);

  // Refused acknowledgements keep the token, and are logged with their quote.
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{{204, ""}, {401, "who"}}) {
    SCOPED_TRACE(status);
    testsupport::LogCapture cap;
    peer.faults().Set("ack", Fault::Status(status, 1, body));
    auto refused = c.Acknowledge(Ctx(), "e", "o", "CREATED");
    ASSERT_FALSE(refused.has_value());
    // A 204 counts as refused although it is a success status elsewhere. Its empty body leaves the
    // message ending in a space.
    EXPECT_EQ(refused.error().message(), fmt::format("ack: status {} {}", status, body));
    EXPECT_TRUE(c.authHeader().has_value());
    // The refusal gives two log lines: a coded warning with the event id, and a separate one
    // holding the reply body.
    auto warn = cap.log.FindJson("code", "OD_ACK_REJECTED");
    ASSERT_TRUE(warn);
    EXPECT_EQ((*warn)["msg"], "ACK rejeitado");
    EXPECT_EQ((*warn)["event_id"], "e");
    auto detail = cap.log.FindJson("msg", "corpo da resposta de ACK rejeitado");
    ASSERT_TRUE(detail);
    EXPECT_EQ((*detail)["body_preview"], body);
  }

  auto creds = CredsFor(peer);
  creds.SkipAck = true;
  c.SetCreds(creds);
  // Counted after SetCreds, which dropped the token. The equal count below therefore shows that a
  // skipped acknowledgement asks for no token either.
  const auto before = peer.http().RequestCount();
  ASSERT_TRUE(c.Acknowledge(Ctx(), "e", "o", "CREATED").has_value());
  EXPECT_EQ(peer.http().RequestCount(), before);
}

// A 401 to a document or action request leaves the token in place, unlike a 401 to a poll or to
// onboarding.
TEST(ODClientCalls, FetchAndActionRefusalsKeepTheToken) {
  Spec row = SpecVovAzuviviz();
  FakeODPeer peer(row);
  peer.documents().Put("o1", R"({"id":"o1","pad":")" + std::string(9000, 'p') + "\"}");
  auto creds = CredsFor(peer);
  creds.LogOrderJSON = true;
  Client c(row, creds);
  {
    testsupport::LogCapture cap;
    auto doc = c.FetchOrderJSON(Ctx(), "o1");
    ASSERT_TRUE(doc.has_value());
    EXPECT_TRUE(doc->starts_with(R"({"id":"o1")"));
    auto ok = cap.log.FindJson("msg", "GET do pedido OK");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["body_bytes"], doc->size());
    auto preview = cap.log.FindJson("msg", "preview JSON pedido (truncado)");
    ASSERT_TRUE(preview);
    EXPECT_EQ((*preview)["level"], "DEBUG");
    // The document has 9020 bytes: 18 before the padding, 9000 of it and 2 after. The log holds
    // the first 8192 and "…", while the caller gets the whole text.
    EXPECT_EQ((*preview)["json_preview"].get<std::string>(), doc->substr(0, 8192) + "…");
  }
  {
    testsupport::LogCapture cap;
    peer.faults().Set("fetch", Fault::Status(401, 1, "nope"));
    auto f = c.FetchOrderJSON(Ctx(), "o1");
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().message(), "get order: status 401 nope");
    EXPECT_TRUE(c.authHeader().has_value());
    auto warn = cap.log.FindJson("code", "OD_FETCH_HTTP_FAIL");
    ASSERT_TRUE(warn);
    EXPECT_EQ((*warn)["msg"], "GET do pedido falhou");
    EXPECT_EQ((*warn)["http_status"], 401);
  }

  struct Case {
    int status;
    std::string body;
    bool advanced;
  };
  // The status alone does not decide: an empty 422 is an ordinary refusal. Matching ignores case,
  // and "cannot transition" counts as advanced for DISPATCHED but not when the text names
  // CANCELLED, since a cancelled order has not moved forward.
  const std::vector<Case> cases = {
      {409, "Order NOT IN A VALID STATE", true},
      {409, "Cannot transition: CANCELLED", false},
      {409, "cannot transition from DISPATCHED", true},
      {422, "Não foi possível atualizar o status", true},
      {400, "order Not Merchant Self-Fulfilled", true},
      {422, "", false},
      {400, "bad request", false},
      {401, "expired", false},
      {500, std::string(600, 'z'), false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    peer.ScriptAction("dispatch", {Answer::Text(tc.status, tc.body)});
    auto r = c.DispatchOrder(Ctx(), "o1");
    ASSERT_FALSE(r.has_value());
    // Mirrors the client's quoting: the body of 600 characters is cut to 512 and marked with "…",
    // shorter ones stay whole.
    const std::string quote = tc.body.size() > 512 ? tc.body.substr(0, 512) + "…" : tc.body;
    const std::string refusal = fmt::format("dispatch: status {} {}", tc.status, quote);
    EXPECT_EQ(core::Is(r.error(), ports::ErrOrderAlreadyAdvanced), tc.advanced);
    // The advanced error keeps the refusal text behind its own prefix, so callers can test for the
    // kind with Is() and still log the platform's answer.
    EXPECT_EQ(r.error().message(), tc.advanced ? "pedido já avançado na plataforma: " + refusal : refusal);
    EXPECT_TRUE(c.authHeader().has_value());
  }
}

TEST(ODClientCalls, DroppedConnectionsAndStalls) {
  Spec row = SpecVovAzuviviz();
  FakeODPeer peer(row);
  Client c(row, CredsFor(peer));
  // Obtained beforehand so that a token is held when the connection drops; otherwise the check
  // after it could not show that the token survived.
  ASSERT_TRUE(c.ensureToken(Ctx()).has_value());
  peer.faults().Set("poll", Fault::Drop());
  auto dropped = c.PollAllEvents(Ctx());
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(c.authHeader().has_value());

  peer.faults().Set("fetch", Fault::Delay(5s));
  // The 300 ms deadline is far below the 5 s stall, so the call can only end by the deadline, and
  // the error must still be recognisable as such.
  auto [ctx, cancel] = core::WithTimeout(Ctx(), 300ms);
  auto stalled = c.FetchOrderJSON(ctx, "o1");
  // Called before the assertion, which would return from the test on failure and skip it.
  cancel();
  ASSERT_FALSE(stalled.has_value());
  EXPECT_TRUE(core::Is(stalled.error(), core::ErrDeadlineExceeded)) << stalled.error().message();
}

// Rows with NoRetryOn429 take a 429 as the answer; the others try again.
TEST(ODClientCalls, AnAnswer429PerRow) {
  for (auto make : {SpecZesto, SpecKeeta, SpecBrendi}) {
    const Spec row = make();
    SCOPED_TRACE(row.Code);
    FakeODPeer peer(row);
    peer.AcceptCode("code-1");
    auto creds = CredsFor(peer, "42");
    creds.AuthorizationCode = "code-1";
    Client c(row, creds);
    // Takes the token request out of the count, so the difference below is made of polls alone.
    ASSERT_TRUE(c.ensureToken(Ctx()).has_value());
    peer.faults().Set("poll", Fault::Status(429, 1, "slow down"));
    const auto before = peer.http().RequestCount();
    auto r = c.PollAllEvents(Ctx());
    if (row.NoRetryOn429) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "polling: status 429 slow down");
      EXPECT_EQ(peer.http().RequestCount(), before + 1);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      // The fault answers once: the first poll gets the 429 and the second the normal reply, hence
      // two requests.
      EXPECT_EQ(peer.http().RequestCount(), before + 2);
    }
    EXPECT_TRUE(peer.Complaints().empty());
  }
}

TEST(ODClientCalls, OnboardingOncePerCredentials) {
  SignedRig rig;
  testsupport::LogCapture cap;
  ASSERT_TRUE(rig.client->EnsureOnboarded(Ctx()).has_value());
  ASSERT_TRUE(rig.client->EnsureOnboarded(Ctx()).has_value());
  EXPECT_EQ(rig.peer->OnboardingBodies().size(), 1u);
  auto line = cap.log.FindJson("msg", "loja registrada na plataforma");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["merchant_id"], "42");
  EXPECT_EQ((*line)["platform"], "KT");
  // Even identical credentials clear the onboarding mark, so the store is registered a second
  // time.
  rig.client->SetCreds(rig.creds);
  ASSERT_TRUE(rig.client->EnsureOnboarded(Ctx()).has_value());
  EXPECT_EQ(rig.peer->OnboardingBodies().size(), 2u);

  // A non-numeric id is refused before anything is sent. SetCreds has dropped the token, so the
  // unchanged count also rules out a token request.
  rig.creds.MerchantID = "abc";
  rig.client->SetCreds(rig.creds);
  const auto before = rig.peer->http().RequestCount();
  auto bad = rig.client->EnsureOnboarded(Ctx());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "onboarding: merchant_id deve ser o id numérico da loja na Keeta");
  EXPECT_EQ(rig.peer->http().RequestCount(), before);

  rig.creds.MerchantID = "42";
  rig.client->SetCreds(rig.creds);
  rig.peer->faults().Set("onboarding", Fault::Status(401, 1, "who?"));
  auto refused = rig.client->EnsureOnboarded(Ctx());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "onboarding: status 401 who?");
  // Here a 401 does drop the token, so the next attempt starts with a new grant.
  EXPECT_FALSE(rig.client->authHeader().has_value());
  // Not onboarded: the next cycle registers the store again.
  ASSERT_TRUE(rig.client->EnsureOnboarded(Ctx()).has_value());
  // The refused attempt is not among the recorded bodies: two came from the earlier registrations
  // and the third from this last call.
  EXPECT_EQ(rig.peer->OnboardingBodies().size(), 3u);

  // A row without the hook never onboards.
  FakeODPeer plain(SpecBrendi());
  Client bd(SpecBrendi(), CredsFor(plain));
  ASSERT_TRUE(bd.EnsureOnboarded(Ctx()).has_value());
  EXPECT_EQ(plain.http().RequestCount(), 0u);
}

}  // namespace
}  // namespace quintaro::opendelivery
