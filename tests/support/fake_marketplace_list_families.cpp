// The families whose orders are found in a listing: aiqfome (unread and cancelled lists, documents
// fetched apart), Anota AI (the pending list with check codes, documents fetched apart), Delivery
// Direto and Delivery Much (the listing carries the documents themselves).
#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "platform/aiqfome/parser.hpp"
#include "platform/anotaai/parser.hpp"
#include "platform/deliverydireto/parser.hpp"
#include "platform/deliverymuch/parser.hpp"
#include "support/fake_marketplace_family.hpp"

namespace quintaro::testsupport {

namespace {

using core::Fail;
using Json = nlohmann::ordered_json;

// Stands in for platforms whose orders the client finds by polling a listing. Apply rebuilds the
// listing from the caller's orders after a change, and Refresh rebuilds it as a poll arrives, so
// that actions the client has sent meanwhile show. Each List derives an order's present state from
// its FamilyOrder fields and the actions the peer recorded, and keeps cancelled and finished
// orders in view for a limited number of polls. Two families also serve documents by id, which
// must agree with the listing; the other two put the documents in the listing itself.
bool AllDigits(std::string_view s) {
  // At most 18 digits, as any such number fits std::int64_t while one of 19 may not; an empty id
  // is no number either.
  return !s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric id stays a number in the documents, as the platforms send theirs.
Json IDValue(std::string_view id) {
  // Other ids stay strings, among them digits longer than 18. A number loses leading zeros, so
  // "007" becomes 7; NumericID begins with the family digit 1 or 2, so its ids read back
  // unchanged.
  if (!AllDigits(id)) return std::string(id);
  std::int64_t v = 0;
  std::from_chars(id.data(), id.data() + id.size(), v);
  return v;
}

// Fresh ids: each family numbers in a space of its own (`family` leads), so no two codes offer one id.
std::string NumericID(int family, std::uint64_t seed, std::uint64_t n) {
  // Family 1, seed 42 and n 7 give 142000007. The seed counts modulo 1000, so seeds 5 and 1005
  // share their ids. With n up to six digits the id has at most ten, which IDValue turns into a
  // number.
  return fmt::format("{}{}{:06}", family, seed % 1000, n);
}
std::string HexID(int family, std::uint64_t seed, std::uint64_t n) {
  // Two digits for the family, six for the seed's low 24 bits and sixteen for n: 0xaa with seed 1
  // and n 5 gives aa0000010000000000000005.
  return fmt::format("{:02x}{:06x}{:016x}", family, seed & 0xFFFFFF, n);
}

// A malformed order counts as open, so the listings go on showing it.
bool Open(const FamilyOrder& o) { return o.state != "cancelled"; }

// Whether a listing still shows an order in a final state; counts the poll when `polled`.
bool StillShown(FamilyOrder& o, bool polled) {
  // With kFinalPollsShown at 10, polls one to ten still show the order and the eleventh sets gone,
  // which is not cleared here. Ask once per order and rebuild: a second call with polled set would
  // use up another poll.
  if (polled && ++o.final_polls > kFinalPollsShown) o.gone = true;
  return !o.gone;
}

// How many times each order received this action.
std::map<std::string, int> ActionCounts(const std::vector<ActionSeen>& actions, std::string_view action) {
  std::map<std::string, int> out;
  for (const auto& [id, a] : actions) out[id] += a == action ? 1 : 0;
  return out;
}

// ---- aiqfome ----------------------------------------------------------------------------------

class AiqFomeFamily final : public MarketFamily {
 public:
  explicit AiqFomeFamily(const Credentials& c)
      : MarketFamily("AF"),
        seed_(c.seed),
        peer_(FakeAiqFomePeer::Options{.client_id = c.client_id, .client_secret = c.client_secret,
                                       .expires_in = c.expires_in}) {}

  std::vector<std::pair<std::string, std::string>> Addresses() const override { return {{"AF", peer_.URL()}}; }
  std::vector<FakeHttpPeer*> Listeners() override { return {&peer_.http()}; }
  FaultRules& Faults() override { return peer_.faults(); }
  FakeAiqFomePeer* AiqFomePeer() override { return &peer_; }

  std::vector<std::string> OwnRoutes() const override {
    return {"login", "refresh", "unread", "cancelled", "fetch", "action"};
  }
  std::string RouteOf(const RecordedRequest& r, std::size_t) const override {
    const std::string path = r.Path();
    if (path == "/auth/token") return "login";
    if (path == "/auth/token/refresh") return "refresh";
    if (path == "/orders") return "unread";
    // This and the mark-as- test must come before the /orders/ prefix, which would take both for
    // document fetches.
    if (path == "/orders/cancelled") return "cancelled";
    if (path.starts_with("/orders/mark-as-")) return "action";
    if (path.starts_with("/orders/")) return "fetch";
    return "";
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> Aliases() const override {
    return {{"token", {"login", "refresh"}}, {"poll", {"unread", "cancelled"}}, {"list", {"unread", "cancelled"}}};
  }
  // Only the unread list counts, although "poll" also covers the cancelled one: a client that
  // reads both in a round has polled once, and final orders use up one showing.
  bool IsPoll(std::string_view route) const override { return route == "unread"; }
  bool IsFetch(std::string_view route) const override { return route == "fetch"; }

  std::string FreshID(std::uint64_t n) const override { return NumericID(1, seed_, n); }
  std::string FixtureDocument(std::string_view id) override {
    return WithMembers(FixtureText("fuzz/aiqfome/order_delivery.json"),
                       {{{"data", "id"}, IDValue(id)}, {{"data", "created_at"}, NowRFC3339()}});
  }
  std::string MalformedDocument(std::string_view id) const override {
    return fmt::format(R"({{"data":{{"id":{},"created_at":)", IDValue(id).dump());
  }
  std::string IDOf(std::string_view doc) const override { return MemberText(doc, {"data", "id"}); }
  core::Result<domain::ParsedOrder> Parse(std::string_view doc) const override { return aiqfome::ParseOrder(doc); }

  core::Result<void> Apply(FamilyChange change, FamilyOrder& o, std::vector<FamilyOrder>& all) override {
    // Refused before anything is stored or listed. The other changes reach List through the
    // order's state and listings, which the caller sets beforehand.
    if (change == FamilyChange::kAdvanced) return Fail("aiqfome orders move on only by cancellation");
    if (change == FamilyChange::kOffered) peer_.documents().Put(o.id, o.doc);
    if (change == FamilyChange::kCancelled) {
      // The client can fetch a cancelled order's document, so that has to say cancelled as well as
      // the list. o.doc keeps the offered text. A malformed document does not parse and stays
      // stored as offered.
      auto doc = nlohmann::ordered_json::parse(o.doc, nullptr, false);
      if (doc.is_object() && doc.contains("data")) {
        doc["data"]["is_cancelled"] = true;
        peer_.documents().Put(o.id, doc.dump());
      }
    }
    List(all, false);
    return {};
  }
  void Refresh(std::vector<FamilyOrder>& all) override { List(all, true); }

  nlohmann::json Counters() const override {
    const auto actions = peer_.Actions();
    // There is no event to acknowledge, so an order marked "read" is what counts as acknowledged;
    // a repeated mark counts again.
    return {{"acked", std::count_if(actions.begin(), actions.end(), [](const auto& a) { return a.action == "read"; })},
            {"actions", actions.size()},
            {"grants", peer_.Grants("login") + peer_.Grants("refresh")},
            {"complaints", peer_.Complaints().size()}};
  }
  std::vector<ActionSeen> Actions() const override { return SeenActions(peer_.Actions()); }

 private:
  // The unread list holds the orders not yet marked read (a redelivery shows a read one again); the
  // cancelled list, the cancelled ones for a few polls.
  void List(std::vector<FamilyOrder>& all, bool polled) {
    // SeenActions has taken the quotes off string ids, so these keys match FamilyOrder::id.
    const auto reads = ActionCounts(Actions(), "read");
    std::vector<FakeAiqFomePeer::Entry> unread, cancelled;
    for (auto& each : all) {
      if (each.gone) continue;
      const std::string text = IDValue(each.id).dump();
      if (!Open(each)) {
        if (StillShown(each, polled)) cancelled.push_back({.order_id = text, .is_cancelled = true});
        continue;
      }
      const auto it = reads.find(each.id);
      // Each read uses up one arrival. With listings 1 and no read the order is shown once, after
      // one read not at all; a redelivery makes listings 2 and shows it once more. Extra reads
      // leave the loop empty.
      for (int i = it == reads.end() ? 0 : it->second; i < each.listings; ++i) unread.push_back({.order_id = text});
    }
    peer_.SetUnreadPages(Pages(std::move(unread)));
    peer_.SetCancelledPages(Pages(std::move(cancelled)));
  }

  // Twenty entries a page, as the platform pages them.
  static std::vector<std::vector<FakeAiqFomePeer::Entry>> Pages(std::vector<FakeAiqFomePeer::Entry> entries) {
    std::vector<std::vector<FakeAiqFomePeer::Entry>> pages;
    // 45 entries give pages of 20, 20 and 5; no entries give no page at all.
    for (std::size_t i = 0; i < entries.size(); i += 20) {
      pages.emplace_back(entries.begin() + static_cast<std::ptrdiff_t>(i),
                         entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), i + 20)));
    }
    return pages;
  }

