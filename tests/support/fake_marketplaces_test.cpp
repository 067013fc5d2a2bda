/*
 * Drives the fake marketplaces over loopback HTTP through libcurl and reads their answers with the
 * connectors' own decoders, so a fake that drifts from what a connector understands fails here.
 * Cases() pairs a platform code with a Looker (one poll, decoded into Seen entries), a parser and,
 * where documents are fetched apart, their store. The main test sends control calls and looks in
 * turn; a second checks states after actions and advances, and two smaller ones check addresses
 * and refusals. A look is a real poll: it spends counted faults and ages ended orders, so the
 * number and order of looks matter.
 */
#include "support/fake_marketplaces.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <functional>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "platform/aiqfome/parser.hpp"
#include "platform/anotaai/parser.hpp"
#include "platform/deliverydireto/parser.hpp"
#include "platform/deliverymuch/parser.hpp"
#include "platform/ifood/events.hpp"
#include "platform/ifood/parser.hpp"
#include "platform/opendelivery/client.hpp"
#include "platform/opendelivery/events.hpp"
#include "platform/opendelivery/parser.hpp"
#include "platform/opendelivery/spec.hpp"

namespace quintaro::testsupport {
namespace {

using namespace std::chrono_literals;

// Any transport failure leaves status at 0, which is how the drop fault is recognised; body may
// still hold whatever arrived before the failure.
struct Reply {
  long status = 0;  // 0: no answer (the connection went away)
  std::string body;
};

// libcurl may deliver one body in several pieces, hence the append. Returning anything other than
// size * n makes libcurl abort the transfer as a write error, which Send would report as status 0.
std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Makes one blocking request on a handle of its own, so no connection is carried over from an
// earlier call, a dropped one included. Failures come back as status 0 rather than as an error.
Reply Send(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
           const std::string& body = "") {
  CURL* c = curl_easy_init();
  Reply r;
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  // CUSTOMREQUEST changes just the verb; POSTFIELDS is what makes libcurl send a body, here even
  // an empty one. The string is not copied, so body must live until the transfer ends, and its
  // length is taken up to the first NUL.
  if (method != "GET") curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  // Bounds a hung call at five seconds, well above the 300 ms that the delay fault adds.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 5000L);
  // Keeps libcurl from using signals for its timeouts, which matters in a process where the fakes
  // answer on other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  // The header list has to outlive the transfer, because the handle keeps a pointer to it.
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

// For control calls expected to succeed: a status other than 200 fails the test but does not stop
// it. Parsing runs without exceptions, so a body that is not JSON becomes a discarded value for
// the caller.
nlohmann::json Control(FakeMarketplaces& f, std::string_view code, const std::string& method, const std::string& route,
                       const std::string& body = "") {
  const Reply r = Send(method, f.ControlURL(code) + route, {}, body);
  EXPECT_EQ(r.status, 200) << method << " " << route << ": " << r.body;
  return nlohmann::json::parse(r.body, nullptr, false);
}

// Keeta signs every call: the signature its fake checks, over the origin and the path.
std::string KeetaSignature(const std::string& origin, const std::string& path, const std::string& secret) {
  // Origin and path are joined with nothing between them, and a query would not be covered. The
  // caller must sign exactly the path it then requests.
  const std::string text = origin + path;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &len);
  // The MAC is raw bytes that may include zeros, so its length (32 for SHA-256) is passed along
  // instead of relying on a terminator.
  return core::Base64Encode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

// An order as the family's own decoder reads the platform's answer.
struct Seen {
  std::string id;
  // Set from the family's own sign: a full code, a "CANCEL" within a status or event type, a check
  // code, or a flag from the decoder.
  bool cancelled = false;
  std::string doc = {};    // where the listing carries the document
  std::string state = {};  // the event code, check code, status (and stage) shown
};

// Holds one Seen per event or listing entry, without merging, so an order offered twice shows up
// twice. When the decoder refuses the body, seen stays empty and error is set, but the reply is
// still there to check.
struct Look {
  Reply reply;
  std::vector<Seen> seen;
  std::string error;  // the decoder's
};

// One platform's view of its orders: the call its connector makes to find them (the cancelled list
// where the family keeps one apart), read with the connector's decoder.
using Looker = std::function<Look(FakeMarketplaces&, bool cancelled_list)>;

// Callers name T explicitly: a generic lambda cannot be deduced against the std::function
// parameter, but converts to it once T is fixed.
template <typename T>
Look Decoded(Reply reply, core::Result<T> decoded, const std::function<void(const T&, std::vector<Seen>&)>& read) {
  // The reply is stored before decoding is judged, so a test can still read status 503 when the
  // error body does not decode.
  Look l{.reply = std::move(reply)};
  if (!decoded) {
    l.error = decoded.error().message();
    return l;
  }
  read(*decoded, l.seen);
  return l;
}

// The cancelled-list flag is ignored because cancellations arrive in the same event feed. Nothing
// here acknowledges events, so a later look sees the earlier ones again; the count of two after a
// redelivery depends on that.
Looker IFoodLook() {
  return [](FakeMarketplaces& f, bool) {
    // The token is taken from the peer in process, so a look makes a single HTTP call, the poll
    // itself.
    const std::string token = f.IFood().IssueTokens().first;
    Reply r = Send("GET", f.ControlURL("IF") + "/order/v1.0/events%3Apolling?groups=ORDER_STATUS",
                   {"Authorization: Bearer " + token});
    Look l{.reply = r};
    for (const auto& e : ifood::DecodePollEvents(r.body)) {
      l.seen.push_back({e.OrderID, e.FullCode == "CANCELLED", "", e.FullCode});
    }
    return l;
  };
}

// Serves all fourteen Open Delivery codes. The spec's ListDiscovery flag chooses both the URL and
// the decoder, so the two must stay in step. The code must be one that specByCode knows, as its
// result is dereferenced directly.
Looker ODLook(const std::string& code) {
  return [code](FakeMarketplaces& f, bool) {
    const auto spec = *opendelivery::specByCode(code);
    const std::string token = f.OD(code).IssueTokens().first;
    const std::string base = f.BaseURL(code);
    const std::string origin = f.ControlURL(code);
    const std::string path = base.substr(origin.size()) + spec.ResourcePath + (spec.ListDiscovery ? "/orders" : "/events:polling");
    std::vector<std::string> headers{"Authorization: Bearer " + token};
    // The key has to equal Options::client_secret, which is "secret" in a default-constructed
    // FakeMarketplaces.
    if (spec.SignRequests) headers.push_back("X-App-Signature: " + KeetaSignature(origin, path, "secret"));
    Reply r = Send("GET", origin + path, headers);
    if (spec.ListDiscovery) {
      return Decoded<opendelivery::listPage>(r, opendelivery::decodeListPage(r.body), [](const auto& p, auto& out) {
        // Matching on "CANCEL" accepts the spellings CANCELED and CANCELLED alike.
        for (const auto& d : p.Docs) out.push_back({d.ID, d.Status.find("CANCEL") != std::string::npos, "", d.Status});
      });
    }
    // A 204 has no body, so it counts as a successful look with nothing seen instead of going
    // through the decoder.
    if (r.status == 204) return Look{.reply = r};
    return Decoded<std::vector<opendelivery::Event>>(r, opendelivery::DecodePollEvents(r.body), [](const auto& evs, auto& out) {
      for (const auto& e : evs) out.push_back({e.OrderID, e.EventType.find("CANCEL") != std::string::npos, "", e.EventType});
    });
  };
}

// The one looker that heeds cancelled_list, since this family lists cancelled orders apart. It
// leaves Seen::state empty, so StateOf tells just present ("") from "<absent>".
Looker AiqFomeLook() {
  return [](FakeMarketplaces& f, bool cancelled_list) {
    const std::string token = f.AiqFome().IssueTokens().first;
    Reply r = Send("GET", f.ControlURL("AF") + (cancelled_list ? "/orders/cancelled" : "/orders"),
                   {"Authorization: Bearer " + token});
    return Decoded<aiqfome::afListPage>(r, aiqfome::DecodeUnreadList(r.body), [](const auto& p, auto& out) {
      for (const auto& e : p.Entries) out.push_back({e.OrderID, e.IsCancelled});
    });
  };
}

Looker AnotaAILook() {
  return [](FakeMarketplaces& f, bool) {
    // Registers a fixed token with the peer in process; the page id header must match
    // kAnotaAIPageID.
    const std::string token = f.AnotaAI().Honour("t-test");
    Reply r = Send("GET", f.ControlURL("AA") + "/api-old/partnerauth/v2/ping/list?excludeIfood=0",
                   {"Authorization: Bearer " + token, "x-page-id: 7"});
    return Decoded<std::vector<anotaai::aaListEntry>>(r, anotaai::DecodeList(r.body), [](const auto& es, auto& out) {
      for (const auto& e : es) out.push_back({e.ID, e.Check.text() == "4", "", e.Check.text()});
    });
  };
}

Looker DeliveryDiretoLook() {
  return [](FakeMarketplaces& f, bool) {
    const std::string token = f.DeliveryDireto().IssueTokens().first;
    // One page of 50 is enough, as no test here has more than two orders on this code.
    Reply r = Send("GET", f.ControlURL("DD") + "/admin-api/v1/orders?limit=50&offset=0", {"Authorization: Bearer " + token});
    return Decoded<deliverydireto::OrdersPage>(r, deliverydireto::DecodeOrdersPage(r.body), [](const auto& p, auto& out) {
      for (const auto& doc : p.Orders) {
        auto probe = deliverydireto::OrderProbe(doc);
        // Entries that the probe cannot read are skipped. The malformed order must therefore still
        // pass the probe, since the main test expects to see it listed and then refused by the
        // full parser.
        if (probe) out.push_back({probe->ID, probe->IsCanceled, doc, probe->Status});
      }
    });
  };
}

Looker DeliveryMuchLook() {
  return [](FakeMarketplaces& f, bool) {
    // The token has to carry company "c1", the one in kDeliveryMuchCompany.
    const std::string token = f.DeliveryMuch().Mint({"c1"});
    Reply r = Send("GET", f.BaseURL("DM") + "/orders", {"Authorization: Bearer " + token});
    return Decoded<std::vector<std::string>>(r, deliverymuch::DecodeOrders(r.body), [](const auto& docs, auto& out) {
      for (const auto& doc : docs) {
        auto probe = deliverymuch::OrderProbe(doc);
        // Status and stage are joined, as in "OPENED/CONFIRMED", because accepting an order moves
        // the stage while closing it moves the status.
        if (probe) out.push_back({probe->ID, probe->Status == "CANCELED", doc, probe->Status + "/" + probe->Stage});
      }
    });
  };
}

// A null documents means the listing itself carries the document, and tests then take it from
// Seen::doc.
struct Case {
  std::string code;
  Looker look;
  bool cancelled_apart = false;  // the family lists cancelled orders on a list of their own
  std::function<core::Result<domain::ParsedOrder>(std::string_view)> parse;
  std::function<FakeDocuments*(FakeMarketplaces&)> documents;  // where orders are fetched apart
};

// Rows follow the order of Codes(), but are written by hand: a code added there is exercised by
// the main test once it has a row here.
std::vector<Case> Cases() {
  std::vector<Case> out;
  out.push_back({"IF", IFoodLook(), false, ifood::ParseIFoodOrder, [](auto& f) { return &f.IFood().documents(); }});
  for (const std::string code : {"MCAI", "99", "TD", "BD", "CCM", "QD", "P10", "MC", "AD", "DI", "MP", "KT", "CW", "ZS"}) {
    // The code is captured by value because the lambdas outlive the loop variable.
    out.push_back({code, ODLook(code), false, [code](std::string_view d) { return opendelivery::ParseOrder(code, d); },
                   [code](auto& f) { return &f.OD(code).documents(); }});
  }
  out.push_back({"AF", AiqFomeLook(), true, aiqfome::ParseOrder, [](auto& f) { return &f.AiqFome().documents(); }});
  out.push_back({"AA", AnotaAILook(), false, anotaai::ParseOrder, [](auto& f) { return &f.AnotaAI().documents(); }});
  out.push_back({"DD", DeliveryDiretoLook(), false, deliverydireto::ParseOrder, nullptr});
  out.push_back({"DM", DeliveryMuchLook(), false, deliverymuch::ParseOrder, nullptr});
  return out;
}

// Live and cancelled sightings are counted apart. With a feed of A, A, B, A(cancelled), Times for
// A gives 2 with false and 1 with true, so older events do not disturb the cancellation check.
int Times(const Look& l, const std::string& id, bool cancelled) {
  int n = 0;
  for (const auto& s : l.seen) n += s.id == id && s.cancelled == cancelled ? 1 : 0;
  return n;
}

// Failure text that separates the three causes: a bad HTTP status, a body the decoder refused, and
// an order that is simply not there.
std::string Describe(const Look& l) {
  std::string out = fmt::format("status {} error '{}' seen:", l.reply.status, l.error);
  for (const auto& s : l.seen) out += " " + s.id + (s.cancelled ? "(cancelled)" : "");
  return out;
}

TEST(FakeMarketplaces, WritesOneAddressPerCodeInOrder) {
  FakeMarketplaces f;
  const auto lines = f.Addresses();
  std::vector<std::string> codes;
  std::set<std::string> ports;
  for (const auto& [code, url] : lines) {
    codes.push_back(code);
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    ports.insert(url.substr(0, url.find('/', 7)));
  }
  std::vector<std::string> want = FakeMarketplaces::Codes();
  want.push_back("DM.auth");  // right after its own code, the last
  EXPECT_EQ(codes, want);
  EXPECT_EQ(ports.size(), lines.size()) << "every address on a port of its own";
}

// Per code, through the control routes: an order offered is what the family's connector finds, with
// the header its parser reads; offered again it is found once more; cancelled, it is found as the
// family shows cancellations; an unreadable one is carried but refused by the parser; a fault of
// each mode on the poll route takes effect and then clears.
TEST(FakeMarketplaces, EveryCodeOffersCancelsAndFailsItsOwnWay) {
  // One instance serves all the codes, which is what lets ids be compared across them. An ASSERT
  // inside the loop ends the whole test, so the codes after it are not run.
  FakeMarketplaces f;
  std::set<std::string> ids;
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.code);
    auto offered = Control(f, c.code, "POST", "/_control/orders");
    const std::string id = offered.value("id", "");
    ASSERT_FALSE(id.empty()) << offered.dump();
    EXPECT_TRUE(ids.insert(id).second) << "no two codes offer one id: " << id;
    EXPECT_FALSE(offered.value("display_id", "").empty()) << offered.dump();
    EXPECT_GT(offered.value("total", 0.0), 0) << offered.dump();
    EXPECT_GE(offered.value("items", 0), 1) << offered.dump();
    EXPECT_GE(offered.value("payments", 0), 1) << offered.dump();

    Look l = c.look(f, false);
    ASSERT_EQ(Times(l, id, false), 1) << Describe(l);
    // Families with the document in the listing skip this step; for them the look above is the
    // check on a good order.
    if (c.documents) {
      auto doc = c.documents(f)->Fetch(id);
      ASSERT_TRUE(doc.has_value());
      auto parsed = c.parse(*doc);
      ASSERT_TRUE(parsed) << parsed.error().message();
      EXPECT_EQ(parsed->Header.DisplayID, offered["display_id"]);
      EXPECT_EQ(parsed->Lines.size(), offered["items"].get<std::size_t>());
    }

    Control(f, c.code, "POST", "/_control/redeliver?id=" + id);
    l = c.look(f, false);
    EXPECT_EQ(Times(l, id, false), 2) << "offered again: " << Describe(l);

    const std::string bad = Control(f, c.code, "POST", "/_control/malformed").value("id", "");
    l = c.look(f, false);
    ASSERT_EQ(Times(l, bad, false), 1) << "the malformed order is offered like any: " << Describe(l);
    std::string bad_doc;
    if (c.documents) {
      bad_doc = c.documents(f)->Fetch(bad).value_or("");
    } else {
      // Keeps the document of the last entry with this id; the ASSERT above has made sure there is
      // one.
      for (const auto& s : l.seen) bad_doc = s.id == bad ? s.doc : bad_doc;
    }
    EXPECT_FALSE(c.parse(bad_doc)) << bad_doc;

    Control(f, c.code, "POST", "/_control/cancel?id=" + id);
    // For AF this reads the separate cancelled list; the other families show the cancellation
    // where they show their orders.
    l = c.look(f, c.cancelled_apart);
    EXPECT_EQ(Times(l, id, true), 1) << "cancelled: " << Describe(l);

    auto orders = Control(f, c.code, "GET", "/_control/orders");
    // The good order and the malformed one make two: redelivering repeats an arrival and does not
    // add an order.
    ASSERT_EQ(orders.size(), 2u) << orders.dump();
    EXPECT_EQ(orders[0]["state"], "cancelled");
    EXPECT_EQ(orders[1]["state"], "malformed");

    // Faults on the route the connector polls.
    Control(f, c.code, "POST", "/_control/fault?route=poll&mode=status&value=503&count=1");
    // A look makes exactly one call on the polled route, so count=1 is used up here and the next
    // look must succeed.
    EXPECT_EQ(c.look(f, false).reply.status, 503);
    EXPECT_LT(c.look(f, false).reply.status, 300) << "one call only";

    Control(f, c.code, "POST", "/_control/fault?route=poll&mode=drop&count=1");
    EXPECT_EQ(c.look(f, false).reply.status, 0) << "connection dropped";
    EXPECT_LT(c.look(f, false).reply.status, 300);

    Control(f, c.code, "POST", "/_control/fault?route=poll&mode=delay&value=300&count=1");
    // The clock starts after the control call, so the time that call takes is not credited to the
    // delay.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_LT(c.look(f, false).reply.status, 300);
    // Ten milliseconds below the 300 asked for, as slack for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 290ms);

    Control(f, c.code, "POST", "/_control/fault?route=poll&mode=status&value=429");
    EXPECT_EQ(c.look(f, false).reply.status, 429);
    // With no count the fault must hold for repeated calls, so a second look is needed to tell it
    // from a one-shot fault.
    EXPECT_EQ(c.look(f, false).reply.status, 429) << "until cleared";
    Control(f, c.code, "POST", "/_control/fault?route=poll&mode=clear");
    EXPECT_LT(c.look(f, false).reply.status, 300);

    // The calls log names the route; the counts see the polls.
    auto calls = Control(f, c.code, "GET", "/_control/calls");
    ASSERT_FALSE(calls.empty());
    for (const auto& call : calls) EXPECT_FALSE(call.value("route", "").empty()) << call.dump();
    const auto last = calls.back()["seq"].get<std::uint64_t>();
    // since is exclusive: if the last seq is 12, since=12 asks for 13 onwards. No platform call
    // may be made between the two reads.
    EXPECT_TRUE(Control(f, c.code, "GET", fmt::format("/_control/calls?since={}", last)).empty());
    auto counts = Control(f, c.code, "GET", "/_control/counts");
    EXPECT_EQ(counts["orders"], 2);
    // Twelve looks have been made by now, four before the faults and eight during them; nine is a
    // floor, not the exact figure.
    EXPECT_GE(counts["polls"].get<int>(), 9) << counts.dump();
    // Shows that the fake accepted the tokens, signatures and headers the lookers sent, and that
    // injected 503 and 429 answers do not count as refusals.
    EXPECT_EQ(counts["complaints"], 0) << counts.dump();
  }
}

// The last matching entry wins. "<absent>" keeps an order that is not listed distinct from one
// listed with an empty state.
std::string StateOf(const Look& l, const std::string& id) {
  std::string out = "<absent>";
  for (const auto& s : l.seen) out = s.id == id ? s.state : out;
  return out;
}

// The listings show what the connector told the platform, and what the platform did by itself; an
// ended order leaves a listing after some polls.
TEST(FakeMarketplaces, ListingsFollowTheActionsReceivedAndTheStatesAdvanced) {
  FakeMarketplaces f;
  // Rows are filled by position, so the field order matters. A null act skips the action step, and
  // an empty advance_to means Advance must be refused.
  struct Row {
    std::string code;
    std::function<Reply(FakeMarketplaces&, const std::string& id)> act;  // the connector's action, if any
    std::string after_action;                                             // the state then shown
    std::string advance_to, after_advance;                                // empty: the family has none
    bool leaves = true;                                                   // an ended order leaves the listing
  };
  const std::vector<Row> rows{
      {"IF", nullptr, "", "CONCLUDED", "CONCLUDED", false},
      {"AD", nullptr, "", "CONCLUDED", "CONCLUDED"},
      {"AF",
       [](FakeMarketplaces& m, const std::string& id) {
         // The id goes into the JSON unquoted, so it must be a number. Marking the order read
         // takes it off the unread list, hence "<absent>".
         return Send("POST", m.ControlURL("AF") + "/orders/mark-as-read",
                     {"Authorization: Bearer " + m.AiqFome().IssueTokens().first, "Content-Type: application/json"},
                     "{\"order_id\":" + id + "}");
       },
       "<absent>", "", ""},
      {"AA",
       [](FakeMarketplaces& m, const std::string& id) {
         return Send("POST", m.ControlURL("AA") + "/api-old/partnerauth/v2/order/accept/" + id,
                     {"Authorization: Bearer " + m.AnotaAI().Honour("t-test"), "x-page-id: 7"});
       },
       "1", "3", "3"},
      {"DD",
       [](FakeMarketplaces& m, const std::string& id) {
         return Send("PUT", m.ControlURL("DD") + "/admin-api/v1/orders/" + id + "/status",
                     {"Authorization: Bearer " + m.DeliveryDireto().IssueTokens().first, "Content-Type: application/json"},
                     R"({"status":"APPROVED"})");
       },
       "APPROVED", "DONE", "DONE"},
      {"DM",
       [](FakeMarketplaces& m, const std::string& id) {
         // Accepting sets the stage and leaves the status at OPENED; the later advance to CLOSED
         // changes the status and leaves the stage at CONFIRMED.
         return Send("PATCH", m.BaseURL("DM") + "/orders/" + id + "/accept",
                     {"Authorization: Bearer " + m.DeliveryMuch().Mint({"c1"})});
       },
       "OPENED/CONFIRMED", "CLOSED", "CLOSED/CONFIRMED"},
  };
  const auto cases = Cases();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    // The result is dereferenced unchecked, so a row's code must also appear in Cases().
    const auto& c = *std::find_if(cases.begin(), cases.end(), [&](const Case& k) { return k.code == row.code; });
    auto o = f.Offer(row.code);
    ASSERT_TRUE(o) << o.error().message();
    if (row.act) {
      const Reply r = row.act(f, o->id);
      ASSERT_LT(r.status, 300) << r.body;
      EXPECT_EQ(StateOf(c.look(f, false), o->id), row.after_action);
    }
    if (row.advance_to.empty()) {
      EXPECT_FALSE(f.Advance(row.code, o->id, "ANY"));
      continue;
    }
    ASSERT_TRUE(f.Advance(row.code, o->id, row.advance_to));
    Look l = c.look(f, false);
    // Any matching entry will do, as an event feed still holds the order's earlier events beside
    // the new one.
    bool shown = false;
    for (const auto& s : l.seen) shown = shown || (s.id == o->id && s.state == row.after_advance);
    EXPECT_TRUE(shown) << Describe(l);
    // IF is an event feed, where unacknowledged events stay, so there is no departure to wait for.
    if (!row.leaves) continue;
    // An ended order stays listed for ten polls. The look above was the first, so the tenth pass
    // of this loop is the eleventh poll and must no longer show it.
    for (int i = 0; i < 10; ++i) l = c.look(f, false);
    EXPECT_EQ(StateOf(l, o->id), "<absent>") << "ended orders leave the listing: " << Describe(l);
  }
}

