// The families whose orders arrive as events: iFood and the Open Delivery platforms (Amo Delivery's
// list discovery included, as its peer serves it). Also the document helpers every family uses.
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/encoding.hpp"
#include "core/time.hpp"
#include "platform/ifood/parser.hpp"
#include "platform/opendelivery/parser.hpp"
#include "platform/opendelivery/spec.hpp"
#include "support/fake_marketplace_family.hpp"
#include "support/ifood_orders.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace quintaro::testsupport {

// Stands in for platforms that announce orders as events, which the client polls before fetching
// the document by id. Apply turns a change into a call on the fake peer the family owns; RouteOf
// names the requests that come back, and Counters and Actions report what the peer recorded. A
// platform with list discovery shares the Open Delivery class, but its listing is rebuilt from the
// caller's orders on each change and before each poll. The helpers at the top build and read JSON
// documents for the listing families too.
std::string NowRFC3339() { return core::FormatRFC3339(core::RealClock().Now()); }

// The reference stays valid after the lock is released, because a std::map never moves its nodes
// and nothing here erases one. The file is read under the lock.
const std::string& FixtureText(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::string> cache;
  std::lock_guard lk(mu);
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, ReadFile(FixturePath(name))).first;
  return it->second;
}

std::string WithMembers(std::string_view doc,
                        const std::vector<std::pair<std::vector<std::string>, nlohmann::ordered_json>>& set) {
  // A document that does not parse throws here, so callers have to pass whole JSON.
  auto root = nlohmann::ordered_json::parse(doc);
  for (const auto& [path, value] : set) {
    nlohmann::ordered_json* at = &root;
    // A missing key is created on the way, so a path can add a member as well as replace one:
    // {"data", "id"} on an empty object gives {"data":{"id":...}}. A replaced member keeps its
    // place and a new one goes last.
    for (const auto& key : path) at = &(*at)[key];
    *at = value;
  }
  return root.dump();
}

std::string MemberText(std::string_view doc, const std::vector<std::string>& path) {
  // Unparsable text gives a discarded value instead of an exception; it is neither object, string
  // nor number, so the result is "".
  auto root = nlohmann::json::parse(doc, nullptr, false);
  const nlohmann::json* at = &root;
  for (const auto& key : path) {
    if (!at->is_object() || !at->contains(key)) return "";
    at = &(*at)[key];
  }
  if (at->is_string()) return at->get<std::string>();
  if (at->is_number()) return at->dump();
  return "";
}

std::vector<ActionSeen> SeenActions(const std::vector<FakeActions::Call>& calls) {
  std::vector<ActionSeen> out;
  for (const auto& c : calls) {
    std::string id = c.order_id;
    // The four characters "A1" become A1, which then matches FamilyOrder::id. The size test keeps
    // a lone quote from being taken as both ends.
    if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = id.substr(1, id.size() - 2);
    out.emplace_back(std::move(id), c.action);
  }
  return out;
}

namespace {

// ---- iFood ------------------------------------------------------------------------------------

constexpr std::string_view kIFoodOrders = "/order/v1.0/orders/";

// Each change goes straight to the peer, so the list of all orders is not needed and Refresh keeps
// its empty default. The mutex guards the generator alone.
class IFoodFamily final : public MarketFamily {
 public:
  explicit IFoodFamily(const Credentials& c)
      : MarketFamily("IF"),
        seed_(c.seed),
        gen_({.seed = c.seed}),
        peer_(FakeIFoodPeer::Options{.client_id = c.client_id, .client_secret = c.client_secret,
                                     .expires_in = c.expires_in}) {
    peer_.events().SetBatchSize(100);
  }

  std::vector<std::pair<std::string, std::string>> Addresses() const override { return {{"IF", peer_.URL()}}; }
  std::vector<FakeHttpPeer*> Listeners() override { return {&peer_.http()}; }
  FaultRules& Faults() override { return peer_.faults(); }
  FakeIFoodPeer* IFoodPeer() override { return &peer_; }