  std::uint64_t seed_;
  mutable FakeAiqFomePeer peer_;
};

// ---- Anota AI ---------------------------------------------------------------------------------

constexpr int kAACheckNew = 0;
// Has to stay at 3 or above, the range List takes as finished, or cancelled orders would never
// leave the list.
constexpr int kAACheckCancelled = 4;

// The list shows only an id and a check code, and the fetched document repeats that code, so List
// works out the code once and writes it to both places. Cancelled orders stay in the same list,
// told apart by the code.
class AnotaAIFamily final : public MarketFamily {
 public:
  explicit AnotaAIFamily(const Credentials& c)
      : MarketFamily("AA"),
        seed_(c.seed),
        peer_(FakeAAPeer::Options{.client_id = c.client_id, .client_secret = c.client_secret, .page_id = "7",
                                  .expires_in = c.expires_in}) {}

  std::vector<std::pair<std::string, std::string>> Addresses() const override { return {{"AA", peer_.URL()}}; }
  std::vector<FakeHttpPeer*> Listeners() override { return {&peer_.gateway()}; }
  FaultRules& Faults() override { return peer_.faults(); }
  FakeAAPeer* AAPeer() override { return &peer_; }

  std::vector<std::string> OwnRoutes() const override { return {"token", "list", "get", "action"}; }
  std::string RouteOf(const RecordedRequest& r, std::size_t) const override {
    std::string path = r.Path();
    if (path == FakeAAPeer::kTokenTarget) return "token";
    if (!path.starts_with(FakeAAPeer::kAPIPrefix)) return "";
    path.erase(0, FakeAAPeer::kAPIPrefix.size());
    if (path == "/ping/list") return "list";
    if (path.starts_with("/ping/get/")) return "get";
    if (path.starts_with("/order/")) return "action";
    return "";
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> Aliases() const override {
    return {{"poll", {"list"}}, {"fetch", {"get"}}};
  }
  bool IsPoll(std::string_view route) const override { return route == "list"; }
  bool IsFetch(std::string_view route) const override { return route == "get"; }

  std::string FreshID(std::uint64_t n) const override { return HexID(0xaa, seed_, n); }
  std::string FixtureDocument(std::string_view id) override {
    return WithMembers(FixtureText("anotaai/delivery.json"), {{{"info", "_id"}, std::string(id)},
                                                               {{"info", "createdAt"}, NowRFC3339()},
                                                               {{"info", "check"}, kAACheckNew}});
  }
  std::string MalformedDocument(std::string_view id) const override {
    return fmt::format(R"({{"success":true,"info":{{"_id":"{}","check":0,"createdAt":)", id);
  }
  std::string IDOf(std::string_view doc) const override { return MemberText(doc, {"info", "_id"}); }
  core::Result<domain::ParsedOrder> Parse(std::string_view doc) const override { return anotaai::ParseOrder(doc); }

  core::Result<void> Apply(FamilyChange change, FamilyOrder& o, std::vector<FamilyOrder>& all) override {
    // List reads the state with std::atoi, which would turn a word into 0 and show the order as
    // new.
    if (change == FamilyChange::kAdvanced && !AllDigits(o.advanced)) return Fail("Anota AI states are check codes");
    if (change == FamilyChange::kOffered) peer_.documents().Put(o.id, o.doc);
    List(all, false);
    return {};
  }
  void Refresh(std::vector<FamilyOrder>& all) override { List(all, true); }

  nlohmann::json Counters() const override {
    return {{"acked", 0},
            {"actions", peer_.orderActions().Calls().size()},
            {"grants", peer_.Issued()},
            {"complaints", peer_.Complaints().size()}};
  }
  std::vector<ActionSeen> Actions() const override { return SeenActions(peer_.orderActions().Calls()); }

 private:
  // Each order's check code: the step its actions reached (accept 1, ready 2, finalize 3), the code it
  // was advanced to, 4 once cancelled; the pending list shows it (a finished one for a few polls) and
  // its document carries the same code.
  void List(std::vector<FamilyOrder>& all, bool polled) {
    std::map<std::string, int> step;
    for (const auto& [id, action] : Actions()) {
      const int reached = action == "accept" ? 1 : action == "ready" ? 2 : action == "finalize" ? 3 : 0;
      // The furthest step wins whatever the order of calls: an accept that comes after ready
      // leaves the code at 2, and an action with no step of its own counts as 0.
      step[id] = std::max(step[id], reached);
    }
    Json docs = Json::array();
    for (auto& each : all) {
      if (each.gone) continue;
      // An order without actions gets 0 from the map, the same value as kAACheckNew.
      int check = step[each.id];
      // Later lines win: the advanced code replaces the step from the client's actions, and a
      // cancellation replaces both. After a finalize and a cancellation the code is 4, not 3.
      if (!each.advanced.empty()) check = std::atoi(each.advanced.c_str());
      if (!Open(each)) check = kAACheckCancelled;
      auto doc = nlohmann::ordered_json::parse(each.doc, nullptr, false);
      // each.doc keeps the code it was offered with, so the test is against that one and an order
      // that has moved on is stored anew on each rebuild. A malformed document fails the test and
      // its stored text stays as it is.
      if (doc.is_object() && doc.contains("info") && doc["info"].value("check", kAACheckNew) != check) {
        doc["info"]["check"] = check;
        peer_.documents().Put(each.id, doc.dump());
      }
      const bool ended = check >= 3;
      if (ended && !StillShown(each, polled)) continue;
      // Repeats for redelivery apply while the order is live; a finished one is listed once.
      for (int i = 0; i < (ended ? 1 : each.listings); ++i) docs.push_back({{"_id", each.id}, {"check", check}});
    }
    const auto count = docs.size();
    peer_.SetList(Json{{"success", true}, {"info", {{"count", count}, {"limit", 100}, {"page", 1}, {"docs", docs}}}}.dump());
  }

  std::uint64_t seed_;
  mutable FakeAAPeer peer_;
};

// ---- Delivery Direto --------------------------------------------------------------------------

class DeliveryDiretoFamily final : public MarketFamily {
 public:
  explicit DeliveryDiretoFamily(const Credentials& c)
      : MarketFamily("DD"),
        seed_(c.seed),
        peer_(FakeDDPeer::Options{.client_id = c.client_id, .client_secret = c.client_secret,
                                  .expires_in = c.expires_in}) {}

