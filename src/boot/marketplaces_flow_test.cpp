// One order on every marketplace through the whole backend, started once in-process against a
// fake of each platform and the test MariaDB. Per platform: arrival (the row at "P", announced
// where the family announces), the operator's acceptance over the local API, the ERP's import
// and sale steps played in SQL up to the archive, with exactly the platform calls each step must
// cause; a redelivery or a new listing of the accepted order that doubles nothing; a second order
// taken by automatic acceptance; a third cancelled by the platform, ending at "R". The platforms
// run side by side, so those polled every 30 s do not set the pace.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "adapters/httpapi/http_test_util.hpp"
#include "boot/flow_test_util.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "platform/aiqfome/worker_test_util.hpp"
#include "platform/deliverydireto/order_docs_test_util.hpp"
#include "platform/deliverymuch/order_docs_test_util.hpp"
#include "platform/opendelivery/spec.hpp"
#include "support/fake_aiqfome_peer.hpp"
#include "support/fake_dd_peer.hpp"
#include "support/fake_dm_peer.hpp"
#include "support/fake_ifood_peer.hpp"
#include "support/fake_od_peer.hpp"
#include "support/ifood_orders.hpp"
#include "support/test_db.hpp"

namespace quintaro::boot {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using testsupport::Fault;

// ---- the rows ---------------------------------------------------------------------------------

// The header the importer must write for a row's order.
struct Header {
  std::string display_id;  // CODPEDIDOCURTO; "{id}" stands for the order's id
  std::string total;       // VALOR
  int lines = 0;
  int payments = 0;
};

struct Row {
  std::string code;
  std::string fixture;  // Open Delivery: tests/fixtures/opendelivery/<fixture>.json
  Header header;
  Strings arrival;   // calls an order's arrival causes with automatic acceptance off
  Strings accepted;  // calls an arrival causes with automatic acceptance on
  Strings steps;     // calls from the ERP's import to the archive
  bool announces = true;  // the family sends "new_order"
  bool early = false;     // offered before the start: the platform is polled every 30 s
  bool indoor = false;    // eat-in: concluded by the confirmation, no sale steps after it
  bool send_preparing = false;
  std::string group;  // Open Delivery: the environment's prefix
};

const Strings kODSteps = {"confirm", "dispatch", "readyForPickup", "delivered"};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {.code = "IF", .header = {"{display}", "{total}", 0, 0}, .steps = {"confirm", "dispatch", "readyToPickup"}},
      {.code = "MCAI", .fixture = "mcai_indoor_place", .header = {"0033", "28.50", 1, 1},
       .steps = {"confirm", "preparing", "readyForPickup", "delivered"}, .indoor = true,
       .group = "QUINTARO_VOVAZUVIVIZ"},
      // The platform's couriers: ready goes before the dispatch.
      {.code = "99", .fixture = "food99", .header = {"7754", "60.00", 1, 2},
       .steps = {"confirm", "readyForPickup", "dispatch", "readyForPickup", "delivered"}, .group = "QUINTARO_99FOOD"},
      {.code = "TD", .fixture = "delivery_fees", .header = {"1042", "81.50", 4, 1},
       .steps = {"confirm", "preparing", "dispatch", "readyForPickup", "delivered"}, .send_preparing = true,
       .group = "QUINTARO_TAVELODELIVERY"},
      {.code = "BD", .fixture = "delivery_fees", .header = {"1042", "81.50", 4, 1}, .steps = kODSteps,
       .group = "QUINTARO_BRENDI"},
      {.code = "CCM", .fixture = "keyed_fees", .header = {"2001", "31.99", 1, 2}, .steps = kODSteps,
       .group = "QUINTARO_CCM"},
      {.code = "QD", .fixture = "querodelivery", .header = {"7070", "34.00", 3, 1}, .steps = kODSteps,
       .group = "QUINTARO_QUERODELIVERY"},
      {.code = "P10", .fixture = "delivery_fees", .header = {"1042", "81.50", 4, 1}, .steps = kODSteps,
       .group = "QUINTARO_PEDIDOS10"},
      {.code = "MC", .fixture = "mistercheff", .header = {"6060", "72.50", 3, 1},
       .steps = {"confirm", "dispatch", "readyForPickup", "finished"}, .group = "QUINTARO_MISTERCHEFF"},
      {.code = "AD", .fixture = "amodelivery", .header = {"12345", "25.00", 1, 1}, .steps = kODSteps,
       .group = "QUINTARO_AMODELIVERY"},
      {.code = "DI", .fixture = "deliveryinbox", .header = {"DI-88", "32.90", 1, 1}, .steps = kODSteps,
       .group = "QUINTARO_DELIVERYINBOX"},
      {.code = "MP", .fixture = "meupedido_card", .header = {"9001", "30.00", 2, 2}, .steps = kODSteps,
       .group = "QUINTARO_MEUPEDIDO"},
      // The platform's couriers end the order: it is only told the order is ready.
      {.code = "KT", .fixture = "keeta", .header = {"KT-5512", "34.50", 2, 3},
       .steps = {"confirm", "readyForPickup", "readyForPickup"}, .early = true, .group = "QUINTARO_KEETA"},
      // A takeout the platform concludes itself.
      {.code = "CW", .fixture = "scheduled_takeout", .header = {"3310", "50.03", 2, 1},
       .steps = {"confirm", "readyForPickup", "readyForPickup"}, .group = "QUINTARO_CARDAPIOWEB"},
      {.code = "ZS", .fixture = "delivery_fees", .header = {"1042", "81.50", 4, 1}, .steps = kODSteps, .early = true,
       .group = "QUINTARO_ZESTO"},
      // Three actions: taking the order is marking it read; dispatch and ready both mark it ready.
      {.code = "AF", .header = {"{id}", "51.00", 4, 1}, .accepted = {"read"},
       .steps = {"read", "ready", "ready", "delivered"}},
      // No ready step; no announcement.
      {.code = "DD", .header = {"{id}", "25.00", 1, 1}, .accepted = {"APPROVED"},
       .steps = {"APPROVED", "IN_TRANSIT", "DONE"}, .announces = false, .early = true},
      // Received on arrival; dispatch and ready both send "ready"; no call for the conclusion.
      {.code = "DM", .header = {"4521", "25.50", 1, 1}, .arrival = {"receive"}, .accepted = {"receive"},
       .steps = {"accept", "ready", "ready"}, .early = true},
  };
  return rows;
}

