/*
 * Runs one fake platform per code and gives tests a single front for offering orders, changing
 * them, injecting faults and reading back what was received. Each code has a slot with its family,
 * its orders and its recorded calls, and the public methods find the slot first and then let the
 * family do the platform-specific part. Requests reaching a listener are recorded, and a poll also
 * refreshes the orders on show. The same operations are served over HTTP under /_control/ on each
 * family's first listener. A slot's two locks, for orders and for calls, are taken one after the
 * other, not nested.
 */
#include "support/fake_marketplaces.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "support/fake_marketplace_family.hpp"

namespace quintaro::testsupport {

using core::Fail;

namespace {

// seq is the record's position in the slot's list plus one, so numbering starts at 1 and 0 can
// mean "before the first call".
struct CallRecord {
  std::uint64_t seq = 0;
  std::string method;
  std::string path;
  std::string query;
  std::string route;
  std::string body;
};

Answer JsonAnswer(const nlohmann::json& j) { return Answer::Json(200, j.dump()); }
Answer BadRequest(std::string_view why) { return Answer::Json(400, nlohmann::json{{"error", why}}.dump()); }

}  // namespace

// One code: its family, the orders offered on it and the calls it received.
struct FakeMarketplaces::Slot {
  std::unique_ptr<MarketFamily> family;

  // Guards orders and next_id. It is held while the family applies a change, so the family sees a
  // list that nobody else is editing.
  mutable std::mutex orders_mu;
  std::vector<FamilyOrder> orders;
  std::uint64_t next_id = 0;

  mutable std::mutex calls_mu;
  std::vector<CallRecord> calls;

  // The caller must hold orders_mu. The pointer is good only until orders grows, because push_back
  // may move the elements.
  FamilyOrder* Order(std::string_view id) {
    for (auto& o : orders) {
      if (o.id == id) return &o;
    }
    return nullptr;
  }

