// The Delivery Direto settings panel over a recording settings writer, with and without a live
// client.
#include "platform/deliverydireto/settings_admin.hpp"

#include <gtest/gtest.h>

#include "domain/platform_endpoints.hpp"
#include "platform/kit/panel_test_util.hpp"
#include "ports/errors.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::deliverydireto {
namespace {

using namespace std::chrono_literals;

core::Context Ctx() { return core::Context::Background(); }

// Keeps each store call as one line of text, so a test can compare the calls and their order
// exactly. The two upserts made by a save go through Record, which answers with the refusal a test
// has set.
class RecordingWriter final : public ports::DeliveryDiretoSettingsWriter, public kit::testutil::WriteLog {
 public:
  core::Result<std::optional<ports::DeliveryDiretoSettingsRow>> GetDDFullSettings(const core::Context&) override {
    // Logged as well, so a read the panel should not make would show up in the compared list.
    calls.push_back("get");
    return std::nullopt;
  }
  core::Result<void> UpsertDDActive(const core::Context&, bool active) override {
    return Record(fmt::format("active {}", active));
  }
  core::Result<void> UpsertDDCredentials(const core::Context&, std::string_view merchant, std::string_view user,
                                         std::string_view pw, std::string_view id, std::string_view secret) override {
    // An empty argument leaves its separators: merchant m-2 and user loja with no password or
    // client pair give "credentials m-2|loja|||".
    return Record(fmt::format("credentials {}|{}|{}|{}|{}", merchant, user, pw, id, secret));
  }
  core::Result<void> UpsertDDTokens(const core::Context&, std::string_view, std::string_view, std::string_view,
                                    TimePoint, TimePoint) override {
    calls.push_back("tokens");
    return {};
  }
};

// The configuration's section: the application's credentials and what a live client is given.
DeliveryDiretoConfig Section() {
  DeliveryDiretoConfig c;
  c.BaseURL = domain::DefaultBaseURL("DD");
  c.ClientID = "cid";
  c.ClientSecret = "app-secret";
  c.PollInterval = 45s;
  return c;
}

// What the running account holds: its stored row over the section, a session, another base.
DeliveryDiretoConfig Held() {
  DeliveryDiretoConfig c = Section();
  // Differs from the section's default address, so a test can tell whether a save handed the
  // section over.
  c.BaseURL = "https://live.example";
  c.MerchantID = "m-1";
  c.Username = "loja";
  c.Password = "s3nha-guardada";
  c.AccessToken = "tok-live";
  // An hour ahead, so the token does not run out during a test.
  c.AccessTokenExpiry = std::chrono::system_clock::now() + 1h;
  return c;
}

// Bundles the panel with its store, its live client and a count of reconciles. Both callbacks
// capture this, so a Panel must stay where it was built and not be copied or moved.
struct Panel {
  std::shared_ptr<RecordingWriter> store = std::make_shared<RecordingWriter>();
  std::shared_ptr<Client> live;
  int reconciles = 0;
  std::unique_ptr<SettingsAdmin> admin;