Strings Join(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- what the rows share ----------------------------------------------------------------------

struct FlowVars {
  Strings keys;
  void Set(const std::string& k, const std::string& v) {
    ::setenv(k.c_str(), v.c_str(), 1);
    keys.push_back(k);
  }
  ~FlowVars() {
    for (const auto& k : keys) ::unsetenv(k.c_str());
  }
};

// The test database for threads: one statement at a time over its one connection.
class SharedDB {
 public:
  explicit SharedDB(testsupport::TestDatabase& db) : db_(db) {}
  bool Exec(const std::string& sql) {
    std::lock_guard lk(mu_);
    return db_.Exec(sql);
  }
  std::string Scalar(const std::string& sql) {
    std::lock_guard lk(mu_);
    return db_.Scalar(sql).value_or("NULL");
  }
  // Waits (at most `timeout`) until `sql` answers `want`; the last answer otherwise.
  std::string Await(const std::string& sql, const std::string& want, std::chrono::seconds timeout) {
    std::string got;
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
      got = Scalar(sql);
      if (got == want) break;
      std::this_thread::sleep_for(200ms);
    }
    return got;
  }

 private:
  std::mutex mu_;
  testsupport::TestDatabase& db_;
};

// Every message of the interface's channel, read on a thread of its own.
class Announcements {
 public:
  explicit Announcements(std::unique_ptr<testsupport::WsTestClient> ws) : ws_(std::move(ws)) {
    reader_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto m = ws_->Read(200ms);
        if (!m) continue;
        auto j = core::Json::parse(*m, nullptr, false);
        if (j.is_discarded()) continue;
        std::lock_guard lk(mu_);
        seen_.push_back(std::move(j));
      }
    });
  }
  // "new_order" messages for this order.
  int NewOrders(const std::string& code, const std::string& id) {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& j : seen_) {
      n += j.value("type", "") == "new_order" && j.value("plataforma", "") == code && j.value("order_id", "") == id;
    }
    return n;
  }
  // Waits (at most `timeout`) for the first "new_order" of this order.
  bool AwaitNewOrder(const std::string& code, const std::string& id, std::chrono::seconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
      if (NewOrders(code, id) > 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  std::unique_ptr<testsupport::WsTestClient> ws_;
  std::mutex mu_;
  std::vector<core::Json> seen_;
  std::jthread reader_;  // last: stopped before the rest goes
};

// A gate the rows wait on, opened once.
class Gate {
 public:
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait(std::chrono::seconds timeout) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// ---- the platforms: a fake each, and how it offers, cancels and repeats an order --------------

class Market {
 public:
  virtual ~Market() = default;
  // Offers the row's n-th order; its id.
  virtual std::string Offer(int n) = 0;
  virtual void Cancel(const std::string& id) = 0;
  // The order's arrival offered again (an event again); listing platforms list it on every poll.
  virtual void Redeliver(const std::string&) {}
  // Polls (or list reads) served so far.
  virtual std::size_t Polls() = 0;
  // Nothing left undelivered (every event acknowledged).
  virtual bool Drained() { return true; }
  // The platform calls made for this order, in order.
  virtual Strings Calls(const std::string& id) = 0;
  virtual Strings Complaints() = 0;
  // What the row's expected header leaves to the order ({display}, {total}).
  virtual std::map<std::string, std::string> Facts(const std::string&) { return {}; }
};

std::size_t CountPaths(testsupport::FakeHttpPeer& http, std::string_view method, std::string_view suffix) {
  std::size_t n = 0;
  for (const auto& q : http.Requests()) n += q.method == method && q.Path().ends_with(suffix);
  return n;
}

class IFoodMarket : public Market {
 public:
  explicit IFoodMarket(FlowVars& vars) {
    vars.Set("QUINTARO_IFOOD_BASE_URL", peer_.URL());
    vars.Set("QUINTARO_IFOOD_CLIENT_ID", "cid");
    vars.Set("QUINTARO_IFOOD_CLIENT_SECRET", "secret");
    vars.Set("QUINTARO_IFOOD_MERCHANT_ID", "m-1");
    vars.Set("QUINTARO_IFOOD_POLL_SECONDS", "5");
  }
  static constexpr std::string_view kAccount =
      "INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, AUTORIZATIONCODE, ATIVO) "
      "VALUES ('IF', 'default', 'm-1', 'code-1', 'S')";
  std::string Offer(int) override {
    auto o = gen_.Next();
    auto doc = core::Json::parse(o.json);
    doc["createdAt"] = core::FormatRFC3339(core::RealClock().Now());
    {
      std::lock_guard lk(mu_);
      facts_[o.id] = {{"{display}", o.display_id},
                      {"{total}", fmt::format("{:.2f}", o.order_amount)},
                      {"{lines}", std::to_string(o.item_count)},
                      {"{payments}", std::to_string(o.payment_count)}};
    }
    peer_.AddOrder(o.id, doc.dump());
    return o.id;
  }
  void Cancel(const std::string& id) override { peer_.PushEvent(id, "CANCELLED"); }
  void Redeliver(const std::string& id) override { peer_.PushEvent(id, "PLACED"); }
  std::size_t Polls() override { return peer_.events().Polls(); }
  bool Drained() override { return peer_.events().Pending() == 0; }
  Strings Calls(const std::string& id) override {
    Strings out;
    for (const auto& a : peer_.Actions()) {
      if (a.order_id == id) out.push_back(a.action);
    }
    return out;
  }
  Strings Complaints() override { return peer_.Complaints(); }
  std::map<std::string, std::string> Facts(const std::string& id) override {
    std::lock_guard lk(mu_);
    return facts_[id];
  }

 private:
  testsupport::FakeIFoodPeer peer_;
  testsupport::IFoodOrderGenerator gen_{{.seed = 21}};
  std::mutex mu_;
  std::map<std::string, std::map<std::string, std::string>> facts_;
};

class ODMarket : public Market {
 public:
  ODMarket(const Row& row, FlowVars& vars, std::function<void()> nudge)
      : row_(row), peer_(*opendelivery::specByCode(row.code)), nudge_(std::move(nudge)) {
    peer_.AcceptCode("code-1");
    vars.Set(row.group + "_BASE_URL", peer_.BaseURL());
    vars.Set(row.group + "_CLIENT_ID", "cid");
    vars.Set(row.group + "_CLIENT_SECRET", "secret");
    vars.Set(row.group + "_MERCHANT_ID", "42");
    vars.Set(row.group + "_POLL_SECONDS", "5");
  }
  testsupport::FakeODPeer& peer() { return peer_; }
  bool listed() const { return row_.code == "AD"; }

  std::string Offer(int n) override {
    const std::string id = fmt::format("od-{}-{}", row_.code, n);
    const std::string doc = documentFor(id);
    if (listed()) {
      peer_.documents().Put(id, doc);
      list(id, "CREATED");
    } else {
      peer_.AddOrder(id, doc);
    }
    if (row_.code == "KT") decryptable(doc);
    nudge();
    return id;
  }
  void Cancel(const std::string& id) override {
    if (listed()) {
      list(id, "CANCELLED");
    } else {
      peer_.PushEvent(id, "CANCELLED");
    }
    nudge();
  }
  void Redeliver(const std::string& id) override {
    if (!listed()) peer_.PushEvent(id, "CREATED");
    nudge();
  }
  std::size_t Polls() override {
    return CountPaths(peer_.http(), "GET", listed() ? "/orders" : "/events:polling");
  }
  bool Drained() override { return listed() || peer_.events().Pending() == 0; }
  Strings Calls(const std::string& id) override {
    Strings out;
    for (const auto& a : peer_.Actions()) {
      if (a.order_id == id) out.push_back(a.action);
    }
    return out;
  }
  Strings Complaints() override { return peer_.Complaints(); }

 private:
  // The fixture as a fresh order (the age rule keeps it; a takeout is due now).
  std::string documentFor(const std::string& id) const {
    auto doc = core::Json::parse(
        testsupport::ReadFile(testsupport::FixturePath("opendelivery/" + row_.fixture + ".json")));
    doc["id"] = id;
    doc["createdAt"] = core::FormatRFC3339(core::RealClock().Now());
    doc["orderTiming"] = "INSTANT";
    if (row_.send_preparing) doc["sendPreparing"] = true;
    return doc.dump();
  }
  // Keeta's private data comes encrypted; the platform knows each text's plain form.
  void decryptable(const std::string& doc) {
    std::lock_guard lk(mu_);
    const std::regex enc("\"(ENC_[^\"]*)\"");
    for (std::sregex_iterator it(doc.begin(), doc.end(), enc), end; it != end; ++it) {
      const std::string c = (*it)[1];
      if (plain_.insert(c).second) peer_.SetPlain(c, "plain-" + std::to_string(plain_.size()));
    }
  }
  void list(const std::string& id, const std::string& status) {
    std::lock_guard lk(mu_);
    bool found = false;
    for (auto& [i, s] : list_) {
      if (i == id) s = status, found = true;
    }
    if (!found) list_.emplace_back(id, status);
    peer_.SetListOrders(list_);
  }
  void nudge() {
    if (nudge_) nudge_();
  }

  const Row& row_;
  testsupport::FakeODPeer peer_;
  std::function<void()> nudge_;
  std::mutex mu_;
  std::set<std::string> plain_;
  std::vector<std::pair<std::string, std::string>> list_;
};

class AiqFomeMarket : public Market {
 public:
  explicit AiqFomeMarket(FlowVars& vars) {
    vars.Set("QUINTARO_AIQFOME_BASE_URL", peer_.URL());
    vars.Set("QUINTARO_AIQFOME_CLIENT_ID", "cid");
    vars.Set("QUINTARO_AIQFOME_CLIENT_SECRET", "secret");
    vars.Set("QUINTARO_AIQFOME_POLL_SECONDS", "5");
  }
  static constexpr std::string_view kAccount =
      "INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, LOGIN, SENHA, ATIVO) "
      "VALUES ('AF', 'default', 'loja', 'senha', 'S')";
  std::string Offer(int n) override {
    const std::string id = fmt::format("af-{}", n);
    peer_.documents().Put(id, aiqfome::testutil::Doc(id));
    std::lock_guard lk(mu_);
    unread_.push_back({core::Json(id).dump()});
    peer_.SetUnreadPages({unread_});
    return id;
  }
  void Cancel(const std::string& id) override {
    std::lock_guard lk(mu_);
    for (auto& e : unread_) e.is_cancelled |= e.order_id == core::Json(id).dump();
    peer_.SetUnreadPages({unread_});
  }
  std::size_t Polls() override { return CountPaths(peer_.http(), "GET", "/orders"); }
  Strings Calls(const std::string& id) override {
    Strings out;
    for (const auto& a : peer_.Actions()) {
      if (a.order_id == core::Json(id).dump()) out.push_back(a.action);
    }
    return out;
  }
  Strings Complaints() override { return peer_.Complaints(); }

 private:
  testsupport::FakeAiqFomePeer peer_;
  std::mutex mu_;
  std::vector<testsupport::FakeAiqFomePeer::Entry> unread_;
};

class DeliveryDiretoMarket : public Market {
 public:
  explicit DeliveryDiretoMarket(FlowVars& vars) {
    vars.Set("QUINTARO_DELIVERYDIRETO_BASE_URL", peer_.URL());
    vars.Set("QUINTARO_DELIVERYDIRETO_CLIENT_ID", "cid");
    vars.Set("QUINTARO_DELIVERYDIRETO_CLIENT_SECRET", "secret");
  }
  static constexpr std::string_view kAccount =
      "INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, LOGIN, SENHA, ATIVO) "
      "VALUES ('DD', 'default', 'm-1', 'loja', 'senha', 'S')";
  std::string Offer(int n) override {
    const std::string id = std::to_string(8100 + n);
    set(id, false);
    return id;
  }
  void Cancel(const std::string& id) override { set(id, true); }
  std::size_t Polls() override { return CountPaths(peer_.http(), "GET", "/orders"); }
  Strings Calls(const std::string& id) override {
    Strings out;
    for (const auto& a : peer_.StatusUpdates()) {
      if (a.order_id == id) out.push_back(a.action);
    }
    return out;
  }
  Strings Complaints() override { return peer_.Complaints(); }

 private:
  void set(const std::string& id, bool cancelled) {
    std::lock_guard lk(mu_);
    docs_[id] = deliverydireto::testing::Doc(id, "WAITING", cancelled);
    Strings all;
    for (const auto& [_, d] : docs_) all.push_back(d);
    peer_.SetOrders(std::move(all));
  }
  testsupport::FakeDDPeer peer_;
  std::mutex mu_;
  std::map<std::string, std::string> docs_;
};

class DeliveryMuchMarket : public Market {
 public:
  explicit DeliveryMuchMarket(FlowVars& vars) {
    vars.Set("QUINTARO_DELIVERYMUCH_BASE_URL", peer_.APIURL());
    vars.Set("QUINTARO_DELIVERYMUCH_AUTH_URL", peer_.AuthURL());
    vars.Set("QUINTARO_DELIVERYMUCH_CLAIMS_KEY", std::string(testsupport::FakeDMPeer::kClaimsKey));
    vars.Set("QUINTARO_DELIVERYMUCH_CLIENT_ID", "cid");
    vars.Set("QUINTARO_DELIVERYMUCH_CLIENT_SECRET", "secret");
  }
  static constexpr std::string_view kAccount =
      "INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, LOGIN, SENHA, ATIVO) "
      "VALUES ('DM', 'default', 'loja', 'senha', 'S')";
  std::string Offer(int n) override {
    const std::string id = fmt::format("dm-{}", n);
    set(id, "OPENED");
    return id;
  }
  void Cancel(const std::string& id) override { set(id, "CANCELED"); }
  std::size_t Polls() override { return CountPaths(peer_.api(), "GET", "/orders"); }
  Strings Calls(const std::string& id) override {
    Strings out;
    for (const auto& a : peer_.orderActions().Calls()) {
      if (a.order_id == id) out.push_back(a.action);
    }
    return out;
  }
  Strings Complaints() override { return peer_.Complaints(); }
  testsupport::FakeDMPeer& peer() { return peer_; }

 private:
  void set(const std::string& id, const std::string& status) {
    std::lock_guard lk(mu_);
    docs_[id] = deliverymuch::testing::Doc(id, status, "WAITING_COMPANY",
                                           core::FormatRFC3339(core::RealClock().Now() - 1min));
    auto arr = core::Json::array();
    for (const auto& [_, d] : docs_) arr.push_back(core::Json::parse(d));
    peer_.SetOrders(core::Json{{"docs", arr}}.dump());
  }
  testsupport::FakeDMPeer peer_;
  std::mutex mu_;
  std::map<std::string, std::string> docs_;
};

// ---- one row's road ---------------------------------------------------------------------------

struct Flow {
  SharedDB& db;
  Announcements& ws;
  std::uint16_t port;
  Gate& switched_on;
  std::function<void()> arrived;  // the row's first and third orders are pending
};

std::string Where(const std::string& id) { return " WHERE CODPEDIDO = '" + id + "'"; }

std::string Expand(std::string text, const std::map<std::string, std::string>& facts) {
  for (const auto& [k, v] : facts) {
    if (text == k) return v;
  }
  return text;
}

// Offered with automatic acceptance off: the first order goes from arrival to the archive, the
// third waits at "P" for the platform's cancellation.
void ManualRoad(const Row& r, Market& m, Flow& f, int sale, const std::string& first, const std::string& third) {
  SCOPED_TRACE(r.code);
  const std::chrono::seconds arrival = r.early ? 60s : 40s;
  std::string got = f.db.Await("SELECT STATUS FROM ifoodmovimento" + Where(first), "P", arrival);
  const std::string third_status = f.db.Await("SELECT STATUS FROM ifoodmovimento" + Where(third), "P", arrival);
  f.arrived();
  ASSERT_EQ(got, "P") << "first order";
  EXPECT_EQ(third_status, "P") << "third order";
  if (r.announces && !r.early) {
    EXPECT_TRUE(f.ws.AwaitNewOrder(r.code, first, 10s)) << "no new_order";
  }
  const std::string cod = f.db.Scalar("SELECT COD FROM ifoodmovimento" + Where(first));
  auto facts = m.Facts(first);
  facts["{id}"] = first;
  const Header& h = r.header;
  EXPECT_EQ(f.db.Scalar("SELECT PLATAFORMA FROM ifoodmovimento WHERE COD = " + cod), r.code);
  const std::string header = f.db.Scalar("SELECT CONCAT_WS('|', CODPEDIDOCURTO, VALOR) FROM ifoodmovimento WHERE COD = " + cod);
  const std::string counts = f.db.Scalar(
      "SELECT CONCAT((SELECT COUNT(*) FROM ifooddetmovimento WHERE CODMOV = " + cod +
      "), '|', (SELECT COUNT(*) FROM ifoodpagamentos WHERE CODMOV = " + cod + "))");
  const std::string want_lines = h.lines ? std::to_string(h.lines) : Expand("{lines}", facts);
  const std::string want_payments = h.payments ? std::to_string(h.payments) : Expand("{payments}", facts);
  EXPECT_EQ(header, Expand(h.display_id, facts) + "|" + Expand(h.total, facts));
  EXPECT_EQ(counts, want_lines + "|" + want_payments);

  // The operator accepts it; the ERP takes it (a sale, the row at "I") and the loops confirm.
  auto acc = httpapi::testing::Do(f.port, "POST", "/v1/erp/import/" + cod, {{"X-API-Key", "test-key"}});
  EXPECT_EQ(acc.status / 100, 2) << acc.body;
  ASSERT_EQ(f.db.Await("SELECT STATUS FROM ifoodmovimento WHERE COD = " + cod, "A", 10s), "A");
  // The accepted order offered again: nothing may come of it.
  const std::size_t polls = m.Polls();
  m.Redeliver(first);
  ASSERT_TRUE(f.db.Exec(fmt::format("INSERT INTO movimento (COD, CODPEDIDOIFOOD, STATUS, STATUSIFOOD, ABERTO, "
                                    "TIPOATENDIMENTO) VALUES ({}, '{}', 'A', 'I', 'S', '{}')",
                                    sale, first, r.indoor ? "C" : "E")));
  ASSERT_TRUE(f.db.Exec("UPDATE ifoodmovimento SET STATUS = 'I' WHERE COD = " + cod));
  const std::string confirmed = r.indoor ? "F" : "C";
  ASSERT_EQ(f.db.Await("SELECT STATUS FROM ifoodmovimento WHERE COD = " + cod, confirmed, 30s), confirmed);
  auto step = [&](const std::string& update, const std::string& want) {
    EXPECT_TRUE(f.db.Exec("UPDATE movimento SET " + update + " WHERE COD = " + std::to_string(sale)));
    return f.db.Await("SELECT STATUS FROM ifoodmovimento WHERE COD = " + cod, want, 30s);
  };
  if (!r.indoor) {
    ASSERT_EQ(step("STATUS = 'T'", "T"), "T") << "dispatch";
    // Ready: the sale's own status moves on, so the dispatch query no longer lists it.
    ASSERT_EQ(step("STATUS = 'A', STATUSIFOOD = 'V'", "V"), "V") << "ready";
  }
  // Closed: concluded through the life-cycle loop; the eat-in sale, concluded on confirmation, is
  // closed by the ERP.
  ASSERT_TRUE(f.db.Exec(std::string("UPDATE movimento SET ") + (r.indoor ? "ABERTO = 'N', STATUSIFOOD = 'F'" : "ABERTO = 'N'") +
                        " WHERE COD = " + std::to_string(sale)));
  EXPECT_EQ(f.db.Await("SELECT STATUS FROM ifoodmovimentoam WHERE COD = " + cod, "F", 40s), "F") << "archive";
  EXPECT_EQ(f.db.Await("SELECT COUNT(*) FROM ifoodmovimento WHERE COD = " + cod, "0", 10s), "0");

  // The repeat was read: a poll after it, every event acknowledged.
  bool seen = false;
  for (auto end = std::chrono::steady_clock::now() + 40s; !seen && std::chrono::steady_clock::now() < end;) {
    seen = m.Polls() > polls && m.Drained();
    if (!seen) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(seen) << "polls " << polls << " -> " << m.Polls() << ", drained " << m.Drained();
  EXPECT_EQ(f.db.Scalar("SELECT (SELECT COUNT(*) FROM ifoodmovimento" + Where(first) +
                        ") + (SELECT COUNT(*) FROM ifoodmovimentoam" + Where(first) + ")"),
            "1");
  EXPECT_EQ(f.db.Scalar("SELECT CONCAT((SELECT COUNT(*) FROM ifooddetmovimentoam WHERE CODMOV = " + cod +
                        "), '|', (SELECT COUNT(*) FROM ifoodpagamentosam WHERE CODMOV = " + cod + "))"),
            want_lines + "|" + want_payments);
  EXPECT_EQ(f.db.Scalar("SELECT COUNT(*) FROM movimento WHERE CODPEDIDOIFOOD = '" + first + "'"), "1");
  EXPECT_LE(f.ws.NewOrders(r.code, first), 1);
  EXPECT_EQ(m.Calls(first), Join(r.arrival, r.steps));
}

// With automatic acceptance on: the second order is taken on arrival; the third, cancelled by the
// platform, ends at "R".
void AutomaticRoad(const Row& r, Market& m, Flow& f, const std::string& third) {
  SCOPED_TRACE(r.code);
  ASSERT_TRUE(f.switched_on.Wait(120s)) << "automatic acceptance never switched on";
  const std::string second = m.Offer(2);
  m.Cancel(third);
  EXPECT_EQ(f.db.Await("SELECT STATUS FROM ifoodmovimento" + Where(second), "A", 70s), "A") << "second order";
  if (r.announces) {
    EXPECT_TRUE(f.ws.AwaitNewOrder(r.code, second, 5s)) << "no new_order for the second order";
  }
  EXPECT_EQ(m.Calls(second), r.accepted) << "second order";
  EXPECT_EQ(f.db.Await("SELECT STATUS FROM ifoodmovimento" + Where(third), "R", 70s), "R") << "third order";
  EXPECT_EQ(m.Calls(third), r.arrival) << "third order";
}

TEST(MarketplacesFlow, EveryPlatformsOrdersFromArrivalToTheArchive) {
  QUINTARO_REQUIRE_TEST_DB(raw_db);
  testing::RunEnv env;
  FlowVars vars;
  ASSERT_TRUE(raw_db->ExecFile(testsupport::FixturePath("erp_schema.sql")));
  ASSERT_TRUE(raw_db->ExecFile(testsupport::FixturePath("erp_variant_started.sql")));
  for (std::string_view sql :
       {IFoodMarket::kAccount, AiqFomeMarket::kAccount, DeliveryDiretoMarket::kAccount, DeliveryMuchMarket::kAccount,
        // MisterCheff's self-service switch lives in the account row only.
        std::string_view("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, ATIVO, AUTOATENDIMENTO) "
                         "VALUES ('MC', 'default', '42', 'S', 'S')"),
        // Keeta's store as the operator linked it: its id and the code the store's owner granted.
        std::string_view("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, AUTORIZATIONCODE, ATIVO) "
                         "VALUES ('KT', 'default', '42', 'code-1', 'S')")}) {
    ASSERT_TRUE(raw_db->Exec(sql)) << sql;
  }
  vars.Set("QUINTARO_DATABASE_DSN", raw_db->dsn());
  std::ofstream(env.dir / "Setup.ini") << "[App]\nAceitarAutomatico=NAO\n";
  vars.Set("QUINTARO_JSON_ARCHIVE_DIR", (env.dir / "archive").string());
  vars.Set("QUINTARO_CONFIRMATION_INTERVAL", "3");
  vars.Set("QUINTARO_LIFECYCLE_INTERVAL", "5");

  // VovAzuviviz's orders come in through the one-pass route, not a poll.
  auto ingest_once = [port = env.port] {
    auto once = httpapi::testing::Do(port, "POST", "/v1/vovazuviviz/ingest-once", {{"X-API-Key", "test-key"}});
    EXPECT_EQ(once.status, 202) << once.body;
  };
  std::atomic<bool> serving{false};
  std::map<std::string, std::unique_ptr<Market>> markets;
  std::map<std::string, ODMarket*> od;
  for (const auto& r : Rows()) {
    if (r.code == "IF") {
      markets[r.code] = std::make_unique<IFoodMarket>(vars);
    } else if (r.code == "AF") {
      markets[r.code] = std::make_unique<AiqFomeMarket>(vars);
    } else if (r.code == "DD") {
      markets[r.code] = std::make_unique<DeliveryDiretoMarket>(vars);
    } else if (r.code == "DM") {
      markets[r.code] = std::make_unique<DeliveryMuchMarket>(vars);
    } else {
      std::function<void()> nudge;
      if (r.code == "MCAI") nudge = [&serving, ingest_once] { if (serving) ingest_once(); };
      auto m = std::make_unique<ODMarket>(r, vars, nudge);
      od[r.code] = m.get();
      markets[r.code] = std::move(m);
    }
  }
  // Zesto's first poll is refused once with a 429, which its row does not retry.
  od["ZS"]->peer().faults().Set("poll", Fault::Status(429, 1));

  // The platforms polled every 30 s have their first and third orders waiting at the start.
  std::map<std::string, std::pair<std::string, std::string>> ids;
  for (const auto& r : Rows()) {
    if (r.early) ids[r.code] = {markets[r.code]->Offer(1), markets[r.code]->Offer(3)};
  }

  testing::FlowBackend backend;
  std::unique_ptr<testsupport::WsTestClient> client = testing::ConnectUI(env);
  ASSERT_TRUE(client) << "the interface channel never opened";
  Announcements ws(std::move(client));
  serving = true;
  for (const auto& r : Rows()) {
    if (!r.early) ids[r.code] = {markets[r.code]->Offer(1), markets[r.code]->Offer(3)};
  }

  SharedDB db(*raw_db);
  Gate all_arrived, switched_on;
  std::mutex arrived_mu;
  std::size_t arrived = 0;
  Flow flow{db, ws, env.port, switched_on, [&] {
              std::lock_guard lk(arrived_mu);
              if (++arrived == Rows().size()) all_arrived.Open();
            }};
  std::vector<std::jthread> roads;
  int sale = 700;
  for (const auto& r : Rows()) {
    Market& m = *markets[r.code];
    const auto [first, third] = ids[r.code];
    roads.emplace_back([&r, &m, &flow, first, third, s = ++sale] { ManualRoad(r, m, flow, s, first, third); });
    roads.emplace_back([&r, &m, &flow, third] { AutomaticRoad(r, m, flow, third); });
  }

  // Zesto: one refused poll and no retry within the transport's delays (300 ms, then more).
  for (auto end = std::chrono::steady_clock::now() + 20s;
       markets["ZS"]->Polls() == 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(markets["ZS"]->Polls(), 1u) << "a 429 was retried";

  // Every row's first and third orders pending: automatic acceptance goes on for the second.
  EXPECT_TRUE(all_arrived.Wait(90s)) << "not every platform's orders arrived";
  auto on = httpapi::testing::Do(env.port, "PUT", "/v1/settings/auto-accept",
                                 {{"X-API-Key", "test-key"}, {"Content-Type", "application/json"}}, R"({"enabled":true})");
  EXPECT_EQ(on.status, 200) << on.body;
  switched_on.Open();
  roads.clear();

  for (const auto& r : Rows()) {
    const Strings complaints = markets[r.code]->Complaints();
    EXPECT_TRUE(complaints.empty()) << r.code << ": " << complaints.front();
  }
  // What the Open Delivery rows carry besides their actions.
  for (const auto& a : od["AD"]->peer().Actions()) {
    EXPECT_EQ(a.body == "{}", a.action != "confirm") << a.action << " " << a.body;
  }
  for (const char* code : {"MCAI", "MP"}) {
    for (const auto& a : od[code]->peer().Actions()) EXPECT_EQ(a.body, "") << code << " " << a.action;
  }
  auto pollHeader = [&](const char* code) -> std::string {
    for (const auto& q : od[code]->peer().http().Requests()) {
      if (q.Path().ends_with("/events:polling")) return q.Header("x-polling-merchants").value_or("<none>");
    }
    return "<no poll>";
  };
  for (const char* code : {"99", "QD"}) EXPECT_EQ(pollHeader(code), "[\"42\"]") << code;
  for (const char* code : {"BD", "CCM", "P10"}) EXPECT_EQ(pollHeader(code), "<none>") << code;
  bool self_service = false;
  for (const auto& q : od["MC"]->peer().http().Requests()) {
    self_service |= q.Path().ends_with("/events:polling") && q.Query().find("eventType=AUTOATENDIMENTO") != std::string::npos;
  }
  EXPECT_TRUE(self_service);
  for (const auto& q : od["AD"]->peer().http().Requests()) {
    EXPECT_FALSE(q.Path().ends_with("/acknowledgment"));
    if (q.method == "GET") {
      EXPECT_EQ(q.Header("x-merchant-id").value_or(""), "42");
      EXPECT_EQ(q.Header("client-type").value_or(""), "rest");
    }
  }
  testsupport::FakeODPeer& kt = od["KT"]->peer();
  EXPECT_EQ(kt.OnboardingBodies().size(), 1u);
  EXPECT_EQ(kt.GrantCount("shop_level_authorization_code"), 1);
  EXPECT_EQ(db.Scalar("SELECT TOKEN FROM configplataformaloja WHERE PLATAFORMA = 'KT'"), kt.LastAccessToken());
  const std::string kt_raw = db.Scalar("SELECT JSON FROM ifoodpedidosjson" + Where(ids["KT"].first));
  EXPECT_EQ(kt_raw.find("ENC_"), std::string::npos);
  EXPECT_NE(kt_raw.find("plain-1"), std::string::npos);
  // Delivery Much's store went online once.
  auto& dm = static_cast<DeliveryMuchMarket&>(*markets["DM"]).peer();
  EXPECT_EQ(dm.companyActions().Calls().size(), 1u);
  EXPECT_TRUE(backend.Stop());

  // Keeta's session survives a restart: the next start polls with it and asks for no new one.
  const std::size_t polls = markets["KT"]->Polls();
  testing::FlowBackend again;
  for (auto end = std::chrono::steady_clock::now() + 20s;
       markets["KT"]->Polls() == polls && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(markets["KT"]->Polls(), polls);
  EXPECT_EQ(kt.Grants().size(), 1u) << kt.Grants().back().grant_type;
  EXPECT_TRUE(again.Stop());
}

}  // namespace
}  // namespace quintaro::boot
