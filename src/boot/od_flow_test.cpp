// One order on each of the fourteen Open Delivery platforms through the whole backend, started
// in-process against fourteen fake platforms and the test MariaDB: arrival, the operator's
// acceptance over the local API, the ERP's import, confirmation, dispatch, ready for pick-up,
// conclusion and archiving, with exactly the actions each platform's row calls for.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "adapters/httpapi/http_test_util.hpp"
#include "boot/flow_test_util.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "platform/opendelivery/spec.hpp"
#include "support/fake_od_peer.hpp"
#include "support/test_db.hpp"

namespace quintaro::boot {
namespace {

using namespace std::chrono_literals;
using testing::Await;
using testing::FlowVars;
using testing::prepareERP;
using testsupport::FakeODPeer;
using testsupport::Fault;

// One platform's order and what the platform must see of it.
struct Row {
  std::string code;
  std::string group;    // the environment's prefix
  std::string fixture;  // tests/fixtures/opendelivery/<fixture>.json
  std::vector<std::string> actions;
  bool indoor = false;           // eat-in: concluded by the confirmation, no sale steps after it
  bool send_preparing = false;   // the document asks for "preparing"
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"MCAI", "QUINTARO_VOVAZUVIVIZ", "mcai_indoor_place", {"confirm", "preparing", "readyForPickup", "delivered"}, true},
      // The platform's couriers: ready goes before the dispatch.
      {"99", "QUINTARO_99FOOD", "food99", {"confirm", "readyForPickup", "dispatch", "readyForPickup", "delivered"}},
      {"TD", "QUINTARO_TAVELODELIVERY", "delivery_fees",
       {"confirm", "preparing", "dispatch", "readyForPickup", "delivered"}, false, true},
      {"BD", "QUINTARO_BRENDI", "delivery_fees", {"confirm", "dispatch", "readyForPickup", "delivered"}},
      {"CCM", "QUINTARO_CCM", "keyed_fees", {"confirm", "dispatch", "readyForPickup", "delivered"}},
      {"QD", "QUINTARO_QUERODELIVERY", "querodelivery", {"confirm", "dispatch", "readyForPickup", "delivered"}},
      {"P10", "QUINTARO_PEDIDOS10", "delivery_fees", {"confirm", "dispatch", "readyForPickup", "delivered"}},
      {"MC", "QUINTARO_MISTERCHEFF", "mistercheff", {"confirm", "dispatch", "readyForPickup", "finished"}},
      {"AD", "QUINTARO_AMODELIVERY", "amodelivery", {"confirm", "dispatch", "readyForPickup", "delivered"}},
      {"DI", "QUINTARO_DELIVERYINBOX", "deliveryinbox", {"confirm", "dispatch", "readyForPickup", "delivered"}},
      {"MP", "QUINTARO_MEUPEDIDO", "meupedido_card", {"confirm", "dispatch", "readyForPickup", "delivered"}},
      // The platform's couriers end the order: it is only told the order is ready.
      {"KT", "QUINTARO_KEETA", "keeta", {"confirm", "readyForPickup", "readyForPickup"}},
      // A takeout the platform concludes itself.
      {"CW", "QUINTARO_CARDAPIOWEB", "scheduled_takeout", {"confirm", "readyForPickup", "readyForPickup"}},
      {"ZS", "QUINTARO_ZESTO", "delivery_fees", {"confirm", "dispatch", "readyForPickup", "delivered"}},
  };
  return rows;
}

std::string orderID(const Row& r) { return "od-" + r.code + "-1"; }

// The fixture as a fresh order of this row (the age rule keeps it; a takeout is due now).
std::string documentFor(const Row& r) {
  auto doc = core::Json::parse(testsupport::ReadFile(testsupport::FixturePath("opendelivery/" + r.fixture + ".json")));
  const std::string now = core::FormatRFC3339(core::RealClock().Now());
  doc["id"] = orderID(r);
  doc["createdAt"] = now;
  doc["orderTiming"] = "INSTANT";
  if (r.send_preparing) doc["sendPreparing"] = true;
  return doc.dump();
}

