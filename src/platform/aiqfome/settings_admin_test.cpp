// The aiqfome settings panel over a recording settings writer, with and without a live client.
#include "platform/aiqfome/settings_admin.hpp"

#include <gtest/gtest.h>

#include "platform/kit/panel_test_util.hpp"
#include "ports/errors.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::aiqfome {
namespace {

core::Context Ctx() { return core::Context::Background(); }

// Turns each write into one line of text, so a test can compare what was written and in which
// order. An empty password shows as nothing after the bar, as in "credentials nova|".
class RecordingWriter final : public ports::AiqFomeSettingsWriter, public kit::testutil::WriteLog {
 public:
  core::Result<void> UpsertAFActive(const core::Context&, bool active) override {
    return Record(fmt::format("active {}", active));
  }
  core::Result<void> UpsertAFCredentials(const core::Context&, std::string_view user, std::string_view pw) override {
    return Record(fmt::format("credentials {}|{}", user, pw));
  }
};

// The configuration's section: the application's credentials and the base a live client is given.
AiqFomeConfig Section() {
  AiqFomeConfig c;
  c.BaseURL = "https://cfg.example";
  c.ClientID = "cid";
  c.ClientSecret = "app-secret";
  c.UserAgent = "contato@loja";
  return c;
}

// What the running account holds: the stored login over the section, another base address.
AiqFomeConfig Held() {
  AiqFomeConfig c = Section();
  // Differs from the section's address on purpose: after a save, the client's address tells
  // whether it was handed new settings or left alone.
  c.BaseURL = "https://live.example";
  c.BaseFromEnv = true;
  c.Username = "loja";
  c.Password = "s3nha-guardada";
  return c;
}

// The panel under test with everything it talks to: the recording store, the live client and a
// count of reconcile calls. The callbacks given to admin capture this, so a Panel has to stay
// where it was constructed.
struct Panel {
  std::shared_ptr<RecordingWriter> store = std::make_shared<RecordingWriter>();
  std::shared_ptr<Client> live;
  int reconciles = 0;
  std::unique_ptr<SettingsAdmin> admin;

  // A live default account holding `held` (none when nullopt).
  explicit Panel(std::optional<AiqFomeConfig> held, AiqFomeConfig section = Section()) {
    if (held) live = NewClient("default", *held);
    // The resolver reads live at the time of the call; a null pointer stands for no running
    // account.
    admin = std::make_unique<SettingsAdmin>(section, [this] { return live; }, store);
    admin->WithReconcile([this] { ++reconciles; });
  }
  std::string View() { return core::WriteJSON(*admin->Get(Ctx())); }
};

TEST(AFSettingsAdmin, Views) {
  Panel none(std::nullopt);
  EXPECT_EQ(none.admin->PlatformCode(), "AF");
  EXPECT_EQ(none.admin->DisplayName(), "AiqFome");
  // Without a live client the address and the login are empty even though the section has an
  // address. The application's credentials are still judged from the section, and active shows as
  // true.
  EXPECT_EQ(none.View(), R"({"base_url":"","base_url_locked_by_env":false,"login":"","has_senha":false,)"
                         R"("has_app_credentials":true,"ingest_ready":false,"database_available":true,"active":true})");
  // Clearing one of the application's credentials is enough to turn the flag off.
  AiqFomeConfig no_app = Section();
  no_app.ClientSecret.clear();
  EXPECT_EQ((*Panel(std::nullopt, no_app).admin->Get(Ctx()))["has_app_credentials"], false);

  // An inactive account can still be ready for ingestion: active is false below while ingest_ready
  // stays true.
  AiqFomeConfig held = Held();
  held.Active = false;
  Panel live(held);
  EXPECT_EQ(live.View(), R"({"base_url":"https://live.example","base_url_locked_by_env":true,"login":"loja",)"
                         R"("has_senha":true,"has_app_credentials":true,"ingest_ready":true,)"
                         R"("database_available":true,"active":false})");
  // Neither the store's password nor the application's secret may appear anywhere in the view, so
  // the whole text is searched.
  EXPECT_EQ(live.View().find("s3nha"), std::string::npos);
  EXPECT_EQ(live.View().find("app-secret"), std::string::npos);

  // A live client judges its own application credentials and readiness.
  held.ClientID.clear();
  held.Password.clear();
  // The section behind this panel still has its ClientID, so a false has_app_credentials can come
  // only from the live client's own configuration.
  auto v = *Panel(held).admin->Get(Ctx());
  EXPECT_EQ(v["has_app_credentials"], false);
  EXPECT_EQ(v["ingest_ready"], false);
  EXPECT_EQ(v["has_senha"], false);

  // With no section, no resolver and no store, Get must still give a view.
  SettingsAdmin bare(std::nullopt, nullptr, nullptr);
  auto b = bare.Get(Ctx());
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["database_available"], false);
  EXPECT_EQ((*b)["has_app_credentials"], false);
}