  // The family's routes a name stands for; empty when it stands for none.
  std::vector<std::string> Resolve(std::string_view route) const {
    // The family's own route names are tried before the aliases, so an own route wins over an
    // alias of the same name. An alias may stand for several routes.
    const auto own = family->OwnRoutes();
    if (std::find(own.begin(), own.end(), route) != own.end()) return {std::string(route)};
    for (const auto& [alias, targets] : family->Aliases()) {
      if (alias == route) return targets;
    }
    return {};
  }
};

std::string FakeMarketplaces::AnotaAIStoreToken() { return FakeAAPeer::StoreToken(kAnotaAIPageID); }

std::string_view FakeMarketplaces::DeliveryMuchClaimsKey() { return FakeDMPeer::kClaimsKey; }

// Slots are built in this order, so Addresses() lists them in it too. A code added here without a
// branch in the constructor is handed to MakeODFamily.
const std::vector<std::string>& FakeMarketplaces::Codes() {
  static const std::vector<std::string> kCodes{"IF", "MCAI", "99", "TD", "BD", "CCM", "QD", "P10", "MC", "AD",
                                               "DI", "MP",   "KT", "CW", "ZS", "AF",  "AA", "DD",  "DM"};
  return kCodes;
}

FakeMarketplaces::FakeMarketplaces() : FakeMarketplaces(Options{}) {}

FakeMarketplaces::FakeMarketplaces(Options opts) : opts_(std::move(opts)) {
  const MarketFamily::Credentials creds{opts_.client_id, opts_.client_secret, opts_.expires_in, opts_.seed};
  for (const auto& code : Codes()) {
    auto slot = std::make_unique<Slot>();
    if (code == "IF") {
      slot->family = MakeIFoodFamily(creds);
    } else if (code == "AF") {
      slot->family = MakeAiqFomeFamily(creds);
    } else if (code == "AA") {
      slot->family = MakeAnotaAIFamily(creds);
    } else if (code == "DD") {
      slot->family = MakeDeliveryDiretoFamily(creds);
    } else if (code == "DM") {
      slot->family = MakeDeliveryMuchFamily(creds);
    } else {
      slot->family = MakeODFamily(code, creds);
    }
    // A factory that returns null ends construction here, so the other methods can use a slot's
    // family without checking it.
    if (!slot->family) throw std::runtime_error("fake marketplaces: no fake for " + code);
    // The handlers installed here keep a reference to the Slot. It lives on the heap, so moving
    // the unique_ptr into slots_ leaves that reference valid.
    InstallControl(*slot);
    slots_.push_back(std::move(slot));
  }
}

// The listeners' handlers refer to this object and its slots, so they are stopped before the
// members are destroyed.
FakeMarketplaces::~FakeMarketplaces() { Stop(); }

// The destructor calls this again after an explicit Stop(), so a listener's own Stop() has to
// accept a second call.
void FakeMarketplaces::Stop() {
  for (auto& s : slots_) {
    for (auto* l : s->family->Listeners()) l->Stop();
  }
}

// Returns null for an unknown code; callers turn that into an error or an empty result.
FakeMarketplaces::Slot* FakeMarketplaces::Find(std::string_view code) const {
  for (const auto& s : slots_) {
    if (s->family->Code() == code) return s.get();
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> FakeMarketplaces::Addresses() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : slots_) {
    for (auto& line : s->family->Addresses()) out.push_back(std::move(line));
  }
  return out;
}

std::string FakeMarketplaces::AddressesText() const {
  std::string out;
  for (const auto& [code, url] : Addresses()) out += code + " " + url + "\n";
  return out;
}

// Gives the first address only, even if the family lists several, and an empty string for an
// unknown code. A family must have at least one address, since front() needs an element.
std::string FakeMarketplaces::BaseURL(std::string_view code) const {
  Slot* s = Find(code);
  return s ? s->family->Addresses().front().second : "";
}

// The first listener is the one on which InstallControl puts the control routes, so the two must
// keep choosing the same one.
std::string FakeMarketplaces::ControlURL(std::string_view code) const {
  Slot* s = Find(code);
  return s ? s->family->Listeners().front()->URL() : "";
}

// ---- orders -----------------------------------------------------------------------------------

core::Result<OfferedOrder> FakeMarketplaces::Offer(std::string_view code, std::string_view id,
                                                   std::string_view document) {
  Slot* s = Find(code);
  if (!s) return Fail("unknown platform code {}", code);
  MarketFamily& f = *s->family;
  std::lock_guard lk(s->orders_mu);
  std::string oid(id);
  std::string doc(document);
  // An empty document means the family writes a fixture, for the given id or a fresh one. A
  // supplied document settles the id itself, and a given id only has to agree with it.
  if (doc.empty()) {
    // A requested id that is taken is an error, while a generated one is skipped: if FreshID(1)
    // gives an id already offered by name, the loop goes on to FreshID(2).
    if (!oid.empty() && s->Order(oid)) return Fail("order {} already offered", oid);
    while (oid.empty() || s->Order(oid)) oid = f.FreshID(++s->next_id);
    doc = f.FixtureDocument(oid);
  } else {
    const std::string own = f.IDOf(doc);
    if (own.empty()) return Fail("the document carries no order id");
    if (!oid.empty() && oid != own) return Fail("id {} differs from the document's {}", oid, own);
    oid = own;
  }
  // Needed for supplied documents, whose id has not been compared with the stored orders yet.
  if (s->Order(oid)) return Fail("order {} already offered", oid);
  // Parsing comes before storing, so a refused document leaves the orders untouched. The parsed
  // form also supplies the summary returned below.
  auto parsed = f.Parse(doc);
  if (!parsed) return core::WrapFail("the family's parser refuses the document", parsed.error());
  s->orders.push_back(FamilyOrder{.id = oid, .doc = doc, .state = "offered"});
  if (auto shown = f.Apply(FamilyChange::kOffered, s->orders.back(), s->orders); !shown) return std::unexpected(shown.error());
  // The total is rounded to two decimals: 59.8999 becomes 5989.99, rounds to 5990 and is reported
  // as 59.9.
  return OfferedOrder{.id = oid,
                      .display_id = parsed->Header.DisplayID,
                      .total = std::round(parsed->Header.Valor * 100) / 100,  // cents, as the ERP keeps it
                      .items = static_cast<int>(parsed->Lines.size()),
                      .payments = static_cast<int>(parsed->Payments.size())};
}

// Shared path of Cancel, Redeliver and Advance: edit the stored order, then let the family apply
// the change. The edit runs with orders_mu held, so it must not call a method that takes that lock
// again.
core::Result<void> FakeMarketplaces::ChangeOrder(std::string_view code, std::string_view id, FamilyChange change,
                                                 const std::function<void(FamilyOrder&)>& edit) {
  Slot* s = Find(code);
  if (!s) return Fail("unknown platform code {}", code);
  std::lock_guard lk(s->orders_mu);
  FamilyOrder* o = s->Order(id);
  if (!o) return Fail("order {} was never offered", id);
  // Cancellation is final: a second cancel, a redelivery or an advance stops here, before the edit
  // runs.
  if (o->state == "cancelled") return Fail("order {} is cancelled", id);
  // Copied before the edit so that a refused change can be undone: listings raised from 2 to 3
  // goes back to 2. Only this order is restored, not the others in the list passed to Apply.
  const FamilyOrder before = *o;
  edit(*o);
  auto shown = s->family->Apply(change, *o, s->orders);
  if (!shown) *o = before;
  return shown;
}

core::Result<void> FakeMarketplaces::Cancel(std::string_view code, std::string_view id) {
  return ChangeOrder(code, id, FamilyChange::kCancelled, [](FamilyOrder& o) { o.state = "cancelled"; });
}

// Leaves the state alone and raises the listing count, so repeated calls add up.
core::Result<void> FakeMarketplaces::Redeliver(std::string_view code, std::string_view id) {
  return ChangeOrder(code, id, FamilyChange::kRedelivered, [](FamilyOrder& o) { ++o.listings; });
}

// Any non-empty target gets past this method; whether it suits the platform is left to the
// family's Apply. The edit sets advanced and not state, so advancing to "cancelled" does not
// trigger the cancelled check in ChangeOrder.
core::Result<void> FakeMarketplaces::Advance(std::string_view code, std::string_view id, std::string_view to) {
  if (to.empty()) return Fail("no state to advance to");
  return ChangeOrder(code, id, FamilyChange::kAdvanced, [&](FamilyOrder& o) { o.advanced = std::string(to); });
}

// Stores the family's malformed document without calling Parse, which Offer uses to turn documents
// away.
core::Result<std::string> FakeMarketplaces::OfferMalformed(std::string_view code, std::string_view id) {
  Slot* s = Find(code);
  if (!s) return Fail("unknown platform code {}", code);
  std::lock_guard lk(s->orders_mu);
  std::string oid(id);
  // One loop covers both cases. A given id that is taken enters the body and fails at once; with
  // no id, the body draws fresh ones until one is free.
  while (oid.empty() || s->Order(oid)) {
    if (!id.empty()) return Fail("order {} already offered", id);
    oid = s->family->FreshID(++s->next_id);
  }
  s->orders.push_back(FamilyOrder{.id = oid, .doc = s->family->MalformedDocument(oid), .state = "malformed"});
  if (auto shown = s->family->Apply(FamilyChange::kOffered, s->orders.back(), s->orders); !shown) {
    return std::unexpected(shown.error());
  }
  return oid;
}

// ---- faults -----------------------------------------------------------------------------------

std::vector<std::string> FakeMarketplaces::Routes(std::string_view code) const {
  Slot* s = Find(code);
  if (!s) return {};
  // Own routes come first, then alias names. This is also the list shown when SetFault or
  // ClearFault is given an unknown name.
  auto out = s->family->OwnRoutes();
  for (const auto& [alias, targets] : s->family->Aliases()) out.push_back(alias);
  return out;
}

core::Result<void> FakeMarketplaces::SetFault(std::string_view code, std::string_view route, Fault fault) {
  Slot* s = Find(code);
  if (!s) return Fail("unknown platform code {}", code);
  const auto routes = s->Resolve(route);
  if (routes.empty()) return Fail("{} has no route {} (routes: {})", code, route, fmt::join(Routes(code), ", "));
  // An alias puts the fault on each of its target routes, so requests to any of them are affected.
  for (const auto& r : routes) s->family->Faults().Set(r, fault);
  return {};
}

core::Result<void> FakeMarketplaces::ClearFault(std::string_view code, std::string_view route) {
  Slot* s = Find(code);
  if (!s) return Fail("unknown platform code {}", code);
  const auto routes = s->Resolve(route);
  if (routes.empty()) return Fail("{} has no route {} (routes: {})", code, route, fmt::join(Routes(code), ", "));
  // Clearing through an alias also removes a fault that was set on one of its targets by that
  // target's own name.
  for (const auto& r : routes) s->family->Faults().Clear(r);
  return {};
}

// ---- what was received ------------------------------------------------------------------------

core::Result<nlohmann::json> FakeMarketplaces::Calls(std::string_view code, std::uint64_t since) const {
  Slot* s = Find(code);
  if (!s) return Fail("unknown platform code {}", code);
  nlohmann::json out = nlohmann::json::array();
  std::lock_guard lk(s->calls_mu);
  for (const auto& c : s->calls) {
    // since is the last number the caller has already seen: 3 returns calls from 4 on, and 0
    // returns them all.
    if (c.seq <= since) continue;
    out.push_back({{"seq", c.seq}, {"method", c.method}, {"path", c.path}, {"query", c.query}, {"route", c.route},
                   {"body", c.body}});
  }
  return out;
}

core::Result<nlohmann::json> FakeMarketplaces::Counts(std::string_view code) const {
  Slot* s = Find(code);
  if (!s) return Fail("unknown platform code {}", code);
  const MarketFamily& f = *s->family;
  std::size_t requests = 0, polls = 0, fetches = 0;
  {
    // The block releases the calls lock before the orders lock is taken further down. Polls and
    // fetches are judged separately, and requests that are neither still count in the total, so
    // the figures need not add up.
    std::lock_guard lk(s->calls_mu);
    requests = s->calls.size();
    for (const auto& c : s->calls) {
      polls += f.IsPoll(c.route) ? 1 : 0;
      fetches += f.IsFetch(c.route) ? 1 : 0;
    }
  }
  // The family's counters go in first, so the totals set below replace any of the same name. A
  // "pending" figure from the family is kept instead.
  nlohmann::json out = f.Counters();
  out["requests"] = requests;
  out["polls"] = polls;
  out["fetches"] = fetches;
  const auto actions = f.Actions();
  std::lock_guard lk(s->orders_mu);
  out["orders"] = s->orders.size();
  if (!out.contains("pending")) {
    // A listing family: the orders it still shows as new that no action has answered.
    std::size_t pending = 0;
    for (const auto& o : s->orders) {
      // Any recorded action answers an order, whatever its name, and several count once. Of three
      // orders, one cancelled and one confirmed, 1 is pending. Malformed orders count as pending
      // too until an action names them.
      const bool answered = std::any_of(actions.begin(), actions.end(), [&](const ActionSeen& a) { return a.first == o.id; });
      pending += o.state != "cancelled" && !answered ? 1 : 0;
    }
    out["pending"] = pending;
  }
  return out;
}

core::Result<nlohmann::json> FakeMarketplaces::Orders(std::string_view code) const {
  Slot* s = Find(code);
  if (!s) return Fail("unknown platform code {}", code);
  const auto actions = s->family->Actions();
  nlohmann::json out = nlohmann::json::array();
  std::lock_guard lk(s->orders_mu);
  for (const auto& o : s->orders) {
    // Stays an empty array for an order nobody has acted on. Actions for ids that were never
    // offered do not show up, since the loop runs over the orders.
    nlohmann::json acts = nlohmann::json::array();
    for (const auto& [id, action] : actions) {
      if (id == o.id) acts.push_back(action);
    }
    out.push_back({{"id", o.id}, {"state", o.state}, {"actions", acts}});
  }
  return out;
}

// ---- peers ------------------------------------------------------------------------------------

namespace {

// Turns a null peer into an exception that names the code, so a test asking for the wrong family
// stops with a clear message.
template <typename Peer>
Peer& Must(Peer* p, std::string_view code) {
  if (!p) throw std::logic_error(fmt::format("fake marketplaces: {} is not that family", code));
  return *p;
}

}  // namespace

// Find is used unchecked here and in the other fixed-code accessors because their codes are in
// Codes() and the constructor makes a slot for each. This relies on each family reporting that
// same code from Code().
FakeIFoodPeer& FakeMarketplaces::IFood() { return Must(Find("IF")->family->IFoodPeer(), "IF"); }
// The code comes from the caller here, so an unknown one is turned into a null peer and ends in
// the same exception as a code of another family.
FakeODPeer& FakeMarketplaces::OD(std::string_view code) {
  Slot* s = Find(code);
  return Must(s ? s->family->ODPeer() : nullptr, code);
}
FakeAiqFomePeer& FakeMarketplaces::AiqFome() { return Must(Find("AF")->family->AiqFomePeer(), "AF"); }
FakeAAPeer& FakeMarketplaces::AnotaAI() { return Must(Find("AA")->family->AAPeer(), "AA"); }
FakeDDPeer& FakeMarketplaces::DeliveryDireto() { return Must(Find("DD")->family->DDPeer(), "DD"); }
FakeDMPeer& FakeMarketplaces::DeliveryMuch() { return Must(Find("DM")->family->DMPeer(), "DM"); }

// ---- control routes ---------------------------------------------------------------------------

namespace {

// A missing parameter and an empty one both come back as "", so the control routes treat them
// alike.
std::string Param(const RecordedRequest& r, std::string_view key) {
  return FormValue(FormPairs(r.Query()), key).value_or("");
}

// Accepts whole numbers from 0 up and nothing else: "12" gives 12, while "", "-3", "+5", "12ms"
// and values too large for long long give no number.
std::optional<long long> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
  return v;
}

}  // namespace