std::size_t pollCount(FakeODPeer& peer) {
  std::size_t n = 0;
  for (const auto& q : peer.http().Requests()) n += q.Path().ends_with("/events:polling");
  return n;
}

std::string pollHeader(FakeODPeer& peer) {
  for (const auto& q : peer.http().Requests()) {
    if (q.Path().ends_with("/events:polling")) return q.Header("x-polling-merchants").value_or("<none>");
  }
  return "<no poll>";
}

TEST(ODFlow, EachPlatformsOrderGoesFromArrivalToTheArchiveWithItsOwnActions) {
  QUINTARO_REQUIRE_TEST_DB(db);
  testing::RunEnv env;
  FlowVars vars;
  ASSERT_NO_FATAL_FAILURE(prepareERP(
      *db, vars,
      {// MisterCheff's self-service switch lives in the account row only.
       "INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, ATIVO, AUTOATENDIMENTO) "
       "VALUES ('MC', 'default', '42', 'S', 'S')",
       // Keeta's store as the operator linked it: its id and the code the store's owner granted.
       "INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, AUTORIZATIONCODE, ATIVO) "
       "VALUES ('KT', 'default', '42', 'code-1', 'S')"}));
  std::ofstream(env.dir / "Setup.ini") << "[App]\nAceitarAutomatico=NAO\n";
  vars.Set("QUINTARO_JSON_ARCHIVE_DIR", (env.dir / "archive").string());
  vars.Set("QUINTARO_CONFIRMATION_INTERVAL", "3");
  vars.Set("QUINTARO_LIFECYCLE_INTERVAL", "5");

  std::map<std::string, std::unique_ptr<FakeODPeer>> peers;
  for (const auto& r : Rows()) {
    auto peer = std::make_unique<FakeODPeer>(*opendelivery::specByCode(r.code));
    peer->AcceptCode("code-1");
    vars.Set(r.group + "_BASE_URL", peer->BaseURL());
    vars.Set(r.group + "_CLIENT_ID", "cid");
    vars.Set(r.group + "_CLIENT_SECRET", "secret");
    vars.Set(r.group + "_MERCHANT_ID", "42");
    vars.Set(r.group + "_POLL_SECONDS", "5");
    peers[r.code] = std::move(peer);
  }
  // Zesto's first poll is refused once with a 429, which its row does not retry.
  peers["ZS"]->faults().Set("poll", Fault::Status(429, 1));

  testing::FlowBackend backend;
  std::unique_ptr<testsupport::WsTestClient> ws = testing::ConnectUI(env);
  ASSERT_TRUE(ws) << "the interface channel never opened";

  // Each platform's first pass ran (Keeta and Zesto poll every 30 s after it).
  for (const auto& r : Rows()) {
    if (r.code == "AD") continue;
    ASSERT_TRUE(peers[r.code]->http().WaitFor(1, 20s)) << r.code;
  }
  for (auto end = std::chrono::steady_clock::now() + 20s;
       pollCount(*peers["ZS"]) == 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  // A retry would follow within the transport's delays (300 ms, then more).
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(pollCount(*peers["ZS"]), 1u) << "a 429 was retried";

  for (const auto& r : Rows()) {
    FakeODPeer& peer = *peers[r.code];
    const std::string doc = documentFor(r);
    if (r.code == "AD") {
      peer.documents().Put(orderID(r), doc);
      peer.SetListOrders({{orderID(r), "CREATED"}});
    } else {
      peer.AddOrder(orderID(r), doc);
    }
    if (r.code == "KT") {
      std::set<std::string> seen;
      const std::regex enc("\"(ENC_[^\"]*)\"");
      for (std::sregex_iterator it(doc.begin(), doc.end(), enc), end; it != end; ++it) {
        const std::string c = (*it)[1];
        if (seen.insert(c).second) peer.SetPlain(c, "plain-" + std::to_string(seen.size()));
      }
    }
  }
  // VovAzuviviz's order comes in through the one-pass route, not the next poll.
  auto once = httpapi::testing::Do(env.port, "POST", "/v1/vovazuviviz/ingest-once", {{"X-API-Key", "test-key"}});
  EXPECT_EQ(once.status, 202) << once.body;

  // Arrival: every order announced once and stored pending with its lines and payments.
  std::set<std::string> announced;
  for (auto end = std::chrono::steady_clock::now() + 60s;
       announced.size() < Rows().size() && std::chrono::steady_clock::now() < end;) {
    auto m = ws->Read(1s);
    if (!m) continue;
    auto j = core::Json::parse(*m, nullptr, false);
    if (j.value("type", "") == "new_order") announced.insert(j.value("plataforma", "") + "/" + j.value("order_id", ""));
  }
  std::map<std::string, std::string> cods;
  for (const auto& r : Rows()) {
    SCOPED_TRACE(r.code);
    const std::string where = " WHERE CODPEDIDO = '" + orderID(r) + "'";
    EXPECT_TRUE(announced.count(r.code + "/" + orderID(r)));
    EXPECT_EQ(Await(*db, "SELECT STATUS FROM ifoodmovimento" + where, "P", 10s), "P");
    EXPECT_EQ(db->Scalar("SELECT PLATAFORMA FROM ifoodmovimento" + where).value_or(""), r.code);
    cods[r.code] = db->Scalar("SELECT COD FROM ifoodmovimento" + where).value_or("0");
    EXPECT_NE(db->Scalar("SELECT COUNT(*) FROM ifooddetmovimento WHERE CODMOV = " + cods[r.code]), "0");
    EXPECT_NE(db->Scalar("SELECT COUNT(*) FROM ifoodpagamentos WHERE CODMOV = " + cods[r.code]), "0");
    // Acknowledged on the platform, except where the platform lists its orders instead.
    if (r.code == "AD") {
      EXPECT_TRUE(peers[r.code]->AckBodies().empty());
    } else {
      EXPECT_EQ(peers[r.code]->events().AckedCount(), 1u);
    }
  }

  // The operator accepts each; the ERP takes it (a sale, the row at "I") and the loops confirm.
  int sale = 700;
  for (const auto& r : Rows()) {
    auto acc = httpapi::testing::Do(env.port, "POST", "/v1/erp/import/" + cods[r.code], {{"X-API-Key", "test-key"}});
    EXPECT_EQ(acc.status / 100, 2) << r.code << " " << acc.body;
    EXPECT_EQ(Await(*db, "SELECT STATUS FROM ifoodmovimento WHERE COD = " + cods[r.code], "A", 10s), "A") << r.code;
    ASSERT_TRUE(db->Exec("INSERT INTO movimento (COD, CODPEDIDOIFOOD, STATUS, STATUSIFOOD, ABERTO, TIPOATENDIMENTO) "
                         "VALUES (" + std::to_string(++sale) + ", '" + orderID(r) + "', 'A', 'I', 'S', '" +
                         (r.indoor ? "C" : "E") + "')"));
    ASSERT_TRUE(db->Exec("UPDATE ifoodmovimento SET STATUS = 'I' WHERE COD = " + cods[r.code]));
  }
  auto stepAll = [&](const std::string& sale_update, const std::string& want) {
    for (const auto& r : Rows()) {
      if (r.indoor) continue;
      ASSERT_TRUE(db->Exec("UPDATE movimento SET " + sale_update + " WHERE CODPEDIDOIFOOD = '" + orderID(r) + "'"));
    }
    for (const auto& r : Rows()) {
      if (r.indoor) continue;
      EXPECT_EQ(Await(*db, "SELECT STATUS FROM ifoodmovimento WHERE COD = " + cods[r.code], want, 30s), want)
          << r.code << " after " << sale_update;
    }
  };
  for (const auto& r : Rows()) {
    const std::string want = r.indoor ? "F" : "C";
    EXPECT_EQ(Await(*db, "SELECT STATUS FROM ifoodmovimento WHERE COD = " + cods[r.code], want, 30s), want) << r.code;
  }
  stepAll("STATUS = 'T'", "T");
  // Ready: the sale's own status moves on, so the dispatch query no longer lists it.
  stepAll("STATUS = 'A', STATUSIFOOD = 'V'", "V");
  // Closed: the platform's sales conclude through the life-cycle loop; the eat-in sale was
  // concluded on confirmation and is closed by the ERP.
  for (const auto& r : Rows()) {
    const std::string set = r.indoor ? "ABERTO = 'N', STATUSIFOOD = 'F'" : "ABERTO = 'N'";
    ASSERT_TRUE(db->Exec("UPDATE movimento SET " + set + " WHERE CODPEDIDOIFOOD = '" + orderID(r) + "'"));
  }
  for (const auto& r : Rows()) {
    SCOPED_TRACE(r.code);
    const std::string where = " WHERE CODPEDIDO = '" + orderID(r) + "'";
    EXPECT_EQ(Await(*db, "SELECT STATUS FROM ifoodmovimentoam" + where, "F", 40s), "F");
    EXPECT_EQ(Await(*db, "SELECT COUNT(*) FROM ifoodmovimento" + where, "0", 10s), "0");
  }

  for (const auto& r : Rows()) {
    SCOPED_TRACE(r.code);
    FakeODPeer& peer = *peers[r.code];
    std::vector<std::string> actions;
    for (const auto& a : peer.Actions()) {
      if (a.order_id == orderID(r)) actions.push_back(a.action);
    }
    EXPECT_EQ(actions, r.actions);
    EXPECT_TRUE(peer.Complaints().empty()) << peer.Complaints().front();
  }

  // What the rows carry besides their actions.
  for (const auto& a : peers["AD"]->Actions()) {
    EXPECT_EQ(a.body == "{}", a.action != "confirm") << a.action << " " << a.body;
  }
  for (const auto& a : peers["MCAI"]->Actions()) EXPECT_EQ(a.body, "") << a.action;
  for (const auto& a : peers["MP"]->Actions()) EXPECT_EQ(a.body, "") << a.action;
  for (const char* code : {"99", "QD"}) EXPECT_EQ(pollHeader(*peers[code]), "[\"42\"]") << code;
  for (const char* code : {"BD", "CCM", "P10"}) EXPECT_EQ(pollHeader(*peers[code]), "<none>") << code;
  bool self_service = false;
  for (const auto& q : peers["MC"]->http().Requests()) {
    self_service |= q.Path().ends_with("/events:polling") && q.Query().find("eventType=AUTOATENDIMENTO") != std::string::npos;
  }
  EXPECT_TRUE(self_service);
  for (const auto& q : peers["AD"]->http().Requests()) {
    EXPECT_FALSE(q.Path().ends_with("/acknowledgment"));
    if (q.method == "GET") {
      EXPECT_EQ(q.Header("x-merchant-id").value_or(""), "42");
      EXPECT_EQ(q.Header("client-type").value_or(""), "rest");
    }
  }
  FakeODPeer& kt = *peers["KT"];
  EXPECT_EQ(kt.OnboardingBodies().size(), 1u);
  EXPECT_EQ(kt.GrantCount("shop_level_authorization_code"), 1);
  EXPECT_EQ(db->Scalar("SELECT TOKEN FROM configplataformaloja WHERE PLATAFORMA = 'KT'").value_or(""),
            kt.LastAccessToken());
  const std::string kt_raw =
      db->Scalar("SELECT JSON FROM ifoodpedidosjson WHERE CODPEDIDO = '" + orderID(Rows()[11]) + "'").value_or("");
  EXPECT_EQ(kt_raw.find("ENC_"), std::string::npos);
  EXPECT_NE(kt_raw.find("plain-1"), std::string::npos);
  EXPECT_TRUE(backend.Stop());

  // Keeta's session survives a restart: the next start polls with it and asks for no new one.
  const std::size_t polls = pollCount(kt);
  testing::FlowBackend again;
  for (auto end = std::chrono::steady_clock::now() + 20s;
       pollCount(kt) == polls && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(pollCount(kt), polls);
  EXPECT_EQ(kt.Grants().size(), 1u) << kt.Grants().back().grant_type;
  EXPECT_TRUE(again.Stop());
}

// The Open Delivery panels through the local API on the running backend: refused bodies, and a
// Tavelo save that keeps the stored application credentials while the account goes on polling
// with the new merchant id.
TEST(ODFlow, PanelsSaveThroughTheLocalAPIAndTheAccountFollows) {
  QUINTARO_REQUIRE_TEST_DB(db);
  testing::RunEnv env;
  FlowVars vars;
  ASSERT_NO_FATAL_FAILURE(
      prepareERP(*db, vars,
                 {"INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, CLIENTID, CLIENTSECRET, ATIVO) "
                  "VALUES ('TD', 'default', 'm1', 'stored-id', 'stored-secret', 'S')"}));
  FakeODPeer td(opendelivery::SpecTaveloDelivery());
  vars.Set("QUINTARO_TAVELODELIVERY_BASE_URL", td.BaseURL());
  vars.Set("QUINTARO_TAVELODELIVERY_CLIENT_ID", "cid");
  vars.Set("QUINTARO_TAVELODELIVERY_CLIENT_SECRET", "secret");
  vars.Set("QUINTARO_TAVELODELIVERY_POLL_SECONDS", "5");
  testing::FlowBackend backend;

  auto polledWith = [&](const std::string& merchant) {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      for (const auto& q : td.http().Requests()) {
        if (q.Path().ends_with("/events:polling") && q.Header("x-polling-merchants") == merchant) return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  ASSERT_TRUE(polledWith("m1"));
  // Every platform of the table has its provider filed under its own code once the bootstrap,
  // which may still run after Tavelo's first poll, has reached it.
  std::set<std::string> registered;
  auto all_registered = [&] {
    for (auto make : opendelivery::platformSpecs()) {
      if (!registered.count(make().Code)) return false;
    }
    return true;
  };
  for (auto end = std::chrono::steady_clock::now() + 20s; !all_registered() && std::chrono::steady_clock::now() < end;) {
    auto listed = core::Json::parse(
        httpapi::testing::Do(env.port, "GET", "/v1/platforms", {{"X-API-Key", "test-key"}}).body, nullptr, false);
    registered.clear();
    for (const auto& p : listed.value("platforms", core::Json::array())) {
      if (p.value("registered", false)) registered.insert(p.value("code", ""));
    }
    if (!all_registered()) std::this_thread::sleep_for(100ms);
  }
  for (auto make : opendelivery::platformSpecs()) EXPECT_TRUE(registered.count(make().Code)) << make().Code;

  struct Case {
    std::string code, body;
    int status;
    std::string error;  // prefix; empty on success
  };
  const std::vector<Case> cases = {
      {"TD", "{", 400, "JSON inválido: "},
      {"BD", R"({"active":"yes"})", 400, "JSON inválido: "},
      {"99", R"({"merchant_id":"  ","client_id":"c","client_secret":"s"})", 400, "merchant_id é obrigatório"},
      {"XX", R"({"active":true})", 404, "plataforma sem painel de configuração registrado"},
      {"BD", R"({"client_id":"c","client_secret":"s","extra":[1]})", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + " " + c.body);
    auto a = httpapi::testing::Do(env.port, "PUT", "/v1/settings/platforms/" + c.code,
                                  {{"X-API-Key", "test-key"}, {"Content-Type", "application/json"}}, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (!c.error.empty()) {
      EXPECT_TRUE(core::Json::parse(a.body, nullptr, false).value("error", "").starts_with(c.error)) << a.body;
    }
  }

  auto saved = httpapi::testing::Do(env.port, "PUT", "/v1/settings/platforms/TD",
                                    {{"X-API-Key", "test-key"}, {"Content-Type", "application/json"}},
                                    R"({"merchant_id":"m9","client_id":"mine","client_secret":"mine"})");
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(db->Scalar("SELECT CONCAT(IDLOJA, '|', CLIENTID, '|', CLIENTSECRET) FROM configplataformaloja "
                       "WHERE PLATAFORMA = 'TD'"),
            "m9|stored-id|stored-secret");
  EXPECT_TRUE(polledWith("m9"));
  auto view = httpapi::testing::Do(env.port, "GET", "/v1/settings/platforms/TD", {{"X-API-Key", "test-key"}});
  EXPECT_EQ(core::Json::parse(view.body, nullptr, false).value("merchant_id", ""), "m9") << view.body;
  EXPECT_TRUE(td.Complaints().empty());
  EXPECT_TRUE(backend.Stop());
}

}  // namespace
}  // namespace quintaro::boot