  std::vector<std::pair<std::string, std::string>> Addresses() const override { return {{"DD", peer_.URL()}}; }
  std::vector<FakeHttpPeer*> Listeners() override { return {&peer_.http()}; }
  FaultRules& Faults() override { return peer_.faults(); }
  FakeDDPeer* DDPeer() override { return &peer_; }

  std::vector<std::string> OwnRoutes() const override { return {"token", "orders", "status"}; }
  std::string RouteOf(const RecordedRequest& r, std::size_t) const override {
    const std::string path = r.Path();
    if (path == "/admin-api/token") return "token";
    if (path == "/admin-api/v1/orders") return "orders";
    if (path.starts_with("/admin-api/v1/orders/")) return "status";
    return "";
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> Aliases() const override {
    return {{"poll", {"orders"}}, {"list", {"orders"}}, {"fetch", {"orders"}}, {"action", {"status"}}};
  }
  bool IsPoll(std::string_view route) const override { return route == "orders"; }
  // The documents come with the listing, so no call is a fetch of its own, though the common name
  // "fetch" still leads to "orders" by alias.
  bool IsFetch(std::string_view) const override { return false; }

  std::string FreshID(std::uint64_t n) const override { return NumericID(2, seed_, n); }
  std::string FixtureDocument(std::string_view id) override {
    // Status and cancellation are set outright so that the order starts live whatever the fixture
    // holds; List passes this text on unchanged until something happens to the order.
    return WithMembers(FixtureText("fuzz/deliverydireto/order_full.json"),
                       {{{"id"}, IDValue(id)}, {{"created"}, NowRFC3339()}, {{"status"}, "waiting"},
                        {{"isCanceled"}, false}});
  }
  // Read as an order by the listing (id, status), refused by the parser (no items).
  std::string MalformedDocument(std::string_view id) const override {
    // Has to be valid JSON, unlike the cut-off documents of the families that fetch by id: it
    // travels inside a listing with the other orders, and cancelling it runs it through
    // WithMembers, which throws on text that does not parse.
    return WithMembers(FixtureText("fuzz/deliverydireto/order_full.json"),
                       {{{"id"}, IDValue(id)}, {{"created"}, NowRFC3339()}, {{"status"}, "waiting"},
                        {{"isCanceled"}, false}, {{"items"}, "quebrado"}, {{"total"}, "quebrado"}});
  }
  std::string IDOf(std::string_view doc) const override { return MemberText(doc, {"id"}); }
  core::Result<domain::ParsedOrder> Parse(std::string_view doc) const override {
    return deliverydireto::ParseOrder(doc);
  }

  // Which change it was does not matter, as List reads state, advanced and listings afresh; the
  // caller must have updated them first. Any word is taken as an advanced status, so no change is
  // refused.
  core::Result<void> Apply(FamilyChange, FamilyOrder&, std::vector<FamilyOrder>& all) override {
    List(all, false);
    return {};
  }
  void Refresh(std::vector<FamilyOrder>& all) override { List(all, true); }

  nlohmann::json Counters() const override {
    int grants = 0;
    for (const auto& g : peer_.Grants()) grants += g.granted ? 1 : 0;
    return {{"acked", 0},
            {"actions", peer_.StatusUpdates().size()},
            {"grants", grants},
            {"complaints", peer_.Complaints().size()}};
  }
  std::vector<ActionSeen> Actions() const override { return SeenActions(peer_.StatusUpdates()); }

 private:
  // Each order with its status: the one it was advanced to, else the last one the client set, else
  // "waiting"; cancelled and done ones for a few polls.
  void List(std::vector<FamilyOrder>& all, bool polled) {
    std::map<std::string, std::string> set;
    // A later update overwrites an earlier one, so the map ends with the last status per order.
    for (const auto& [id, status] : Actions()) set[id] = status;
    std::vector<std::string> docs;
    for (auto& each : all) {
      if (each.gone) continue;
      if (!Open(each)) {
        // Both members change together, so the status word and the flag agree. A cancelled order
        // is listed once, whatever its listings or the status the client set.
        if (StillShown(each, polled)) docs.push_back(WithMembers(each.doc, {{{"status"}, "canceled"}, {{"isCanceled"}, true}}));
        continue;
      }
      // Empty means that neither the platform nor the client has moved the order, and the offered
      // text then goes out as it is.
      std::string status = each.advanced.empty() ? set[each.id] : each.advanced;
      if (status.empty()) {
        for (int i = 0; i < each.listings; ++i) docs.push_back(each.doc);
        continue;
      }
      if (status == "DONE" && !StillShown(each, polled)) continue;
      // A malformed order keeps its offered text, so an update from the client does not change the
      // status shown.
      const std::string doc = each.state == "malformed" ? each.doc : WithMembers(each.doc, {{{"status"}, status}});
      for (int i = 0; i < (status == "DONE" ? 1 : each.listings); ++i) docs.push_back(doc);
    }
    peer_.SetOrders(std::move(docs));
  }

  std::uint64_t seed_;
  mutable FakeDDPeer peer_;
};

// ---- Delivery Much ----------------------------------------------------------------------------

class DeliveryMuchFamily final : public MarketFamily {
 public:
  explicit DeliveryMuchFamily(const Credentials& c)
      : MarketFamily("DM"),
        seed_(c.seed),
        peer_(FakeDMPeer::Options{.client_id = c.client_id, .client_secret = c.client_secret,
                                  .expires_in = c.expires_in}) {}

