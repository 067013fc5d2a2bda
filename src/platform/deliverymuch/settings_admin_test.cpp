// Delivery Much's settings panel over a recording settings writer, a live client and the fake
// authorisation server that the trial sign-in reaches.
#include "platform/deliverymuch/settings_admin.hpp"

#include <gtest/gtest.h>

#include "platform/deliverymuch/client_test_util.hpp"
#include "platform/kit/panel_test_util.hpp"
#include "ports/errors.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::deliverymuch {
namespace {

using testsupport::FakeDMPeer;
using testsupport::Fault;

core::Context Ctx() { return core::Context::Background(); }

// One settings panel with its recording store and optional live client. The callbacks given to the
// panel capture `this`, so a Panel must stay where it was built; code that has to hand one around
// keeps it behind a unique_ptr.
struct Panel {
  std::shared_ptr<testutil::RecordingWriter> store = std::make_shared<testutil::RecordingWriter>();
  std::shared_ptr<Client> live;
  // Counts the reloads asked for after a save, so a test can tell a finished save from one that
  // stopped halfway.
  int reconciles = 0;
  std::unique_ptr<SettingsAdmin> admin;

  // The configuration's group is `group`; a live default account runs on `live_cfg` when given.
  Panel(const DeliveryMuchConfig& group, std::optional<DeliveryMuchConfig> live_cfg) {
    if (live_cfg) live = NewClient(nullptr, "default", *live_cfg);
    // The resolver reads `live` on each call, and a null there stands for an account that is not
    // running.
    admin = std::make_unique<SettingsAdmin>(group, [this] { return live; }, store);
    admin->WithReconcile([this] { ++reconciles; });
  }
  // Dereferences the result unchecked, which relies on Get never failing.
  std::string View() { return core::WriteJSON(*admin->Get(Ctx())); }
};

// Compares the whole view as text, so a new, missing or reordered key fails the test too. The
// cases cross the configuration's group with the running client to show which of them each field
// comes from.
TEST(DMSettingsAdmin, Views) {
  FakeDMPeer peer;
  DeliveryMuchConfig group = testutil::ReadyConfig(peer);
  DeliveryMuchConfig live = group;
  live.BaseURL = "https://env.example/api";
  live.BaseFromEnv = true;
  // Four distinct marker values, one for each secret field, so that a leak of any of them can be
  // found by searching the view.
  live.Password = "pw-secret";
  live.ClientSecret = "app-secret";
  live.AccessToken = "tok-secret";
  live.RefreshToken = "ref-secret";
  // Paired with a running account that does have the application's secret, this group shows that
  // the client's value wins: the view still reports has_app_credentials as true.
  DeliveryMuchConfig no_app = group;
  no_app.ClientSecret.clear();
  // Copied from `live` after its markers were set, so it still carries the other three secrets
  // while the missing password turns has_senha and ingest_ready false.
  DeliveryMuchConfig half = live;
  half.Password.clear();
  half.Active = false;

  struct Case {
    std::string name;
    DeliveryMuchConfig group;
    std::optional<DeliveryMuchConfig> live;
    std::string want;
  };
  // The group has a login and a password of its own, yet without a running account the view shows
  // an empty login and has_senha false: only the application credentials are taken from the group.
  const std::vector<Case> cases = {
      {"no running account: the group's application credentials", group, std::nullopt,
       R"({"base_url":"","base_url_locked_by_env":false,"login":"","has_senha":false,"has_app_credentials":true,)"
       R"("ingest_ready":false,"database_available":true,"active":true})"},
      {"no running account, no application", no_app, std::nullopt,
       R"({"base_url":"","base_url_locked_by_env":false,"login":"","has_senha":false,"has_app_credentials":false,)"
       R"("ingest_ready":false,"database_available":true,"active":true})"},
      {"running account", no_app, live,
       R"({"base_url":"https://env.example/api","base_url_locked_by_env":true,"login":"loja","has_senha":true,)"
       R"("has_app_credentials":true,"ingest_ready":true,"database_available":true,"active":true})"},
      {"running account without a password, switched off", group, half,
       R"({"base_url":"https://env.example/api","base_url_locked_by_env":true,"login":"loja","has_senha":false,)"
       R"("has_app_credentials":true,"ingest_ready":false,"database_available":true,"active":false})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Panel p(tc.group, tc.live);
    const std::string view = p.View();
    EXPECT_EQ(view, tc.want);
    for (const char* secret : {"pw-secret", "app-secret", "tok-secret", "ref-secret"}) {
      EXPECT_EQ(view.find(secret), std::string::npos) << secret;
    }
  }

  // No configuration, resolver or store: the null resolver counts as no running account, and Get
  // must still answer.
  SettingsAdmin bare(std::nullopt, nullptr, nullptr);
  EXPECT_EQ(bare.PlatformCode(), "DM");
  EXPECT_EQ(bare.DisplayName(), "Delivery Much");
  auto v = bare.Get(Ctx());
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["database_available"], false);
  EXPECT_EQ((*v)["has_app_credentials"], false);
}

// Follows each save through to its four effects: the sign-ins the peer saw, the writes the store
// received, the reload, and the state of the live client. The panel is new for every case, but the
// peer is shared by all of them.
TEST(DMSettingsAdmin, Saves) {
  FakeDMPeer peer;  // signs in "loja" / "senha"
  const DeliveryMuchConfig group = testutil::ReadyConfig(peer);
  DeliveryMuchConfig held = group;
  held.Password = "senha";
  DeliveryMuchConfig held_other = group;
  // A body with only a login is tried with this held password and so fails, while a body with only
  // the right password succeeds.
  held_other.Password = "antiga";  // the held password is wrong for the peer

  struct Case {
    std::string name;
    std::optional<DeliveryMuchConfig> live;
    std::string body;
    // Compared as a prefix because the sign-in failure appends the cause after the colon.
    std::string error;                // prefix; "": saved
    // Credentials are recorded as login|password. Nothing after the bar, as in "credentials
    // loja|", means the save passed no new password.
    std::vector<std::string> writes;  // what the store received
    int grants = 0;                   // trial sign-ins the peer saw
    // The defaults are the state of `held`, so a case names these only when the save changes them
    // or the account starts from something else.
    std::string live_login = "loja";  // the live client afterwards
    std::string live_password = "senha";
    bool live_active = true;
    std::optional<Fault> token_fault;
  };
  // Texts are trimmed before they are judged: " loja " is saved as "loja", and a login of two
  // spaces counts as absent, which makes that body a plain switch with no sign-in.
  const std::vector<Case> cases = {
      {"switch alone", held, R"({"active":false})", "", {"active false"}, 0, "loja", "senha", false},
      {"switch with blank texts", held, R"({"active":true,"login":"  ","senha":""})", "", {"active true"}},
      {"switch without a running account", std::nullopt, R"({"active":false})", "", {"active false"}},
      {"full save", held, R"({"login":" loja ","senha":" senha "})", "", {"credentials loja|senha"}, 1},
      {"only the login: the held password signs in and stays stored", held, R"({"login":"loja"})", "",
       {"credentials loja|"}, 1},
      {"only the password: the held login", held_other, R"({"senha":"senha","active":false})", "",
       {"credentials loja|senha", "active false"}, 1, "loja", "senha", false},
      {"first save without a running account", std::nullopt, R"({"login":"loja","senha":"senha"})", "",
       {"credentials loja|senha"}, 1},
      {"no login given or held", std::nullopt, R"({"senha":"senha"})",
       "usuário da loja obrigatório na primeira configuração"},
      {"no password given or held", std::nullopt, R"({"login":"loja","active":true})",
       "senha da loja obrigatória na primeira configuração"},
      {"wrong password", held, R"({"login":"loja","senha":"errada"})", "falha ao autenticar no Delivery Much: ", {},
       1},
      {"wrong held password", held_other, R"({"login":"outra"})", "falha ao autenticar no Delivery Much: ", {}, 1,
       "loja", "antiga"},
      // The trial's hold on sign-ins is its own: the live client still signs in afterwards.
      {"sign-ins refused for a while", held, R"({"senha":"senha"})", "falha ao autenticar no Delivery Much: ", {}, 0,
       "loja", "senha", true, Fault::Status(429, 1, R"({"error":"too_many_attempts"})")},
      {"unknown keys ignored", held, R"({"login":"loja","extra":{"a":[1]},"merchant_id":7})", "",
       {"credentials loja|"}, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Panel p(group, tc.live);
    if (tc.token_fault) peer.faults().Set("token", *tc.token_fault);
    // Earlier cases have already left grants on the shared peer, so only the difference belongs to
    // this case. A full save adds 1; the faulted case adds 0, as its request is refused before a
    // grant is recorded.
    const std::size_t before = peer.Grants().size();
    auto r = p.admin->Put(Ctx(), tc.body);
    // Cleared before the checks, because the live client signs in further down and must meet a
    // healthy server.
    peer.faults().ClearAll();
    EXPECT_EQ(peer.Grants().size() - before, static_cast<std::size_t>(tc.grants));
    kit::testutil::ExpectSaveOutcome(r, tc.error, tc.writes, p.store->Calls(), p.reconciles);
    if (p.live) {
      const DeliveryMuchConfig c = p.live->ConfigSnapshot();
      EXPECT_EQ(c.Username, tc.live_login);
      EXPECT_EQ(c.Password, tc.live_password);
      EXPECT_EQ(c.Active, tc.live_active);
      // The trial's token was dropped: the live client asks for its own.
      EXPECT_TRUE(c.AccessToken.empty());
      // Has to follow the check for an empty token, since this call fetches one. The grant it adds
      // is not charged to the next case, which takes a new count first.
      if (tc.token_fault) {
        EXPECT_TRUE(p.live->Token(Ctx())) << "the trial's refusal held the live client back";
      }
    }
  }
  EXPECT_TRUE(peer.Complaints().empty());
}

// A malformed body must stop at decoding: no token request, and a live client that keeps its login
// and switch.
TEST(DMSettingsAdmin, BadBodiesAreRefusedBeforeTheTrialSignIn) {
  FakeDMPeer peer;
  const DeliveryMuchConfig cfg = testutil::ReadyConfig(peer);
  // Takes a factory rather than a panel, so each bad body can be tried on a fresh one.
  kit::testutil::ExpectBadBodiesRefused(
      "login", [&] { return std::make_unique<Panel>(cfg, cfg); },
      [](Panel& p) {
        EXPECT_EQ(p.live->ConfigSnapshot().Username, "loja");
        EXPECT_TRUE(p.live->Active());
      });
  EXPECT_EQ(peer.TokenRequests(), 0);
}

// Separates two kinds of store failure. An ordinary error is logged in full and answered with a
// general message, while a refusal meant for the user is answered in its own words.
TEST(DMSettingsAdmin, StoreFailuresAndNoDatabase) {
  FakeDMPeer peer;
  testsupport::LogCapture cap;
  Panel p(testutil::ReadyConfig(peer), testutil::ReadyConfig(peer));
  p.store->refusal = core::Error("Data too long for column 'LOGIN' at row 1");
  auto r = p.admin->Put(Ctx(), R"({"login":"loja"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), ports::kSettingsSaveFailed);
  // The trial sign-in passed and the write was attempted, so the failure comes from the store and
  // not from an earlier check.
  EXPECT_EQ(p.store->Calls(), (std::vector<std::string>{"credentials loja|"}));
  // A failed write must not trigger the reload.
  EXPECT_EQ(p.reconciles, 0);
  auto line = cap.log.FindJson("code", "DM_SETTINGS_SAVE_FAIL");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["msg"], "falha ao gravar configurações do Delivery Much");
  // The database's own text belongs in the log line only; the answer above carries none of it.
  EXPECT_NE((*line)["err"].get<std::string>().find("Data too long"), std::string::npos);

  p.store->refusal = ports::SettingRefused("login longo demais");
  // Takes the switch-only path, so this covers the store failure there as the first save did for
  // credentials.
  auto refused = p.admin->Put(Ctx(), R"({"active":false})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "login longo demais");
  EXPECT_TRUE(p.live->Active()) << "a refused switch reached the live client";

  // One panel lacks the store and the other the configuration; both must give the same answer,
  // even for a body that only sets the switch.
  SettingsAdmin no_db(p.live->ConfigSnapshot(), nullptr, nullptr);
  SettingsAdmin no_config(std::nullopt, nullptr, p.store);
  for (auto* panel : {&no_db, &no_config}) {
    auto none = panel->Put(Ctx(), R"({"active":true})");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "banco não configurado");
  }
}

}  // namespace
}  // namespace quintaro::deliverymuch