  std::vector<std::string> OwnRoutes() const override { return {"token", "usercode", "poll", "fetch", "ack", "action"}; }
  std::string RouteOf(const RecordedRequest& r, std::size_t) const override {
    const std::string path = r.Path();
    if (r.method == "POST" && path == "/authentication/v1.0/oauth/token") return "token";
    if (r.method == "POST" && path == "/authentication/v1.0/oauth/userCode") return "usercode";
    if (r.method == "GET" && path.starts_with("/order/v1.0/events") && path.ends_with("polling")) return "poll";
    if (r.method == "POST" && path == "/order/v1.0/events/acknowledgment") return "ack";
    if (path.starts_with(kIFoodOrders)) return r.method == "GET" ? "fetch" : "action";
    return "";
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> Aliases() const override {
    return {{"list", {"poll"}}};
  }
  bool IsPoll(std::string_view route) const override { return route == "poll"; }
  bool IsFetch(std::string_view route) const override { return route == "fetch"; }

  std::string FreshID(std::uint64_t n) const override {
    // Seed 1 and n 5 give 00000001-0000-4000-8000-000000000005. Only the low 32 bits of the seed
    // go in, which keeps the first group at eight digits.
    return fmt::format("{:08x}-0000-4000-8000-{:012x}", static_cast<std::uint32_t>(seed_), n);
  }
  std::string FixtureDocument(std::string_view id) override {
    std::lock_guard lk(mu_);
    // A scheduled order waits for its time: the stream keeps to orders for now.
    GeneratedIFoodOrder o = gen_.Next();
    // Draws again at most 64 times, so the loop ends whatever the generator yields; after that the
    // last order drawn is used even if it is scheduled.
    for (int i = 0; i < 64 && o.json.find("\"SCHEDULED\"") != std::string::npos; ++i) o = gen_.Next();
    return WithMembers(o.json, {{{"id"}, std::string(id)}, {{"createdAt"}, NowRFC3339()}});
  }
  std::string MalformedDocument(std::string_view id) const override {
    // The text stops after the colon, so it is no JSON and IDOf gives "" for it; the id has to be
    // taken from FamilyOrder.
    return fmt::format(R"({{"id":"{}","displayId":"0000","createdAt":)", id);
  }
  std::string IDOf(std::string_view doc) const override { return MemberText(doc, {"id"}); }
  core::Result<domain::ParsedOrder> Parse(std::string_view doc) const override { return ifood::ParseIFoodOrder(doc); }

  // Only an offer hands over the document; the other changes push an event that names the order by
  // its id. The advanced state goes out unchecked, so no change is refused here.
  core::Result<void> Apply(FamilyChange change, FamilyOrder& o, std::vector<FamilyOrder>&) override {
    switch (change) {
      case FamilyChange::kOffered: peer_.AddOrder(o.id, o.doc); break;
      case FamilyChange::kCancelled: peer_.PushEvent(o.id, "CANCELLED"); break;
      case FamilyChange::kRedelivered: peer_.PushEvent(o.id, "PLACED"); break;
      case FamilyChange::kAdvanced: peer_.PushEvent(o.id, o.advanced); break;
    }
    return {};
  }

  nlohmann::json Counters() const override {
    auto& p = peer_;
    return {{"acked", p.events().AckedCount()},
            {"actions", p.Actions().size()},
            {"grants", p.Grants("authorization_code") + p.Grants("refresh_token")},
            {"complaints", p.Complaints().size()},
            {"pending", p.events().Pending()}};
  }
  std::vector<ActionSeen> Actions() const override { return SeenActions(peer_.Actions()); }

 private:
  std::uint64_t seed_;
  std::mutex mu_;
  IFoodOrderGenerator gen_;
  mutable FakeIFoodPeer peer_;  // its counters are read from const members
};

// ---- Open Delivery -----------------------------------------------------------------------------

// The fixture each platform's orders are made from: its own where there is one for an ordinary order.
std::string ODFixture(std::string_view code) {
  // Codes outside the table share one fixture: "KT" gives opendelivery/keeta.json, an unlisted
  // code opendelivery/delivery_fees.json.
  static const std::map<std::string, std::string, std::less<>> kByCode{
      {"99", "food99"},        {"AD", "amodelivery"}, {"CCM", "keyed_fees"},     {"DI", "deliveryinbox"},
      {"KT", "keeta"},         {"MC", "mistercheff"}, {"MP", "meupedido_card"}, {"QD", "querodelivery"},
  };
  auto it = kByCode.find(code);
  return fmt::format("opendelivery/{}.json", it == kByCode.end() ? "delivery_fees" : it->second);
}

// One class serves every Open Delivery code; spec_.ListDiscovery decides whether changes travel as
// events or through a rebuilt listing, and the routes, aliases, Refresh and the "pending" counter
// follow the same flag.
class ODFamily final : public MarketFamily {
 public:
  ODFamily(const opendelivery::Spec& spec, const Credentials& c)
      : MarketFamily(spec.Code),
        spec_(spec),
        seed_(c.seed),
        peer_(spec, FakeODPeer::Options{.client_id = c.client_id, .client_secret = c.client_secret,
                                        .expires_in = c.expires_in}) {
    peer_.AcceptCode("code-1");
    // Keeta's fixture carries private data the client asks the platform to open.
    peer_.SetPlain("ENC_a9f3c1", "Cliente Keeta");
    peer_.SetPlain("ENC_77ab10", "+5511999990000");
    // What BaseURL adds to URL, empty when they are equal; RouteOf takes it off each request path.
    // BaseURL has to begin with URL for the cut to fall in the right place.
    base_path_ = peer_.BaseURL().substr(peer_.URL().size());
  }