TEST(FakeMarketplaces, ControlRoutesRefuseBadInput) {
  FakeMarketplaces f;
  const std::string url = f.ControlURL("DD");
  struct Bad {
    std::string method, route, body;
  };
  // Rows in turn: an unknown route, an unknown mode, status mode without its value, an id never
  // offered, a document without an id, and one whose items the parser cannot read.
  for (const auto& b : std::vector<Bad>{{"POST", "/_control/fault?route=nope&mode=drop", ""},
                                        {"POST", "/_control/fault?route=poll&mode=wobble", ""},
                                        {"POST", "/_control/fault?route=poll&mode=status", ""},
                                        {"POST", "/_control/cancel?id=never-offered", ""},
                                        {"POST", "/_control/orders", "{\"no\":\"id\"}"},
                                        {"POST", "/_control/orders", "{\"id\":5,\"items\":\"x\"}"}}) {
    // Uses Send directly because Control would fail the test on a status other than 200.
    const Reply r = Send(b.method, url + b.route, {}, b.body);
    EXPECT_EQ(r.status, 400) << b.route << " " << r.body;
    EXPECT_TRUE(nlohmann::json::parse(r.body, nullptr, false).contains("error")) << r.body;
  }
  // An id offered once is not offered again.
  ASSERT_TRUE(f.Offer("DD", "77"));
  EXPECT_FALSE(f.Offer("DD", "77"));
}

}  // namespace
}  // namespace quintaro::testsupport
