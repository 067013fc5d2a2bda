/*
 * Drives the platform routes through a full router, first with fakes and then over the test
 * database. The plain tests fill a Deps by hand and check the answers when dependencies are
 * absent, the health rules and the removal of secrets. The database fixture adds a recording
 * panel, a fake reconciler and a health tracker on a fake clock, and its tests keep pointers to
 * them to see what the handlers passed on. Dependencies are set before the router is built, and a
 * test that changes them builds a new one.
 */
#include "adapters/httpapi/platform_routes.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "adapters/httpapi/routes_test_util.hpp"
#include "core/clock.hpp"
#include "core/time.hpp"
#include "platform/platsettings/health_tracker.hpp"
#include "platform/platsettings/registry.hpp"

namespace quintaro::httpapi {
namespace {

using testing::BodyJSON;
using testing::CallV1;
using testing::FakeReconciler;
using testing::kTestKey;
using testing::LogCapture;

// A settings panel that keeps what it was given and refuses what is not JSON.
class RecordingPanel final : public platsettings::Admin {
 public:
  explicit RecordingPanel(std::string code) : code_(std::move(code)) {}
  std::string PlatformCode() const override { return code_; }
  std::string DisplayName() const override { return "Painel " + code_; }
  // The keys are deliberately out of alphabetical order and one value holds markup, so the read
  // test can check that order is kept and that angle brackets are escaped.
  core::Result<core::OrderedJson> Get(const core::Context&) override {
    if (!fail_get.empty()) return core::Fail("{}", fail_get);
    return core::OrderedJson{{"z", 1}, {"a", "<b>"}};
  }
  core::Result<void> Put(const core::Context&, std::string_view body) override {
    // Recorded before parsing, so a refused body is counted as well.
    bodies.emplace_back(body);
    if (auto j = core::ParseJSON(body); !j) return core::Fail("json inválido: {}", j.error().message());
    return {};
  }
  std::vector<std::string> bodies;
  // When not empty, Get fails with this text.
  std::string fail_get;