void FakeMarketplaces::InstallControl(Slot& s) {
  const auto listeners = s.family->Listeners();
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    // The index is captured by value because it changes with the loop; it tells RouteOf which
    // listener took the request.
    listeners[i]->OnRequest([&s, i](const RecordedRequest& r) {
      // Control requests are left out, so a test's own steering does not change the calls and
      // counts it reads back.
      if (r.Path().starts_with("/_control/")) return;
      const std::string route = s.family->RouteOf(r, i);
      {
        std::lock_guard lk(s.calls_mu);
        // The size is read under the lock before the record is added, so the first call gets 0 + 1
        // = 1 and numbers do not repeat.
        s.calls.push_back(CallRecord{.seq = s.calls.size() + 1,
                                     .method = r.method,
                                     .path = r.Path(),
                                     .query = r.Query(),
                                     .route = route,
                                     .body = r.body});
      }
      // The calls lock is already released here. Only polls rework the orders; other routes leave
      // them as last shown.
      if (s.family->IsPoll(route)) {
        std::lock_guard lk(s.orders_mu);
        try {
          s.family->Refresh(s.orders);
        } catch (const std::exception&) {
          // A document the listing cannot rework stays as last shown; the poll is still answered.
        }
      }
    });
  }
  // Copied into the handler below, which outlives this function.
  const std::string code = s.family->Code();
  // Each branch matches an exact path and method. Errors from the called methods come back as 400
  // with their message.
  listeners.front()->OnPrefix("*", "/_control/", [this, code](const RecordedRequest& r) -> Answer {
    const std::string path = r.Path();
    const std::string id = Param(r, "id");
    auto fail = [](const core::Error& e) { return BadRequest(e.message()); };
    if (path == "/_control/orders" && r.method == "POST") {
      // The request body is the document, so a POST with an empty body offers a fixture order.
      auto o = Offer(code, id, r.body);
      if (!o) return fail(o.error());
      return JsonAnswer({{"id", o->id}, {"display_id", o->display_id}, {"total", o->total}, {"items", o->items},
                         {"payments", o->payments}});
    }
    if (path == "/_control/orders" && r.method == "GET") {
      auto j = Orders(code);
      return j ? JsonAnswer(*j) : fail(j.error());
    }
    if (path == "/_control/cancel" && r.method == "POST") {
      // Changes to an existing order need its id, unlike offering, where a missing id means a
      // generated one.
      if (id.empty()) return BadRequest("id required");
      auto done = Cancel(code, id);
      return done ? JsonAnswer({{"id", id}}) : fail(done.error());
    }
    if (path == "/_control/redeliver" && r.method == "POST") {
      if (id.empty()) return BadRequest("id required");
      auto done = Redeliver(code, id);
      return done ? JsonAnswer({{"id", id}}) : fail(done.error());
    }
    if (path == "/_control/advance" && r.method == "POST") {
      if (id.empty()) return BadRequest("id required");
      auto done = Advance(code, id, Param(r, "to"));
      return done ? JsonAnswer({{"id", id}}) : fail(done.error());
    }
    if (path == "/_control/malformed" && r.method == "POST") {
      auto done = OfferMalformed(code, id);
      return done ? JsonAnswer({{"id", *done}}) : fail(done.error());
    }
    if (path == "/_control/fault" && r.method == "POST") {
      const std::string route = Param(r, "route");
      const std::string mode = Param(r, "mode");
      // Parsed for every mode but checked only where it is needed, so drop and clear ignore a
      // missing or unreadable value.
      const auto value = Number(Param(r, "value"));
      const std::string count_text = Param(r, "count");
      const auto count = count_text.empty() ? std::optional<long long>(0) : Number(count_text);
      if (route.empty()) return BadRequest("route required");
      if (!count) return BadRequest("count must be a whole number");
      // A missing count and count=0 are both passed on as -1, while count=3 stays 3.
      const int times = *count == 0 ? -1 : static_cast<int>(*count);
      core::Result<void> done;
      if (mode == "clear") {
        done = ClearFault(code, route);
      } else if (mode == "status") {
        // Checked before the cast, so the int passed on is always between 100 and 599.
        if (!value || *value < 100 || *value > 599) return BadRequest("status needs value=100..599");
        done = SetFault(code, route, Fault::Status(static_cast<int>(*value), times, R"({"error":"injected"})"));
      } else if (mode == "drop") {
        done = SetFault(code, route, Fault::Drop(times));
      } else if (mode == "delay") {
        if (!value) return BadRequest("delay needs value=milliseconds");
        done = SetFault(code, route, Fault::Delay(std::chrono::milliseconds(*value), times));
      } else {
        return BadRequest("mode must be status, drop, delay or clear");
      }
      return done ? JsonAnswer({{"route", route}, {"mode", mode}}) : fail(done.error());
    }
    if (path == "/_control/calls" && r.method == "GET") {
      const std::string since_text = Param(r, "since");
      // No since means 0, which returns every call. Number refuses negatives, so the cast to
      // unsigned below cannot wrap.
      const auto since = since_text.empty() ? std::optional<long long>(0) : Number(since_text);
      if (!since) return BadRequest("since must be a whole number");
      auto j = Calls(code, static_cast<std::uint64_t>(*since));
      return j ? JsonAnswer(*j) : fail(j.error());
    }
    if (path == "/_control/counts" && r.method == "GET") {
      auto j = Counts(code);
      return j ? JsonAnswer(*j) : fail(j.error());
    }
    if (path == "/_control/routes" && r.method == "GET") return JsonAnswer(Routes(code));
    // Also reached by a known path with the wrong method: GET /_control/cancel gets a 404 naming
    // both.
    return Answer::Json(404, nlohmann::json{{"error", "no control route " + r.method + " " + path}}.dump());
  });
}

}  // namespace quintaro::testsupport
