// One order on every marketplace through the whole backend, started once in-process against the
// fake marketplaces and the test MariaDB. Per platform: arrival (the row at "P" with its header,
// lines and payments, announced where the family announces), the operator's acceptance over the
// local API, the ERP's import and sale steps played in SQL up to the archive, with exactly the
// platform calls each step must cause; a redelivery or a new listing of the accepted order that
// doubles nothing; a second order taken by automatic acceptance; a third cancelled by the
// platform, ending at "R". The platforms run side by side, so those polled every 30 s do not set
// the pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "adapters/httpapi/http_test_util.hpp"
#include "boot/flow_test_util.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "platform/opendelivery/spec.hpp"
#include "support/fake_marketplaces.hpp"
#include "support/test_db.hpp"

namespace quintaro::boot {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using testing::Announcements;
using testing::FlowVars;
using testing::Gate;
using testing::SharedDB;
using testsupport::FakeMarketplaces;
using testsupport::Fault;

// ---- the rows ---------------------------------------------------------------------------------

// The header the importer must write for a row's order (display id empty: as the fake offered it,
// for a generated document; "{id}": the order's id).
struct Header {
  std::string display_id;  // CODPEDIDOCURTO
  std::string total;       // VALOR
  int lines = 0;
  int payments = 0;
};

struct Row {
  std::string code;
  std::string fixture;  // Open Delivery: tests/fixtures/opendelivery/<fixture>.json; else the fake's own
  Header header;
  Strings arrival;   // calls an order's arrival causes with automatic acceptance off
  Strings accepted;  // calls an arrival causes with automatic acceptance on
  // The calls each of the ERP's steps causes: its import (the confirmation), the dispatch, ready
  // for pick-up, the sale's closing (the conclusion and the archive).
  std::array<Strings, 4> steps;
  bool announces = true;  // the family sends "new_order"
  bool early = false;     // offered before the start: the platform is polled every 30 s
  bool indoor = false;    // eat-in: concluded by the confirmation, no sale steps after it
  bool send_preparing = false;
  std::string group;  // the environment's prefix
};

const std::array<Strings, 4> kODSteps = {{{"confirm"}, {"dispatch"}, {"readyForPickup"}, {"delivered"}}};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {.code = "IF", .steps = {{{"confirm"}, {"dispatch"}, {"readyToPickup"}, {}}}, .group = "QUINTARO_IFOOD"},
      {.code = "MCAI", .fixture = "mcai_indoor_place", .header = {"0033", "28.50", 1, 1},
       .steps = {{{"confirm", "preparing", "readyForPickup", "delivered"}, {}, {}, {}}}, .indoor = true,
       .group = "QUINTARO_VOVAZUVIVIZ"},
      // The platform's couriers: ready goes before the dispatch.
      {.code = "99", .fixture = "food99", .header = {"7754", "60.00", 1, 2},
       .steps = {{{"confirm"}, {"readyForPickup", "dispatch"}, {"readyForPickup"}, {"delivered"}}},
       .group = "QUINTARO_99FOOD"},
      {.code = "TD", .fixture = "delivery_fees", .header = {"1042", "81.50", 4, 1},
       .steps = {{{"confirm", "preparing"}, {"dispatch"}, {"readyForPickup"}, {"delivered"}}}, .send_preparing = true,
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
       .steps = {{{"confirm"}, {"dispatch"}, {"readyForPickup"}, {"finished"}}}, .group = "QUINTARO_MISTERCHEFF"},
      {.code = "AD", .fixture = "amodelivery", .header = {"12345", "25.00", 1, 1}, .steps = kODSteps,
       .group = "QUINTARO_AMODELIVERY"},
      {.code = "DI", .fixture = "deliveryinbox", .header = {"DI-88", "32.90", 1, 1}, .steps = kODSteps,
       .group = "QUINTARO_DELIVERYINBOX"},
      {.code = "MP", .fixture = "meupedido_card", .header = {"9001", "30.00", 2, 2}, .steps = kODSteps,
       .group = "QUINTARO_MEUPEDIDO"},
      // The platform's couriers end the order: it is only told the order is ready.
      {.code = "KT", .fixture = "keeta", .header = {"KT-5512", "34.50", 2, 3},
       .steps = {{{"confirm"}, {"readyForPickup"}, {"readyForPickup"}, {}}}, .early = true, .group = "QUINTARO_KEETA"},
      // A takeout the platform concludes itself.
      {.code = "CW", .fixture = "scheduled_takeout", .header = {"3310", "50.03", 2, 1},
       .steps = {{{"confirm"}, {"readyForPickup"}, {"readyForPickup"}, {}}}, .group = "QUINTARO_CARDAPIOWEB"},
      {.code = "ZS", .fixture = "delivery_fees", .header = {"1042", "81.50", 4, 1}, .steps = kODSteps, .early = true,
       .group = "QUINTARO_ZESTO"},
      // Three actions: taking the order is marking it read; dispatch and ready both mark it ready.
      {.code = "AF", .header = {"{id}", "66.99", 5, 1}, .accepted = {"read"},
       .steps = {{{"read"}, {"ready"}, {"ready"}, {"delivered"}}},
       .group = "QUINTARO_AIQFOME"},
      // Dispatch and ready both send "ready"; the conclusion finalizes.
      {.code = "AA", .header = {"4821", "50.00", 4, 1}, .accepted = {"accept"},
       .steps = {{{"accept"}, {"ready"}, {"ready"}, {"finalize"}}}, .group = "QUINTARO_ANOTAAI"},
      // No ready step; no announcement.
      {.code = "DD", .header = {"42", "58.00", 8, 1}, .accepted = {"APPROVED"},
       .steps = {{{"APPROVED"}, {"IN_TRANSIT"}, {}, {"DONE"}}},
       .announces = false, .early = true, .group = "QUINTARO_DELIVERYDIRETO"},
      // Received on arrival; dispatch and ready both send "ready"; no call for the conclusion.
      {.code = "DM", .header = {"4521", "57.00", 4, 1}, .arrival = {"receive"}, .accepted = {"receive"},
       .steps = {{{"accept"}, {"ready"}, {"ready"}, {}}}, .early = true, .group = "QUINTARO_DELIVERYMUCH"},
  };
  return rows;
}