  std::vector<std::pair<std::string, std::string>> Addresses() const override { return {{Code(), peer_.BaseURL()}}; }
  std::vector<FakeHttpPeer*> Listeners() override { return {&peer_.http()}; }
  FaultRules& Faults() override { return peer_.faults(); }
  FakeODPeer* ODPeer() override { return &peer_; }

  std::vector<std::string> OwnRoutes() const override {
    // A listing platform has no event feed to poll nor events to acknowledge.
    if (spec_.ListDiscovery) return {"token", "list", "fetch", "action", "onboarding", "decrypt"};
    return {"token", "poll", "fetch", "ack", "action", "onboarding", "list", "decrypt"};
  }
  std::string RouteOf(const RecordedRequest& r, std::size_t) const override {
    // A client may percent-encode the colon, so /events%3Apolling has to compare equal to
    // /events:polling. A path that cannot be decoded is compared as it came.
    std::string path = core::PathUnescape(r.Path()).value_or(r.Path());
    // The added slash keeps a base of /v1 from matching /v10/orders, and the erase leaves the path
    // with its leading slash.
    if (!base_path_.empty() && path.starts_with(base_path_ + "/")) path.erase(0, base_path_.size());
    if (r.method == "POST" && path == spec_.OAuthPath) return "token";
    if (!path.starts_with(spec_.ResourcePath)) return "";
    const std::string res = path.substr(spec_.ResourcePath.size());
    if (res == "/events:polling") return "poll";
    if (res == "/events/acknowledgment") return "ack";
    if (res == "/merchantOnboarding") return "onboarding";
    if (res == "/batchDecrypt") return "decrypt";
    if (res == "/orders") return "list";
    if (res.starts_with("/orders/")) return r.method == "GET" ? "fetch" : "action";
    return "";
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> Aliases() const override {
    if (spec_.ListDiscovery) return {{"poll", {"list"}}};
    return {};
  }
  // Calls to /orders count as polls even on a platform with an event feed.
  bool IsPoll(std::string_view route) const override { return route == "poll" || route == "list"; }
  bool IsFetch(std::string_view route) const override { return route == "fetch"; }

  std::string FreshID(std::uint64_t n) const override { return fmt::format("{}-{}-{}", Code(), seed_, n); }
  std::string FixtureDocument(std::string_view id) override {
    return WithMembers(FixtureText(ODFixture(Code())), {{{"id"}, std::string(id)}, {{"createdAt"}, NowRFC3339()}});
  }
  std::string MalformedDocument(std::string_view id) const override {
    return fmt::format(R"({{"id":"{}","type":"DELIVERY","createdAt":)", id);
  }
  std::string IDOf(std::string_view doc) const override { return MemberText(doc, {"id"}); }
  core::Result<domain::ParsedOrder> Parse(std::string_view doc) const override {
    return opendelivery::ParseOrder(Code(), doc);
  }

  core::Result<void> Apply(FamilyChange change, FamilyOrder& o, std::vector<FamilyOrder>& all) override {
    // Only the offer stores a document. Cancellation, redelivery and advance reach the listing
    // through state, listings and advanced, so the caller has to set those before the call.
    // Passing false keeps this rebuild from counting as a poll.
    if (spec_.ListDiscovery) {
      if (change == FamilyChange::kOffered) peer_.documents().Put(o.id, o.doc);
      List(all, false);
      return {};
    }
    switch (change) {
      case FamilyChange::kOffered: peer_.AddOrder(o.id, o.doc); break;
      case FamilyChange::kCancelled: peer_.PushEvent(o.id, "CANCELLED"); break;
      case FamilyChange::kRedelivered: peer_.PushEvent(o.id, "CREATED"); break;
      case FamilyChange::kAdvanced: peer_.PushEvent(o.id, o.advanced); break;
    }
    return {};
  }
  void Refresh(std::vector<FamilyOrder>& all) override {
    // Counts as a poll for the orders in a final state, so it should run once per poll request.
    if (spec_.ListDiscovery) List(all, true);
  }

  nlohmann::json Counters() const override {
    auto& p = peer_;
    int grants = 0;
    for (const auto& g : p.Grants()) grants += g.granted ? 1 : 0;
    nlohmann::json out{{"acked", p.events().AckedCount()},
                       {"actions", p.Actions().size()},
                       {"grants", grants},
                       {"complaints", p.Complaints().size()}};
    if (!spec_.ListDiscovery) out["pending"] = p.events().Pending();
    return out;
  }
  std::vector<ActionSeen> Actions() const override { return SeenActions(peer_.Actions()); }

 private:
  // The listing of a list-discovery platform: each order with its status (the one it was advanced to,
  // else CREATED), as often as it arrived; a cancelled or concluded one for a few polls more.
  void List(std::vector<FamilyOrder>& all, bool polled) {
    std::vector<std::pair<std::string, std::string>> list;
    for (auto& each : all) {
      if (each.gone) continue;
      // Cancelled wins over any state the platform advanced the order to. A malformed order is
      // listed like a live one.
      const std::string status = each.state == "cancelled" ? "CANCELLED" : each.advanced.empty() ? "CREATED" : each.advanced;
      if (status == "CANCELLED" || status == "CONCLUDED") {
        // With kFinalPollsShown at 10, polls one to ten still show the order; the eleventh makes
        // the count 11, sets gone and leaves it out of that same answer.
        if (polled && ++each.final_polls > kFinalPollsShown) {
          each.gone = true;
          continue;
        }
        // A final order is listed once, however often it was redelivered.
        list.emplace_back(each.id, status);
        continue;
      }
      // A live order with listings at 2 appears twice, which is how a redelivery looks in a
      // listing.
      for (int i = 0; i < each.listings; ++i) list.emplace_back(each.id, status);
    }
    peer_.SetListOrders(std::move(list));
  }

  opendelivery::Spec spec_;
  std::uint64_t seed_;
  std::string base_path_;
  mutable FakeODPeer peer_;  // its counters are read from const members
};

}  // namespace

std::unique_ptr<MarketFamily> MakeIFoodFamily(const MarketFamily::Credentials& c) {
  return std::make_unique<IFoodFamily>(c);
}

std::unique_ptr<MarketFamily> MakeODFamily(std::string_view code, const MarketFamily::Credentials& c) {
  auto spec = opendelivery::specByCode(code);
  // An unknown code gives nullptr, so callers must test the result.
  if (!spec) return nullptr;
  return std::make_unique<ODFamily>(*spec, c);
}

}  // namespace quintaro::testsupport