  // A live default account holding `held` (none when nullopt).
  explicit Panel(std::optional<DeliveryDiretoConfig> held, DeliveryDiretoConfig section = Section()) {
    if (held) live = NewClient("default", nullptr, *held);
    admin = std::make_unique<SettingsAdmin>(section, [this] { return live; }, store);
    admin->WithReconcile([this] { ++reconciles; });
  }
  // Writes the whole view as text, so the expected strings also fix the order of the members,
  // which is the order Get sets them in.
  std::string View() { return core::WriteJSON(*admin->Get(Ctx())); }
};

TEST(DDSettingsAdmin, Views) {
  Panel none(std::nullopt);
  EXPECT_EQ(none.admin->PlatformCode(), "DD");
  EXPECT_EQ(none.admin->DisplayName(), "Delivery Direto");
  // Without a live client the address and login are empty even though the section has an address;
  // only the application's credentials are taken from the section.
  EXPECT_EQ(none.View(), R"({"base_url":"","base_url_locked_by_env":false,"merchant_id":"","username":"",)"
                         R"("has_password":false,"has_app_credentials":true,"ingest_ready":false,)"
                         R"("database_available":true,"has_access_token":false,"active":true})");
  DeliveryDiretoConfig no_app = Section();
  // One half of the pair missing is enough to report no application credentials.
  no_app.ClientID.clear();
  EXPECT_EQ((*Panel(std::nullopt, no_app).admin->Get(Ctx()))["has_app_credentials"], false);

  DeliveryDiretoConfig held = Held();
  held.BaseFromEnv = true;
  held.Active = false;
  Panel live(held);
  EXPECT_EQ(live.View(), R"({"base_url":"https://live.example","base_url_locked_by_env":true,"merchant_id":"m-1",)"
                         R"("username":"loja","has_password":true,"has_app_credentials":true,"ingest_ready":true,)"
                         R"("database_available":true,"has_access_token":true,"active":false})");
  // Looks for the password by its first part, so even a shortened form of it in the view would be
  // caught.
  for (const char* secret : {"s3nha", "app-secret", "tok-live"}) {
    EXPECT_EQ(live.View().find(secret), std::string::npos) << secret;
  }

  // Readiness needs the application's credentials too; a live client answers for its own.
  held.ClientSecret.clear();
  // The section still has its secret here, so the false shows that the live client's own settings
  // were asked.
  auto v = *Panel(held).admin->Get(Ctx());
  EXPECT_EQ(v["has_app_credentials"], false);
  EXPECT_EQ(v["ingest_ready"], false);

  // Get must answer even with no configuration, no resolver and no store.
  SettingsAdmin bare(std::nullopt, nullptr, nullptr);
  auto b = bare.Get(Ctx());
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["database_available"], false);
  EXPECT_EQ((*b)["has_app_credentials"], false);
}