  std::vector<std::pair<std::string, std::string>> Addresses() const override {
    return {{"DM", peer_.APIURL()}, {"DM.auth", peer_.AuthURL()}};
  }
  // The order matters: RouteOf gets the index into this list and takes 1 for the auth server.
  std::vector<FakeHttpPeer*> Listeners() override { return {&peer_.api(), &peer_.auth()}; }
  FaultRules& Faults() override { return peer_.faults(); }
  FakeDMPeer* DMPeer() override { return &peer_; }

  std::vector<std::string> OwnRoutes() const override { return {"token", "orders", "action", "company"}; }
  std::string RouteOf(const RecordedRequest& r, std::size_t listener) const override {
    const std::string path = r.Path();
    if (listener == 1) return path == "/oauth/token" ? "token" : "";
    if (path == "/orders") return "orders";
    if (path.starts_with("/orders/")) return "action";
    if (path.starts_with("/companies/")) return "company";
    return "";
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> Aliases() const override {
    return {{"poll", {"orders"}}, {"list", {"orders"}}, {"fetch", {"orders"}}};
  }
  bool IsPoll(std::string_view route) const override { return route == "orders"; }
  bool IsFetch(std::string_view) const override { return false; }

  std::string FreshID(std::uint64_t n) const override { return HexID(0xd0, seed_, n); }
  std::string FixtureDocument(std::string_view id) override {
    return WithMembers(FixtureText("fuzz/deliverymuch/order_delivery_money.json"),
                       {{{"id"}, std::string(id)}, {{"created_at"}, NowRFC3339()}, {{"status"}, "OPENED"},
                        {{"stage"}, "WAITING_COMPANY"}});
  }
  // Read as an order by the listing (id, status, stage), refused by the parser.
  std::string MalformedDocument(std::string_view id) const override {
    // Valid JSON with wrong types for products and payment: List parses each document and would
    // throw on a cut-off text, before the new listing is set for any order.
    return WithMembers(FixtureText("fuzz/deliverymuch/order_delivery_money.json"),
                       {{{"id"}, std::string(id)}, {{"created_at"}, NowRFC3339()}, {{"status"}, "OPENED"},
                        {{"stage"}, "WAITING_COMPANY"}, {{"products"}, "quebrado"}, {{"payment"}, "quebrado"}});
  }
  std::string IDOf(std::string_view doc) const override { return MemberText(doc, {"id"}); }
  core::Result<domain::ParsedOrder> Parse(std::string_view doc) const override { return deliverymuch::ParseOrder(doc); }

  core::Result<void> Apply(FamilyChange, FamilyOrder&, std::vector<FamilyOrder>& all) override {
    List(all, false);
    return {};
  }
  void Refresh(std::vector<FamilyOrder>& all) override { List(all, true); }

  nlohmann::json Counters() const override {
    const auto actions = peer_.orderActions().Calls();
    std::map<std::string, bool> online;
    // Keyed by the id in the call; the last call for it decides, so online followed by offline
    // adds nothing to companies_online.
    for (const auto& c : peer_.companyActions().Calls()) online[c.order_id] = c.action == "online";
    return {{"acked", std::count_if(actions.begin(), actions.end(), [](const auto& a) { return a.action == "receive"; })},
            {"actions", actions.size()},
            {"grants", peer_.GrantCount("password") + peer_.GrantCount("refresh_token")},
            {"complaints", peer_.Complaints().size()},
            {"companies_online", std::count_if(online.begin(), online.end(), [](const auto& kv) { return kv.second; })}};
  }
  std::vector<ActionSeen> Actions() const override { return SeenActions(peer_.orderActions().Calls()); }

 private:
  // Each order as the platform has it: stage CONFIRMED once accepted, READY once marked ready; the
  // state it was advanced to ("CLOSED" is a status, any other word a stage); status CANCELED once
  // cancelled. Cancelled and ended ones for a few polls.
  void List(std::vector<FamilyOrder>& all, bool polled) {
    std::map<std::string, std::string> stage;
    for (const auto& [id, action] : Actions()) {
      // An accept fills the stage only when there is none, so accept after ready leaves READY;
      // ready overwrites whatever is there.
      if (action == "accept" && stage[id].empty()) stage[id] = "CONFIRMED";
      if (action == "ready") stage[id] = "READY";
    }
    Json docs = Json::array();
    for (auto& each : all) {
      if (each.gone) continue;
      // A fresh copy of the offered document, so changes made below do not pile up from one
      // rebuild to the next.
      auto doc = Json::parse(each.doc);
      if (const std::string reached = stage[each.id]; !reached.empty()) doc["stage"] = reached;
      // CLOSED touches the status alone and the stage keeps what the client's actions reached;
      // another word replaces that stage.
      if (each.advanced == "CLOSED") {
        doc["status"] = "CLOSED";
      } else if (!each.advanced.empty()) {
        doc["stage"] = each.advanced;
      }
      // Set last, so a cancelled order reads CANCELED even if it was advanced to CLOSED before.
      if (!Open(each)) doc["status"] = "CANCELED";
      // A delivered order may still have status OPENED, so the stage has to be tested too; CLOSED
      // and CANCELED end it by status.
      const bool ended = doc["status"] != "OPENED" || doc["stage"] == "DELIVERED";
      if (ended && !StillShown(each, polled)) continue;
      for (int i = 0; i < (ended ? 1 : each.listings); ++i) docs.push_back(doc);
    }
    peer_.SetOrders(Json{{"docs", docs}}.dump());
  }

  std::uint64_t seed_;
  mutable FakeDMPeer peer_;
};

}  // namespace

std::unique_ptr<MarketFamily> MakeAiqFomeFamily(const MarketFamily::Credentials& c) {
  return std::make_unique<AiqFomeFamily>(c);
}
std::unique_ptr<MarketFamily> MakeAnotaAIFamily(const MarketFamily::Credentials& c) {
  return std::make_unique<AnotaAIFamily>(c);
}
std::unique_ptr<MarketFamily> MakeDeliveryDiretoFamily(const MarketFamily::Credentials& c) {
  return std::make_unique<DeliveryDiretoFamily>(c);
}
std::unique_ptr<MarketFamily> MakeDeliveryMuchFamily(const MarketFamily::Credentials& c) {
  return std::make_unique<DeliveryMuchFamily>(c);
}

}  // namespace quintaro::testsupport