 private:
  std::string code_;
};

class FakeCodes final : public ProviderCodes {
 public:
  // Holds "IF" in both cases to show that an extra spelling adds no row and disturbs no match.
  std::vector<std::string> RegisteredCodes() const override { return {"DD", "IF", "if"}; }
};

// An account store that hands every secret over, as a careless store might.
// 2025-05-04 16:22:10 UTC.
core::SysTime MayFourth() {
  core::CivilTime c;
  c.year = 2025;
  c.month = 5;
  c.day = 4;
  c.hour = 16;
  c.minute = 22;
  c.second = 10;
  return core::FromCivil(c);
}

// Passing `{}` for a time means that it never happened.
platsettings::AccountHealth Health(core::SysTime ok, core::SysTime err, std::string msg) {
  platsettings::AccountHealth h;
  h.LastOK = ok;
  h.LastErr = err;
  h.LastErrMsg = std::move(msg);
  return h;
}

// Ignores the platform and id it is given: every list returns the same account with all four
// secrets filled in, a delete finds nothing, and a save succeeds without keeping anything.
class LeakyStore final : public PlatformAccountStore {
 public:
  core::Result<bool> DeletePlatformAccount(const core::Context&, std::string_view, std::string_view) override {
    return false;
  }
  core::Result<std::vector<domain::PlatformAccount>> ListPlatformAccounts(const core::Context&,
                                                                          std::string_view) override {
    domain::PlatformAccount a;
    a.Plataforma = "AA";
    a.IDConta = "default";
    a.ClientSecret = "SECRET-1";
    a.Token = "TOKEN-1";
    a.AuthorizationCode = "AUTHCODE-1";
    a.Senha = "SENHA-1";
    return std::vector<domain::PlatformAccount>{a};
  }
  core::Result<void> UpsertPlatformAccount(const core::Context&, const domain::PlatformAccount&) override {
    return {};
  }
};

// With nothing but a key configured, the settings routes must be absent while the two views still
// answer.
TEST(PlatformRoutes, WithoutDependencies) {
  Deps none;
  none.Cfg.APIStaticKey = std::string(kTestKey);
  auto h = NewRouter(none);
  struct Case {
    const char* method;
    const char* path;
  } unregistered[] = {
      {"GET", "/v1/settings/platforms"},
      {"GET", "/v1/settings/platforms/IF"},
      {"PUT", "/v1/settings/platforms/IF"},
      {"GET", "/v1/settings/platforms/IF/accounts"},
      {"PUT", "/v1/settings/platforms/IF/accounts/a"},
      {"DELETE", "/v1/settings/platforms/IF/accounts/a"},
  };
  for (const auto& c : unregistered) {
    // A caller without the key gets 401 even for a route that is not registered, so the key is
    // checked before the route is looked up. With the key the same path gives 404.
    EXPECT_EQ(CallV1(h, c.method, c.path, {}, /*with_key=*/false).Status(), 401) << c.path;
    EXPECT_EQ(CallV1(h, c.method, c.path, "{}").Status(), 404) << c.path;
  }
  EXPECT_EQ(CallV1(h, "GET", "/v1/platforms/health").Body(), "[]\n");
  auto platforms = BodyJSON(CallV1(h, "GET", "/v1/platforms"))["platforms"];
  // The catalogue lists all 19 platforms whether or not any provider is registered.
  ASSERT_EQ(platforms.size(), 19u);
  for (const auto& p : platforms) EXPECT_EQ(p["registered"], false) << p;
  EXPECT_EQ(CallV1(h, "GET", "/v1/platforms", {}, false).Status(), 401);
}

TEST(PlatformRoutes, ProviderAndHealthViews) {
  core::FakeClock clock(MayFourth());
  auto health = platsettings::NewPlatformHealthTracker(clock);
  // IF has only a success and DD only an error, so each row shows one side: IF has a time and no
  // error text, DD an error and an empty time.
  health->MarkAccountAlive("IF", "");
  health->MarkAccountError("DD", "", "timeout");
  Deps d;
  d.Cfg.APIStaticKey = std::string(kTestKey);
  d.Registry = std::make_shared<FakeCodes>();
  d.PlatformHealth = health;
  auto h = NewRouter(d);

  auto platforms = BodyJSON(CallV1(h, "GET", "/v1/platforms"))["platforms"];
  ASSERT_EQ(platforms.size(), 19u);
  EXPECT_EQ(platforms[0]["code"], "IF");
  EXPECT_EQ(platforms[0]["registered"], true);
  EXPECT_EQ(platforms[1]["code"], "DD");
  EXPECT_EQ(platforms[1]["registered"], true);
  EXPECT_EQ(platforms[2]["registered"], false);

  auto rows = BodyJSON(CallV1(h, "GET", "/v1/platforms/health"));
  ASSERT_EQ(rows.size(), 2u) << rows;
  // Rows are picked by platform code, so the test does not depend on the tracker's order.
  for (const auto& row : rows) {
    if (row["platform"] == "IF") {
      EXPECT_EQ(row["state"], "ok");
      EXPECT_EQ(row["healthy"], true);
      EXPECT_EQ(row["last_seen"], core::FormatDateTime(clock.Now(), true));
      EXPECT_FALSE(row.contains("last_error"));
    } else {
      EXPECT_EQ(row["healthy"], false);
      EXPECT_EQ(row["last_seen"], "");
      EXPECT_EQ(row["last_error"], "timeout");
    }
  }
}

TEST(PlatformRoutes, AccountHealth) {
  const core::SysTime t0 = MayFourth();
  const core::SysTime t1 = t0 + std::chrono::minutes(1);
  using H = platsettings::AccountHealth;
  // Covers each way the two times can relate: no entry, neither set, success later, error later,
  // and error with no success. Whole objects are compared, so the "ok" case also proves that the
  // older message "old" is left out.
  struct Case {
    const char* name;
    std::optional<H> h;
    core::OrderedJson want;
  } cases[] = {
      {"unknown", std::nullopt, {{"status", "idle"}}},
      {"never polled", H{}, {{"status", "idle"}}},
      {"ok", Health(t1, t0, "old"), {{"status", "ok"}, {"last_seen", core::FormatRFC3339Local(t1)}}},
      {"error after success",
       Health(t0, t1, "401"),
       {{"status", "error"}, {"last_seen", core::FormatRFC3339Local(t0)}, {"last_error", "401"}}},
      {"error, never ok", Health({}, t1, "dns"), {{"status", "error"}, {"last_error", "dns"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(deriveAccountHealth(c.h), c.want) << c.name;
}

// The store returns its secrets in full, so only the handler can be what removes them.
TEST(PlatformRoutes, AccountListNeverCarriesASecret) {
  Deps d;
  d.Cfg.APIStaticKey = std::string(kTestKey);
  d.PlatformAccounts = std::make_shared<LeakyStore>();
  auto w = CallV1(NewRouter(d), "GET", "/v1/settings/platforms/aa/accounts");
  ASSERT_EQ(w.Status(), 200);
  // Searches the raw body, which would also catch a secret placed under an unexpected key.
  for (const char* secret : {"SECRET-1", "TOKEN-1", "AUTHCODE-1", "SENHA-1"}) {
    EXPECT_EQ(w.Body().find(secret), std::string::npos) << secret << " in " << w.Body();
  }
  auto a = BodyJSON(w)["accounts"][0];
  // The key stays in the answer with an empty value. No tracker is set in this test, hence the
  // idle health.
  EXPECT_EQ(a["client_secret"], "");
  EXPECT_EQ(a["health"], core::Json({{"status", "idle"}}));
}

class PlatformRoutesDB : public testing::RoutesDBTest {
 protected:
  void SetUp() override {
    RoutesDBTest::SetUp();
    // A skip raised in the base SetUp ends only that function, so this one has to stop by itself
    // before it goes on.
    if (IsSkipped()) return;
    settings_->Register(panel_);
    deps_.PlatformSettings = settings_;
    deps_.AccountReconciler = reconciler_;
    deps_.PlatformHealth = health_;
  }
  std::shared_ptr<platsettings::Registry> settings_ = platsettings::NewRegistry();
  std::shared_ptr<RecordingPanel> panel_ = std::make_shared<RecordingPanel>("TD");
  std::shared_ptr<FakeReconciler> reconciler_ = std::make_shared<FakeReconciler>();
  // Must stay above the tracker: members are initialised in declaration order, and the tracker is
  // built from this clock.
  core::FakeClock clock_;
  std::shared_ptr<platsettings::PlatformHealthTracker> health_ = platsettings::NewPlatformHealthTracker(clock_);
};

TEST_F(PlatformRoutesDB, CatalogueFollowsTheEnabledSetAndTheActiveAccounts) {
  // IF has one inactive and one active account, and a single active one is enough to mark the
  // platform active. DD has only an inactive one.
  ASSERT_TRUE(db().Exec("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, ATIVO) VALUES "
                        "('DD', 'a', 'N'), ('IF', 'a', 'N'), ('IF', 'b', 'S')"));
  auto all = BodyJSON(CallV1(router(), "GET", "/v1/settings/platforms"))["platforms"];
  ASSERT_EQ(all.size(), 19u);
  // TD is the one platform with a panel in this fixture, and it has no account row, so it is
  // available but inactive.
  EXPECT_EQ(all[4]["code"], "TD");
  EXPECT_EQ(all[4]["settings_available"], true);
  EXPECT_EQ(all[4]["active"], false);

  deps_.EnabledPlatforms = {"IF", "DD"};
  auto w = CallV1(router(), "GET", "/v1/settings/platforms");
  EXPECT_EQ(w.Status(), 200);
  auto two = BodyJSON(w)["platforms"];
  // The entries keep the catalogue's order, IF before DD, although the set itself sorts DD first.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["code"], "IF");
  EXPECT_EQ(two[0]["active"], true);
  EXPECT_EQ(two[0]["settings_available"], false);
  EXPECT_EQ(two[1]["code"], "DD");
  EXPECT_EQ(two[1]["active"], false);

  // No active flags from a reader without the capability.
  deps_.Reader.reset();
  // The active IF account is still in the table, so the flag turns false only because no reader is
  // there to report it.
  EXPECT_EQ(BodyJSON(CallV1(router(), "GET", "/v1/settings/platforms"))["platforms"][0]["active"], false);
}

TEST_F(PlatformRoutesDB, PanelReadAndSave) {
  LogCapture cap;
  auto h = router();
  // IF is a known platform, but no panel was registered for it, so both the read and the save give
  // 404.
  auto none = CallV1(h, "GET", "/v1/settings/platforms/IF");
  EXPECT_EQ(none.Status(), 404);
  EXPECT_EQ(BodyJSON(none)["error"], "plataforma sem painel de configuração registrado");
  EXPECT_EQ(CallV1(h, "PUT", "/v1/settings/platforms/IF", "{}").Status(), 404);

  // The escaped spaces and lower case must still lead to the panel registered as "TD".
  auto view = CallV1(h, "GET", "/v1/settings/platforms/%20td%20");
  EXPECT_EQ(view.Status(), 200);
  // Compares the exact text, since parsed JSON would hide both the key order and the escaping.
  EXPECT_EQ(view.Body(), "{\"z\":1,\"a\":\"\\u003cb\\u003e\"}\n");
  panel_->fail_get = "sem conta padrão";
  auto failed = CallV1(h, "GET", "/v1/settings/platforms/td");
  EXPECT_EQ(failed.Status(), 400);
  EXPECT_EQ(BodyJSON(failed)["error"], "sem conta padrão");
  EXPECT_TRUE(cap.log.FindJson("code", "PLATFORM_SETTINGS_GET_FAIL"));

  auto saved = CallV1(h, "PUT", "/v1/settings/platforms/td", R"({"base_url":"https://x"})");
  EXPECT_EQ(saved.Status(), 200);
  EXPECT_EQ(BodyJSON(saved), core::Json({{"status", "saved"}}));
  // Past the cut the panel gets the first 1 MiB, and refuses it.
  std::string big = "{\"pad\":\"" + std::string(2u << 20, 'x') + "\"}";
  // The text is 2,097,152 characters of padding plus 10 of JSON around it; the cut at 1,048,576
  // bytes falls inside the padding, so the string and object never close.
  auto cut = CallV1(h, "PUT", "/v1/settings/platforms/TD", big);
  EXPECT_EQ(cut.Status(), 400);
  // One body from the good save and one from the cut save. The earlier PUT to IF was answered
  // before any panel was called.
  ASSERT_EQ(panel_->bodies.size(), 2u);
  EXPECT_EQ(panel_->bodies[1].size(), 1'048'576u);
  auto warn = cap.log.FindJson("code", "PLATFORM_SETTINGS_PUT_FAIL");
  ASSERT_TRUE(warn);
  EXPECT_EQ((*warn)["msg"], "falha ao salvar configurações da plataforma");
  EXPECT_TRUE(reconciler_->codes.empty());  // the panel reconciles on its own
}

TEST_F(PlatformRoutesDB, AccountsSaveListAndDelete) {
  LogCapture cap;
  auto h = router();
  // A platform with no accounts gives an empty array, not null.
  EXPECT_EQ(CallV1(h, "GET", "/v1/settings/platforms/TD/accounts").Body(), "{\"accounts\":[]}\n");

  // The path names the account, whatever the body says; code upper-cased, id trimmed.
  auto saved = CallV1(h, "PUT", "/v1/settings/platforms/td/accounts/%20Loja-B%20",
                      R"({"plataforma":"IF","id_conta":"other","nome_loja":"Loja B","client_id":"cid",
                          "client_secret":"SECRET-2","token":"TOKEN-2","authorization_code":"AUTHCODE-2","senha":"SENHA-2",
                          "ativo":true,"unknown":1})");
  EXPECT_EQ(saved.Status(), 200);
  EXPECT_EQ(BodyJSON(saved), core::Json({{"status", "saved"}}));
  // The query reads a single row back: upper-case code, trimmed id, and the JSON true stored as
  // 'S'.
  EXPECT_EQ(scalar("SELECT CONCAT(PLATAFORMA, '#', IDCONTA, '#', NOMELOJA, '#', ATIVO) FROM configplataformaloja"),
            "TD#Loja-B#Loja B#S");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM configplataformaloja WHERE IDCONTA='other'"), "0");
  EXPECT_EQ(reconciler_->codes, std::vector<std::string>{"TD"});
  // The request sets no deadline of its own here, so this one comes from the reconcile step.
  EXPECT_TRUE(reconciler_->had_deadline);

  // Marked under the normalised code and id, which is what the list handler must use to find it.
  health_->MarkAccountAlive("TD", "Loja-B");
  auto list = CallV1(h, "GET", "/v1/settings/platforms/%20td/accounts");
  ASSERT_EQ(list.Status(), 200);
  for (const char* secret : {"SECRET-2", "TOKEN-2", "AUTHCODE-2", "SENHA-2"}) {
    EXPECT_EQ(list.Body().find(secret), std::string::npos) << secret << " in " << list.Body();
  }
  auto a = BodyJSON(list)["accounts"][0];
  EXPECT_EQ(a["id_conta"], "Loja-B");
  // The flags still tell the screen that a token and a password are stored, although their values
  // were withheld above.
  EXPECT_EQ(a["has_token"], true);
  EXPECT_EQ(a["has_senha"], true);
  EXPECT_EQ(a["health"], core::Json({{"status", "ok"}, {"last_seen", core::FormatRFC3339Local(clock_.Now())}}));

  // Refused bodies and paths store and reconcile nothing.
  struct Bad {
    const char* path;
    std::string body;
    int status;
    const char* error;
  } bad[] = {
      {"/v1/settings/platforms/TD/accounts/x", "", 400, "JSON inválido"},
      {"/v1/settings/platforms/TD/accounts/x", "nome_loja=x", 400, "JSON inválido"},
      {"/v1/settings/platforms/TD/accounts/x", R"({"ativo":"S"})", 400, "JSON inválido"},
      {"/v1/settings/platforms/TD/accounts/x", R"({"ativo":true} trailing)", 400, "JSON inválido"},
      {"/v1/settings/platforms/TD/accounts/x", "{\"nome_loja\":\"" + std::string(1u << 20, 'x') + "\"}", 400,
       "JSON inválido"},
      {"/v1/settings/platforms/TD/accounts/%20%20", "{}", 400, "plataforma e id_conta são obrigatórios"},
  };
  for (const auto& c : bad) {
    auto w = CallV1(h, "PUT", c.path, c.body);
    EXPECT_EQ(w.Status(), c.status) << c.body.substr(0, 40);
    EXPECT_EQ(BodyJSON(w)["error"], c.error) << c.body.substr(0, 40);
  }
  // Only the account saved at the start remains, and the reconciler has still been called just
  // once.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM configplataformaloja"), "1");
  EXPECT_EQ(reconciler_->codes.size(), 1u);
  // Comes from the blank id, because a body that does not parse is answered without a log line.
  EXPECT_TRUE(cap.log.FindJson("code", "PLATFORM_SETTINGS_PUT_FAIL"));

  auto absent = CallV1(h, "DELETE", "/v1/settings/platforms/TD/accounts/Loja-C");
  EXPECT_EQ(absent.Status(), 404);
  EXPECT_EQ(BodyJSON(absent)["error"], "conta não encontrada");
  // Nothing was deleted, so there is no change for the runtime to pick up.
  EXPECT_EQ(reconciler_->codes.size(), 1u);

  // A failed reconcile still answers success, with one warn line.
  reconciler_->fail = "runtime parado";
  auto deleted = CallV1(h, "DELETE", "/v1/settings/platforms/td/accounts/Loja-B");
  EXPECT_EQ(deleted.Status(), 200);
  EXPECT_EQ(BodyJSON(deleted), core::Json({{"status", "deleted"}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM configplataformaloja"), "0");
  // The fake records the code even when told to fail, so the second "TD" shows that the delete did
  // reach it.
  EXPECT_EQ(reconciler_->codes, (std::vector<std::string>{"TD", "TD"}));
  auto warns = cap.log.FindAll("falha ao reconciliar contas em runtime");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0].find("runtime parado"), std::string::npos);
}

}  // namespace
}  // namespace quintaro::httpapi