TEST(AFSettingsAdmin, Saves) {
  // One save and what it must leave behind. The defaults for user, password and active describe
  // the account before the save, so a row names them only up to the value it changes. They are
  // compared only after a successful save with a live client.
  struct Case {
    std::string name;
    bool live;  // a running default account holding Held()
    std::string body;
    std::string error;                // "": saved
    std::vector<std::string> writes;  // what the store received
    // The live client afterwards.
    std::string user = "loja", password = "s3nha-guardada";
    bool active = true;
    bool handed = false;  // given the section's settings (its base address)
  };
  // Texts are trimmed before the choice between a switch and a full save, so blank login and senha
  // beside "active" still make a switch. With " nova " and no senha the store receives
  // "credentials nova|", while the live client keeps s3nha-guardada as its password.
  const std::vector<Case> cases = {
      {"switch alone", true, R"({"active":false})", "", {"active false"}, "loja", "s3nha-guardada", false},
      {"switch with blank texts", true, R"({"active":true,"login":"  ","senha":"\t"})", "", {"active true"}},
      {"switch without a live client", false, R"({"active":false})", "", {"active false"}},
      {"active and a login are a full save that keeps the password", true, R"({"active":true,"login":" nova "})", "",
       {"credentials nova|", "active true"}, "nova", "s3nha-guardada", true, true},
      {"new password", true, R"({"senha":" outra "})", "", {"credentials loja|outra"}, "loja", "outra", true, true},
      {"empty body re-applies the held login", true, "{}", "", {"credentials loja|"}, "loja", "s3nha-guardada", true,
       true},
      {"null body is an empty one", true, "null", "", {"credentials loja|"}, "loja", "s3nha-guardada", true, true},
      {"first save", false, R"({"login":"loja","senha":"x"})", "", {"credentials loja|x"}},
      {"first save without a login", false, R"({"senha":"x"})", "usuário da loja obrigatório na primeira configuração",
       {}},
      {"first save without a password", false, R"({"login":"loja","active":true})",
       "senha da loja obrigatória na primeira configuração", {}},
      {"unknown fields ignored", true, R"({"login":"loja","extra":{"a":[1]},"token":5})", "", {"credentials loja|"},
       "loja", "s3nha-guardada", true, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new panel for each row, so writes and reconcile counts do not carry over from one row to
    // the next.
    Panel p(tc.live ? std::optional<AiqFomeConfig>(Held()) : std::nullopt);
    auto r = p.admin->Put(Ctx(), tc.body);
    // Compares the error, the writes and the reconcile count. A false answer ends the row before
    // the checks of the live client's new settings.
    if (!kit::testutil::ExpectSaveOutcome(r, tc.error, tc.writes, p.store->calls, p.reconciles)) {
      if (p.live && !tc.error.empty()) {
        EXPECT_EQ(p.live->ConfigSnapshot().Username, "loja");
      }
      continue;
    }
    if (!p.live) continue;
    const AiqFomeConfig c = p.live->ConfigSnapshot();
    EXPECT_EQ(c.Username, tc.user);
    EXPECT_EQ(c.Password, tc.password);
    EXPECT_EQ(c.Active, tc.active);
    // A full save moves the client to the section's address; a switch alone leaves it at its own.
    EXPECT_EQ(c.BaseURL, tc.handed ? "https://cfg.example" : "https://live.example");
    EXPECT_EQ(c.UserAgent, "contato@loja");
  }
}

// The shared helper receives a way to build a panel and a check to run on it: the live client must
// still hold its old login.
TEST(AFSettingsAdmin, BadBodiesWriteNothing) {
  kit::testutil::ExpectBadBodiesRefused(
      "login", [] { return std::make_unique<Panel>(Held()); },
      [](Panel& p) { EXPECT_EQ(p.live->ConfigSnapshot().Username, "loja"); });
}

// The refusals and the switch's failures are the kit's (family_panel_test); here the order of a
// full save's writes.
TEST(AFSettingsAdmin, AFailedCredentialsWriteEndsTheSave) {
  testsupport::LogCapture cap;
  Panel p(Held());
  // Makes the recording store refuse its writes with a database message, which the caller must not
  // get to see.
  p.store->refusal = core::Error("Lost connection to server during query");
  // Login and active together make a full save with two writes, of which the first one fails here.
  auto r = p.admin->Put(Ctx(), R"({"login":"nova","active":false})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), ports::kSettingsSaveFailed);
  // Nothing after the failed write: no active flag, no hand-over, no reconcile.
  EXPECT_EQ(p.store->calls, std::vector<std::string>{"credentials nova|"});
  EXPECT_EQ(p.live->ConfigSnapshot().Username, "loja");
  // The body asked for false, so an account that is still active shows that the new settings did
  // not reach the client.
  EXPECT_TRUE(p.live->Active());
  EXPECT_EQ(p.reconciles, 0);
  EXPECT_TRUE(cap.log.FindJson("code", "AF_SETTINGS_SAVE_FAIL"));
}

}  // namespace
}  // namespace quintaro::aiqfome