Strings Join(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- the fakes, as the rows use them ----------------------------------------------------------

class Platforms {
 public:
  // Platforms whose orders are found in a listing rather than announced by an event.
  static bool listed(const std::string& code) {
    return code == "AF" || code == "AA" || code == "DD" || code == "DM" || code == "AD";
  }

  Platforms(FakeMarketplaces& fakes, std::function<void()> ingest_once)
      : fakes_(fakes), ingest_once_(std::move(ingest_once)) {}

  // Offers the row's order; what the importer must write.
  testsupport::OfferedOrder Offer(const Row& r, int n) {
    std::string doc;
    if (!r.fixture.empty()) doc = documentFor(r, n);
    auto o = fakes_.Offer(r.code, "", doc);
    EXPECT_TRUE(o) << r.code << ": " << o.error().message();
    nudge(r);
    return o.value_or(testsupport::OfferedOrder{});
  }
  void Cancel(const Row& r, const std::string& id) {
    auto done = fakes_.Cancel(r.code, id);
    EXPECT_TRUE(done) << r.code << ": " << done.error().message();
    nudge(r);
  }
  // The order's arrival offered again: its event again (whose id is returned), or one more listing.
  std::optional<std::string> Redeliver(const Row& r, const std::string& id) {
    std::optional<std::string> event;
    if (r.code == "IF") {
      event = fakes_.IFood().PushEvent(id, "PLACED");
    } else if (!listed(r.code)) {
      event = fakes_.OD(r.code).PushEvent(id, "CREATED");
    } else {
      auto done = fakes_.Redeliver(r.code, id);
      EXPECT_TRUE(done) << r.code << ": " << done.error().message();
    }
    nudge(r);
    return event;
  }
  // Polls (or list reads) served so far.
  std::size_t Polls(const std::string& code) {
    return fakes_.Counts(code).value_or(nlohmann::json::object()).value("polls", std::size_t{0});
  }
  // The repeat was read: its event acknowledged, or a listing read after it (and the pass that read
  // it given a moment to go through its handful of orders).
  bool Read(const std::string& code, const std::optional<std::string>& event, std::size_t polls_before) {
    if (event) {
      const Strings acked =
          code == "IF" ? fakes_.IFood().events().AckedIDs() : fakes_.OD(code).events().AckedIDs();
      return std::find(acked.begin(), acked.end(), *event) != acked.end();
    }
    if (Polls(code) <= polls_before) return false;
    std::this_thread::sleep_for(1s);
    return true;
  }
  // The platform calls made for this order, in order.
  Strings Calls(const std::string& code, const std::string& id) {
    const auto orders = fakes_.Orders(code);
    for (const auto& o : orders.value_or(nlohmann::json::array())) {
      if (o.value("id", "") == id) return o.value("actions", Strings{});
    }
    return {};
  }

 private:
  // The Open Delivery fixture as a fresh order of the row (a takeout is due now).
  static std::string documentFor(const Row& r, int n) {
    const auto fixture = testsupport::FixturePath("opendelivery/" + r.fixture + ".json");
    auto doc = core::Json::parse(testsupport::ReadFile(fixture));
    doc["id"] = fmt::format("od-{}-{}", r.code, n);
    doc["createdAt"] = core::FormatRFC3339(core::RealClock().Now());
    doc["orderTiming"] = "INSTANT";
    if (r.send_preparing) doc["sendPreparing"] = true;
    return doc.dump();
  }
  // VovAzuviviz's orders come in through the one-pass route, not a poll.
  void nudge(const Row& r) {
    if (r.code == "MCAI") ingest_once_();
  }

  FakeMarketplaces& fakes_;
  std::function<void()> ingest_once_;
};

// The environment and account rows that point every platform at its fake.
void Configure(FakeMarketplaces& fakes, FlowVars& vars, testsupport::TestDatabase& db) {
  for (const auto& r : Rows()) {
    vars.Set(r.group + "_BASE_URL", fakes.BaseURL(r.code));
    vars.Set(r.group + "_CLIENT_ID", "cid");
    vars.Set(r.group + "_CLIENT_SECRET", "secret");
    vars.Set(r.group + "_POLL_SECONDS", "5");
  }
  for (const auto& r : Rows()) {
    if (!r.fixture.empty()) vars.Set(r.group + "_MERCHANT_ID", "42");
  }
  vars.Set("QUINTARO_IFOOD_MERCHANT_ID", "m-1");
  vars.Set("QUINTARO_ANOTAAI_GATEWAY_URL", fakes.BaseURL("AA"));
  for (const auto& [name, url] : fakes.Addresses()) {
    if (name == "DM.auth") vars.Set("QUINTARO_DELIVERYMUCH_AUTH_URL", url);
  }
  vars.Set("QUINTARO_DELIVERYMUCH_CLAIMS_KEY", std::string(FakeMarketplaces::DeliveryMuchClaimsKey()));

  const std::string user = fmt::format("'{}', '{}'", FakeMarketplaces::kStoreUser, FakeMarketplaces::kStorePassword);
  for (const std::string& sql : {
           // The iFood store link done earlier: an authorisation code waiting for its exchange.
           std::string("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, AUTORIZATIONCODE, ATIVO) "
                       "VALUES ('IF', 'default', 'm-1', 'code-1', 'S')"),
           // MisterCheff's self-service switch lives in the account row only.
           std::string("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, ATIVO, AUTOATENDIMENTO) "
                       "VALUES ('MC', 'default', '42', 'S', 'S')"),
           // Keeta's store as the operator linked it: its id and the code the store's owner granted.
           fmt::format("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, AUTORIZATIONCODE, ATIVO) "
                       "VALUES ('KT', 'default', '42', '{}', 'S')",
                       FakeMarketplaces::kKeetaAuthCode),
           fmt::format("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, LOGIN, SENHA, ATIVO) "
                       "VALUES ('AF', 'default', {}, 'S'), ('DM', 'default', {}, 'S')",
                       user, user),
           fmt::format("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, LOGIN, SENHA, ATIVO) "
                       "VALUES ('DD', 'default', 'm-1', {}, 'S')",
                       user),
           fmt::format("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, TOKENAA, ATIVO) "
                       "VALUES ('AA', 'default', '{}', 'S')",
                       FakeMarketplaces::AnotaAIStoreToken()),
       }) {
    ASSERT_TRUE(db.Exec(sql)) << sql;
  }
}

// ---- one row's road ---------------------------------------------------------------------------

struct Flow {
  SharedDB& db;
  Announcements& ws;
  Platforms& platforms;
  std::uint16_t port;
  Gate& switched_on;
  std::function<void()> arrived;  // the row's first and third orders are pending
};

std::string Where(const std::string& id) { return " WHERE CODPEDIDO = '" + id + "'"; }

// The header the row expects, the offer filling in what the row leaves to it.
Header Expected(const Row& r, const testsupport::OfferedOrder& o) {
  if (r.header.display_id.empty()) return {o.display_id, fmt::format("{:.2f}", o.total), o.items, o.payments};
  Header h = r.header;
  if (h.display_id == "{id}") h.display_id = o.id;
  return h;
}

// The interface's message for a new order.
core::Json Announced(const Row& r, const testsupport::OfferedOrder& o) {
  return {{"type", "new_order"}, {"plataforma", r.code}, {"order_id", o.id}, {"display_id", Expected(r, o).display_id}};
}

// Offered with automatic acceptance off: the first order goes from arrival to the archive, the
// third waits at "P" for the platform's cancellation.
void ManualRoad(const Row& r, Flow& f, int sale, const testsupport::OfferedOrder& first, const std::string& third) {
  SCOPED_TRACE(r.code);
  const std::string& id = first.id;
  const std::chrono::seconds arrival = r.early ? 60s : 40s;
  const std::string got = f.db.Await("SELECT STATUS FROM ifoodmovimento" + Where(id), "P", arrival);
  const std::string third_status = f.db.Await("SELECT STATUS FROM ifoodmovimento" + Where(third), "P", arrival);
  f.arrived();
  ASSERT_EQ(got, "P") << "first order " << id;
  EXPECT_EQ(third_status, "P") << "third order " << third;
  const Header h = Expected(r, first);
  if (r.announces && !r.early) {
    EXPECT_EQ(f.ws.AwaitNewOrder(r.code, id, 10s), Announced(r, first));
  }
  const std::string cod = f.db.Scalar("SELECT COD FROM ifoodmovimento" + Where(id));
  const std::string of_cod = " WHERE CODMOV = " + cod;
  EXPECT_EQ(f.db.Scalar("SELECT CONCAT_WS('|', PLATAFORMA, CODPEDIDOCURTO, VALOR) FROM ifoodmovimento" + Where(id)),
            r.code + "|" + h.display_id + "|" + h.total);
  const std::string counts = fmt::format("{}|{}", h.lines, h.payments);
  EXPECT_EQ(f.db.Scalar("SELECT CONCAT((SELECT COUNT(*) FROM ifooddetmovimento" + of_cod +
                        "), '|', (SELECT COUNT(*) FROM ifoodpagamentos" + of_cod + "))"),
            counts);
  EXPECT_EQ(f.db.Scalar("SELECT COUNT(*) FROM ifoodpedidosjson" + Where(id)), "1");

  // The operator accepts it; the ERP takes it (a sale, the row at "I") and the loops confirm.
  auto acc = httpapi::testing::Do(f.port, "POST", "/v1/erp/import/" + cod, {{"X-API-Key", "test-key"}});
  EXPECT_EQ(acc.status / 100, 2) << acc.body;
  ASSERT_EQ(f.db.Await("SELECT STATUS FROM ifoodmovimento WHERE COD = " + cod, "A", 10s), "A");
  // The accepted order offered again: nothing may come of it.
  const std::size_t polls = f.platforms.Polls(r.code);
  const std::optional<std::string> repeat = f.platforms.Redeliver(r, id);
  ASSERT_TRUE(f.db.Exec(fmt::format("INSERT INTO movimento (COD, CODPEDIDOIFOOD, STATUS, STATUSIFOOD, ABERTO, "
                                    "TIPOATENDIMENTO) VALUES ({}, '{}', 'A', 'I', 'S', '{}')",
                                    sale, id, r.indoor ? "C" : "E")));
  ASSERT_TRUE(f.db.Exec("UPDATE ifoodmovimento SET STATUS = 'I' WHERE COD = " + cod));
  // Each letter is written once the step's calls went through: the calls so far are known.
  Strings calls = r.arrival;
  auto calledFor = [&](int step, const char* name) {
    calls = Join(calls, r.steps[step]);
    EXPECT_EQ(f.platforms.Calls(r.code, id), calls) << "after " << name;
  };
  const std::string confirmed = r.indoor ? "F" : "C";
  ASSERT_EQ(f.db.Await("SELECT STATUS FROM ifoodmovimento WHERE COD = " + cod, confirmed, 30s), confirmed);
  calledFor(0, "the confirmation");
  auto step = [&](const std::string& update, const std::string& want) {
    EXPECT_TRUE(f.db.Exec(fmt::format("UPDATE movimento SET {} WHERE COD = {}", update, sale)));
    return f.db.Await("SELECT STATUS FROM ifoodmovimento WHERE COD = " + cod, want, 30s);
  };
  if (!r.indoor) {
    ASSERT_EQ(step("STATUS = 'T'", "T"), "T") << "dispatch";
    calledFor(1, "the dispatch");
    // Ready: the sale's own status moves on, so the dispatch query no longer lists it.
    ASSERT_EQ(step("STATUS = 'A', STATUSIFOOD = 'V'", "V"), "V") << "ready";
    calledFor(2, "ready for pick-up");
  }
  // Closed: concluded through the life-cycle loop; the eat-in sale, concluded on confirmation, is
  // closed by the ERP.
  EXPECT_TRUE(f.db.Exec(fmt::format("UPDATE movimento SET ABERTO = 'N'{} WHERE COD = {}",
                                    r.indoor ? ", STATUSIFOOD = 'F'" : "", sale)));
  EXPECT_EQ(f.db.Await("SELECT STATUS FROM ifoodmovimentoam WHERE COD = " + cod, "F", 40s), "F") << "archive";
  EXPECT_EQ(f.db.Await("SELECT COUNT(*) FROM ifoodmovimento WHERE COD = " + cod, "0", 10s), "0");
  calledFor(3, "the conclusion");

  // The repeat was read and doubled nothing.
  bool read = false;
  for (auto end = std::chrono::steady_clock::now() + 40s; !read && std::chrono::steady_clock::now() < end;) {
    read = f.platforms.Read(r.code, repeat, polls);
    if (!read) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(read) << "the repeat was never read; polls " << polls << " -> " << f.platforms.Polls(r.code);
  EXPECT_EQ(f.db.Scalar("SELECT (SELECT COUNT(*) FROM ifoodmovimento" + Where(id) +
                        ") + (SELECT COUNT(*) FROM ifoodmovimentoam" + Where(id) + ")"),
            "1");
  EXPECT_EQ(f.db.Scalar("SELECT CONCAT((SELECT COUNT(*) FROM ifooddetmovimentoam" + of_cod +
                        "), '|', (SELECT COUNT(*) FROM ifoodpagamentosam" + of_cod + "))"),
            counts);
  EXPECT_EQ(f.db.Scalar("SELECT COUNT(*) FROM movimento WHERE CODPEDIDOIFOOD = '" + id + "'"), "1");
  EXPECT_EQ(f.db.Scalar("SELECT COUNT(*) FROM ifoodpedidosjson" + Where(id)), "1");
  EXPECT_LE(f.ws.NewOrders(r.code, id).size(), 1u);
  EXPECT_EQ(f.platforms.Calls(r.code, id), calls) << "after the repeat";
}

// With automatic acceptance on: the second order is taken on arrival; the third, cancelled by the
// platform, ends at "R".
// Answers the second order's id.
std::string AutomaticRoad(const Row& r, Flow& f, const std::string& third) {
  SCOPED_TRACE(r.code);
  if (!f.switched_on.Wait(120s)) {
    ADD_FAILURE() << "automatic acceptance never switched on";
    return "";
  }
  const testsupport::OfferedOrder offered = f.platforms.Offer(r, 2);
  const std::string& second = offered.id;
  f.platforms.Cancel(r, third);
  EXPECT_EQ(f.db.Await("SELECT STATUS FROM ifoodmovimento" + Where(second), "A", 70s), "A") << "second order";
  if (r.announces) {
    EXPECT_EQ(f.ws.AwaitNewOrder(r.code, second, 5s), Announced(r, offered)) << "second order";
  }
  EXPECT_EQ(f.platforms.Calls(r.code, second), r.accepted) << "second order";
  const std::string cancelled = "SELECT CONCAT(STATUS, '|', STATUSIFOOD) FROM ifoodmovimento" + Where(third);
  EXPECT_EQ(f.db.Await(cancelled, "R|CANCELLED", 70s), "R|CANCELLED") << "third order";
  EXPECT_EQ(f.platforms.Calls(r.code, third), r.arrival) << "third order";
  return second;
}

// What the Open Delivery platforms carry besides their actions.
void CheckODRequests(FakeMarketplaces& fakes, SharedDB& db, const std::string& keeta_order) {
  for (const auto& a : fakes.OD("AD").Actions()) {
    EXPECT_EQ(a.body == "{}", a.action != "confirm") << a.action << " " << a.body;
  }
  for (const char* code : {"MCAI", "MP"}) {
    for (const auto& a : fakes.OD(code).Actions()) EXPECT_EQ(a.body, "") << code << " " << a.action;
  }
  auto pollHeader = [&](const char* code) -> std::string {
    for (const auto& q : fakes.OD(code).http().Requests()) {
      if (q.Path().ends_with("/events:polling")) return q.Header("x-polling-merchants").value_or("<none>");
    }
    return "<no poll>";
  };
  for (const char* code : {"99", "QD"}) EXPECT_EQ(pollHeader(code), "[\"42\"]") << code;
  for (const char* code : {"BD", "CCM", "P10"}) EXPECT_EQ(pollHeader(code), "<none>") << code;
  bool self_service = false;
  for (const auto& q : fakes.OD("MC").http().Requests()) {
    self_service |=
        q.Path().ends_with("/events:polling") && q.Query().find("eventType=AUTOATENDIMENTO") != std::string::npos;
  }
  EXPECT_TRUE(self_service);
  for (const auto& q : fakes.OD("AD").http().Requests()) {
    EXPECT_FALSE(q.Path().ends_with("/acknowledgment"));
    if (q.method == "GET") {
      EXPECT_EQ(q.Header("x-merchant-id").value_or(""), "42");
      EXPECT_EQ(q.Header("client-type").value_or(""), "rest");
    }
  }
  testsupport::FakeODPeer& kt = fakes.OD("KT");
  EXPECT_EQ(kt.OnboardingBodies().size(), 1u);
  EXPECT_EQ(kt.GrantCount("shop_level_authorization_code"), 1);
  EXPECT_EQ(db.Scalar("SELECT TOKEN FROM configplataformaloja WHERE PLATAFORMA = 'KT'"), kt.LastAccessToken());
  const std::string kt_raw = db.Scalar("SELECT JSON FROM ifoodpedidosjson" + Where(keeta_order));
  EXPECT_EQ(kt_raw.find("ENC_"), std::string::npos);
  EXPECT_NE(kt_raw.find("Cliente Keeta"), std::string::npos);
}

TEST(MarketplacesFlow, EveryPlatformsOrdersFromArrivalToTheArchive) {
  QUINTARO_REQUIRE_TEST_DB(raw_db);
  testing::RunEnv env;
  FlowVars vars;
  FakeMarketplaces fakes;
  ASSERT_NO_FATAL_FAILURE(testing::prepareERP(*raw_db, vars, {}));
  ASSERT_NO_FATAL_FAILURE(Configure(fakes, vars, *raw_db));
  std::ofstream(env.dir / "Setup.ini") << "[App]\nAceitarAutomatico=NAO\n";
  vars.Set("QUINTARO_JSON_ARCHIVE_DIR", (env.dir / "archive").string());
  vars.Set("QUINTARO_CONFIRMATION_INTERVAL", "3");
  vars.Set("QUINTARO_LIFECYCLE_INTERVAL", "5");
  // Zesto's first poll is refused once with a 429, which its row does not retry.
  ASSERT_TRUE(fakes.SetFault("ZS", "poll", Fault::Status(429, 1)));

  std::atomic<bool> serving{false};
  Platforms platforms(fakes, [&serving, port = env.port] {
    if (!serving) return;
    auto once = httpapi::testing::Do(port, "POST", "/v1/vovazuviviz/ingest-once", {{"X-API-Key", "test-key"}});
    EXPECT_EQ(once.status, 202) << once.body;
  });
  // The platforms polled every 30 s have their first and third orders waiting at the start.
  std::map<std::string, std::pair<testsupport::OfferedOrder, std::string>> offered;
  for (const auto& r : Rows()) {
    if (r.early) offered[r.code] = {platforms.Offer(r, 1), platforms.Offer(r, 3).id};
  }

  testing::FlowBackend backend;
  std::unique_ptr<testsupport::WsTestClient> client = testing::ConnectUI(env);
  ASSERT_TRUE(client) << "the interface channel never opened";
  Announcements ws(std::move(client));
  serving = true;
  for (const auto& r : Rows()) {
    if (!r.early) offered[r.code] = {platforms.Offer(r, 1), platforms.Offer(r, 3).id};
  }

  SharedDB db(*raw_db);
  Gate all_arrived, switched_on;
  std::mutex arrived_mu;
  std::size_t arrived = 0;
  Flow flow{db, ws, platforms, env.port, switched_on, [&] {
              std::lock_guard lk(arrived_mu);
              if (++arrived == Rows().size()) all_arrived.Open();
            }};
  std::vector<std::jthread> roads;
  std::map<std::string, std::string> seconds;
  std::mutex seconds_mu;
  int sale = 700;
  for (const auto& r : Rows()) {
    const auto& [first, third] = offered[r.code];
    roads.emplace_back([&r, &flow, first, third, s = ++sale] { ManualRoad(r, flow, s, first, third); });
    roads.emplace_back([&, third] {
      const std::string second = AutomaticRoad(r, flow, third);
      std::lock_guard lk(seconds_mu);
      seconds[r.code] = second;
    });
  }

  // Zesto: one refused poll and no retry within the transport's delays (300 ms, then more).
  for (auto end = std::chrono::steady_clock::now() + 20s;
       platforms.Polls("ZS") == 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(platforms.Polls("ZS"), 1u) << "a 429 was retried";

  // Every row's first and third orders pending: automatic acceptance goes on for the second.
  EXPECT_TRUE(all_arrived.Wait(90s)) << "not every platform's orders arrived";
  auto on = httpapi::testing::Do(env.port, "PUT", "/v1/settings/auto-accept",
                                 {{"X-API-Key", "test-key"}, {"Content-Type", "application/json"}},
                                 R"({"enabled":true})");
  EXPECT_EQ(on.status, 200) << on.body;
  switched_on.Open();
  roads.clear();

  for (const auto& code : FakeMarketplaces::Codes()) {
    EXPECT_EQ(fakes.Counts(code).value_or(nlohmann::json::object()).value("complaints", -1), 0) << code;
  }
  // Every event acknowledged once handled.
  for (const auto& r : Rows()) {
    testsupport::FakeEventQueue* q = r.code == "IF" ? &fakes.IFood().events()
                                     : Platforms::listed(r.code) ? nullptr
                                                                 : &fakes.OD(r.code).events();
    for (auto end = std::chrono::steady_clock::now() + 10s;
         q && q->Pending() > 0 && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(100ms);
    }
    if (q) {
      EXPECT_EQ(q->Pending(), 0u) << r.code;
    }
  }
  // Each order's document archived once, under its platform.
  std::set<std::string> archived;
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(env.dir / "archive")) {
    if (!e.is_regular_file()) continue;
    ++files;
    archived.insert(e.path().filename().string());
  }
  for (const auto& r : Rows()) {
    for (const std::string& id : {offered[r.code].first.id, seconds[r.code], offered[r.code].second}) {
      EXPECT_TRUE(archived.count("(" + r.code + ")" + id + ".txt")) << r.code << " " << id;
    }
  }
  EXPECT_EQ(files, 3 * Rows().size());
  CheckODRequests(fakes, db, offered["KT"].first.id);
  // Delivery Much's store went online once.
  EXPECT_EQ(fakes.DeliveryMuch().companyActions().Calls().size(), 1u);
  // The orders' documents and the log lines naming them are the user's alone. Setup.ini, written
  // here by the test, holds settings only.
  for (const auto& e : std::filesystem::recursive_directory_iterator(env.dir.Path())) {
    if (e.path().filename() == "Setup.ini") continue;
    const auto open_to_others = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
    EXPECT_EQ(e.status().permissions() & open_to_others, std::filesystem::perms::none) << e.path();
  }
  EXPECT_TRUE(backend.Stop());

  // Keeta's session survives a restart: the next start polls with it and asks for no new one.
  const std::size_t polls = platforms.Polls("KT");
  testing::FlowBackend again;
  for (auto end = std::chrono::steady_clock::now() + 20s;
       platforms.Polls("KT") == polls && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(platforms.Polls("KT"), polls);
  EXPECT_EQ(fakes.OD("KT").Grants().size(), 1u) << fakes.OD("KT").Grants().back().grant_type;
  EXPECT_TRUE(again.Stop());
}

}  // namespace
}  // namespace quintaro::boot