TEST(DDSettingsAdmin, Saves) {
  // The defaults describe a live client that still holds Held(), so a case spells out only what it
  // changes. For a case without a live client those fields are not checked.
  struct Case {
    std::string name;
    bool live;  // a running default account holding Held()
    std::string body;
    std::string error;                // "": saved
    std::vector<std::string> writes;  // what the store received
    // The live client afterwards.
    std::string merchant = "m-1", user = "loja", password = "s3nha-guardada";
    bool active = true;
    bool handed = false;  // given the section with the saved values (the default base)
  };
  DeliveryDiretoConfig section_with_password = Section();
  section_with_password.Password = "da-config";
  // Blank texts next to "active" still count as the switch alone, but one real value makes the
  // body a full save: {"merchant_id":"m-1","active":true} is refused for its missing user name. In
  // a full save the credentials are written before the flag, and a flag left out is not written at
  // all.
  const std::vector<Case> cases = {
      {"switch alone", true, R"({"active":false})", "", {"active false"}, "m-1", "loja", "s3nha-guardada", false},
      {"switch with blank texts", true, R"({"active":true,"merchant_id":" ","password":""})", "", {"active true"}},
      {"switch without a live client", false, R"({"active":false})", "", {"active false"}},
      {"save keeping the held password", true, R"({"merchant_id":" m-2 ","username":"loja"})", "",
       {"credentials m-2|loja|||"}, "m-2", "loja", "s3nha-guardada", true, true},
      {"active and credentials are a full save", true,
       R"({"merchant_id":"m-1","username":"nova","password":" p2 ","active":false})", "",
       {"credentials m-1|nova|p2||", "active false"}, "m-1", "nova", "p2", false, true},
      {"first save", false, R"({"merchant_id":"m","username":"u","password":"p"})", "", {"credentials m|u|p||"}},
      {"merchant id required even when held", true, R"({"username":"loja","password":"p"})",
       "merchant_id e username são obrigatórios", {}},
      {"user name required even when held", true, R"({"merchant_id":"m-1","active":true})",
       "merchant_id e username são obrigatórios", {}},
      {"empty body", true, "{}", "merchant_id e username são obrigatórios", {}},
      {"first save without a password", false, R"({"merchant_id":"m","username":"u"})",
       "senha obrigatória na primeira configuração", {}},
      {"unknown fields ignored", true, R"({"merchant_id":"m-1","username":"loja","client_secret":"x","n":[1]})", "",
       {"credentials m-1|loja|||"}, "m-1", "loja", "s3nha-guardada", true, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Panel p(tc.live ? std::optional<DeliveryDiretoConfig>(Held()) : std::nullopt);
    auto r = p.admin->Put(Ctx(), tc.body);
    if (!kit::testutil::ExpectSaveOutcome(r, tc.error, tc.writes, p.store->calls, p.reconciles)) {
      // A refused save must leave the running account's session in place.
      if (p.live && !tc.error.empty()) {
        EXPECT_EQ(p.live->ConfigSnapshot().AccessToken, "tok-live");
      }
      continue;
    }
    // With no live client there are no handed-over settings to compare.
    if (!p.live) continue;
    const DeliveryDiretoConfig c = p.live->ConfigSnapshot();
    EXPECT_EQ(c.MerchantID, tc.merchant);
    EXPECT_EQ(c.Username, tc.user);
    EXPECT_EQ(c.Password, tc.password);
    EXPECT_EQ(c.Active, tc.active);
    // The switch keeps the live address, while a full save replaces it with the default one
    // because the section's is not set by the environment.
    EXPECT_EQ(c.BaseURL, tc.handed ? domain::DefaultBaseURL("DD") : "https://live.example");
    // The session belongs to the login: the same one keeps it, another drops it.
    const bool same_login = tc.merchant == "m-1" && tc.user == "loja" && tc.password == "s3nha-guardada";
    EXPECT_EQ(c.AccessToken, same_login ? "tok-live" : "");
    // The secret and the poll interval are not part of the body, so a save must leave them as the
    // section has them.
    EXPECT_EQ(c.ClientSecret, "app-secret");
    EXPECT_EQ(c.PollInterval, 45s);
  }

  // Without a running account the section's password is the held one.
  Panel p(std::nullopt, section_with_password);
  ASSERT_TRUE(p.admin->Put(Ctx(), R"({"merchant_id":"m","username":"u"})"));
  // The section's password lets the save pass but is not copied to the store, which receives an
  // empty one.
  EXPECT_EQ(p.store->calls, std::vector<std::string>{"credentials m|u|||"});
}

TEST(DDSettingsAdmin, AnEnvironmentBaseAddressStays) {
  DeliveryDiretoConfig section = Section();
  section.BaseURL = "http://127.0.0.1:9/dd";
  // The section's mark is the one Put looks at when it decides whether to go back to the default
  // address.
  section.BaseFromEnv = true;
  DeliveryDiretoConfig held = Held();
  // The live client starts on the same address, as it would when both take it from the
  // environment.
  held.BaseURL = section.BaseURL;
  held.BaseFromEnv = true;
  Panel p(held, section);
  ASSERT_TRUE(p.admin->Put(Ctx(), R"({"merchant_id":"m-1","username":"loja"})"));
  EXPECT_EQ(p.live->ConfigSnapshot().BaseURL, "http://127.0.0.1:9/dd");
  EXPECT_TRUE(p.live->ConfigSnapshot().BaseFromEnv);
}

// The kit's helper is given a way to build a panel and a check for afterwards: the live session
// must still be there.
TEST(DDSettingsAdmin, BadBodiesWriteNothing) {
  kit::testutil::ExpectBadBodiesRefused(
      "username", [] { return std::make_unique<Panel>(Held()); },
      [](Panel& p) { EXPECT_EQ(p.live->ConfigSnapshot().AccessToken, "tok-live"); });
}

// The refusals and the switch's failures are the kit's (family_panel_test); here the order of a
// full save's writes.
TEST(DDSettingsAdmin, AFailedCredentialsWriteEndsTheSave) {
  // Set up before the save so that the failure's log entry is captured.
  testsupport::LogCapture cap;
  Panel p(Held());
  p.store->refusal = core::Error("Lost connection to server during query");
  // The new merchant id and the false flag make each later step visible: had the save gone on, the
  // client would hold m-2 and be inactive.
  auto r = p.admin->Put(Ctx(), R"({"merchant_id":"m-2","username":"loja","active":false})");
  ASSERT_FALSE(r.has_value());
  // The operator gets the general message, not the database's own text.
  EXPECT_EQ(r.error().message(), ports::kSettingsSaveFailed);
  // Nothing after the failed write: no active flag, no hand-over, no reconcile.
  EXPECT_EQ(p.store->calls, std::vector<std::string>{"credentials m-2|loja|||"});
  EXPECT_EQ(p.live->ConfigSnapshot().MerchantID, "m-1");
  EXPECT_TRUE(p.live->Active());
  EXPECT_EQ(p.reconciles, 0);
  // The code is the one the panel's constructor hands to the family panel.
  EXPECT_TRUE(cap.log.FindJson("code", "DD_SETTINGS_SAVE_FAIL"));
}

}  // namespace
}  // namespace quintaro::deliverydireto
