/*
 * Runs the settings panel against a real client linked to a scripted peer and a store that records
 * its writes as text. Panel builds that set afresh, so the recorded calls, exchanged codes and
 * reconcile count belong to one scenario. The tests cover the view with and without a client,
 * refusals that must come before any write, both save paths, and failed writes that must leave the
 * client unchanged.
 */
#include "platform/ifood/settings_admin.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "platform/ifood/client_test_util.hpp"
#include "platform/kit/panel_test_util.hpp"
#include "ports/errors.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::ifood {
namespace {

using namespace std::chrono_literals;
using testutil::Rig;

// Records what the panel stores, on top of the client's write-backs.
class PanelStore : public testutil::RecordingWriter, public kit::testutil::WriteLog {
 public:
  // Leaves a line such as "active default false", which the tests compare whole.
  core::Result<void> UpsertIFoodActive(const core::Context&, std::string_view acct, bool active) override {
    return Record(fmt::format("active {} {}", acct, active));
  }
  core::Result<void> SaveIFoodPanel(const core::Context&, std::string_view acct,
                                    const ports::IFoodPanelSave& s) override {
    // Optional parts are added only when set, so "save default m-3" alone proves that neither a
    // code nor a flag was passed to the store.
    std::string call = fmt::format("save {} {}", acct, s.merchant_id);
    if (s.with_code) call += fmt::format(" code {} {} {}", s.authorization_code, s.code_verifier, s.user_code);
    if (s.active) call += fmt::format(" active {}", *s.active);
    return Record(call);
  }
};

// One complete scenario. The lambdas given to the admin capture `this`, so a Panel has to stay at
// the address where it was built.
struct Panel {
  Rig rig;
  std::shared_ptr<Client> client;
  std::shared_ptr<PanelStore> store = std::make_shared<PanelStore>();
  int reconciles = 0;
  std::unique_ptr<SettingsAdmin> admin;

  explicit Panel(bool with_client = true) {
    // Linking comes before release(), which leaves rig.client empty. With `with_client` false the
    // client stays in the rig and the admin's resolver answers null.
    rig.Link();
    if (with_client) client = std::shared_ptr<Client>(rig.client.release());
    IFoodConfig app;
    app.ClientID = "cid";
    app.ClientSecret = "secret";
    // The resolver reads the member at call time, as the admin asks for the client on every Get
    // and Put.
    admin = std::make_unique<SettingsAdmin>(app, [this] { return client; }, store);
    admin->WithReconcile([this] { ++reconciles; });
  }
};

TEST(IFoodSettingsAdmin, ViewOfTheLiveClient) {
  Panel panel;
  auto v = panel.admin->Get(panel.rig.ctx);
  ASSERT_TRUE(v);
  // Expiries are derived from the rig's clock: one hour for the access token and 168 hours, seven
  // days, for the refresh token.
  const auto expiry = core::FormatRFC3339(panel.rig.clock.Now() + 1h);
  // Comparing the whole text also fixes the key order and proves that no secret value and no empty
  // user_code slips into the view.
  EXPECT_EQ(core::WriteJSON(*v),
            fmt::format(R"({{"base_url":"{}","base_url_locked_by_env":false,"merchant_id":"m-1","client_id":"cid",)"
                        R"("has_client_secret":true,"app_configured":true,"has_access_token":true,)"
                        R"("access_token_expiry":"{}","has_refresh_token":true,"refresh_token_expiry":"{}",)"
                        R"("has_authorization_code":false,"ingest_ready":true,"database_available":true,"active":true}})",
                        panel.rig.peer.URL(), expiry, core::FormatRFC3339(panel.rig.clock.Now() + 168h)));
  EXPECT_TRUE(expiry.ends_with("Z"));

  // With no client, app_configured stays true because it comes from the app section, and both
  // expiry keys are missing rather than empty.
  Panel none(false);
  EXPECT_EQ(core::WriteJSON(*none.admin->Get(none.rig.ctx)),
            R"({"base_url":"","base_url_locked_by_env":false,"merchant_id":"","client_id":"","has_client_secret":false,)"
            R"("app_configured":true,"has_access_token":false,"has_refresh_token":false,"has_authorization_code":false,)"
            R"("ingest_ready":false,"database_available":true,"active":false})");
}

TEST(IFoodSettingsAdmin, PutRefusals) {
  // The bodies stop at different stages: broken JSON or a wrong type fails in decoding, while
  // "null" decodes like an empty object and fails on the merchant id. Without a client, "{}" is
  // refused earlier, before the merchant id is looked at.
  struct Case {
    const char* name;
    bool with_client;
    const char* body;
    const char* error;  // prefix
  } cases[] = {
      {"not json", true, "{", "invalid JSON: unexpected end of JSON input"},
      {"active as text", true, R"({"active":"false"})", "invalid JSON: json: cannot unmarshal string"},
      {"array", true, "[]", "invalid JSON: json: cannot read member"},
      {"empty object", true, "{}", "merchant_id is required"},
      {"null", true, "null", "merchant_id is required"},
      {"blank merchant", true, R"({"merchant_id":"   "})", "merchant_id is required"},
      {"no client", false, "{}", "ative o iFood antes de cadastrar a loja"},
  };
  for (const auto& c : cases) {
    Panel panel(c.with_client);
    auto r = panel.admin->Put(panel.rig.ctx, c.body);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << c.name << ": " << r.error().message();
    // A refusal has to come before the store is called.
    EXPECT_TRUE(panel.store->calls.empty()) << c.name;
  }
  // An empty resolver and a null store are both accepted at construction; the refusal comes from
  // Put.
  SettingsAdmin bare(std::nullopt, nullptr, nullptr);
  EXPECT_EQ(bare.Put(core::Context::Background(), "{}").error().message(), "database not configured");
}

TEST(IFoodSettingsAdmin, ActiveAloneReconciles) {
  // The second body shows that a user_code without a merchant id or code does not turn the change
  // into a full save.
  for (const char* body : {R"({"active":false})", R"({"active":false,"user_code":"X"})"}) {
    Panel panel;
    ASSERT_TRUE(panel.admin->Put(panel.rig.ctx, body)) << body;
    EXPECT_EQ(panel.store->calls, std::vector<std::string>{"active default false"});
    EXPECT_FALSE(panel.client->Active());
    EXPECT_EQ(panel.reconciles, 1);
  }
}

TEST(IFoodSettingsAdmin, PutWithACodeExchangesItAtOnce) {
  Panel panel;
  // Kept to prove below that the exchange replaces a token that was still usable.
  const std::string live = panel.client->ConfigSnapshot().AccessToken;
  // The spaces around m-2 and c1 must be gone in both the stored call and the exchanged code.
  ASSERT_TRUE(panel.admin->Put(panel.rig.ctx,
                               R"({"merchant_id":" m-2 ","authorization_code":" c1 ","authorization_code_verifier":"v",)"
                               R"("user_code":"U","active":true})"));
  EXPECT_EQ(panel.store->calls, std::vector<std::string>{"save default m-2 code c1 v U active true"});
  EXPECT_EQ(panel.rig.peer.ExchangedCodes(), std::vector<std::string>{"c1"});
  auto snap = panel.client->ConfigSnapshot();
  EXPECT_EQ(snap.MerchantID, "m-2");
  EXPECT_NE(snap.AccessToken, live);
  // A code that was exchanged is cleared from the client.
  EXPECT_EQ(snap.AuthorizationCode, "");
  // A flag saved together with the merchant id does not trigger the reconcile; only the flag alone
  // does.
  EXPECT_EQ(panel.reconciles, 0);

  panel.rig.peer.RefuseCode("expired", 400);
  auto r = panel.admin->Put(panel.rig.ctx, R"({"merchant_id":"m-2","authorization_code":"expired"})");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(
      "não foi possível concluir o vínculo (código inválido ou expirado, gere um novo): status 400 body "))
      << r.error().message();
  // A refused code leaves the token from the earlier exchange in place.
  EXPECT_EQ(panel.client->ConfigSnapshot().AccessToken, snap.AccessToken);

  // Merchant alone: stored and handed to the client, tokens kept, nothing exchanged.
  ASSERT_TRUE(panel.admin->Put(panel.rig.ctx, R"({"merchant_id":"m-3"})"));
  EXPECT_EQ(panel.client->merchantID(), "m-3");
  EXPECT_EQ(panel.client->ConfigSnapshot().AccessToken, snap.AccessToken);
}

TEST(IFoodSettingsAdmin, AFailedWriteChangesNothingAndKeepsTheDatabaseTextInTheLog) {
  // Two kinds of failure: a refusal written for the operator, shown word for word, and a raw
  // database error, replaced by a general message.
  struct Case {
    const char* name;
    core::Error failure;
    const char* shown;
  } cases[] = {
      {"refusal", ports::SettingRefused("o campo \"código de autorização\" passa do limite de 500 caracteres"),
       "o campo \"código de autorização\" passa do limite de 500 caracteres"},
      {"database", core::Error("Error 1366 (22007): Incorrect string value: '\\xF0\\x9F' for column 'X'"),
       "não foi possível gravar no banco de dados; tente de novo (o motivo ficou no log)"},
  };
  for (const auto& c : cases) {
    // The two bodies reach the two different store calls in Put, so two failures make four runs.
    for (const char* body : {R"({"merchant_id":"m-9","authorization_code":"c9"})", R"({"active":false})"}) {
      Panel panel;
      testsupport::LogCapture capture;
      panel.store->refusal = c.failure;
      // Taken before Put so that an early change to the live client would show as a difference.
      const auto before = panel.client->ConfigSnapshot();
      auto r = panel.admin->Put(panel.rig.ctx, body);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.shown) << c.name << " " << body;
      const auto after = panel.client->ConfigSnapshot();
      EXPECT_EQ(after.MerchantID, before.MerchantID) << c.name;
      EXPECT_EQ(after.AuthorizationCode, before.AuthorizationCode) << c.name;
      EXPECT_EQ(after.Active, before.Active) << c.name;
      EXPECT_TRUE(panel.rig.peer.ExchangedCodes().empty()) << c.name;
      EXPECT_EQ(panel.reconciles, 0) << c.name;
      // The database's error number must be in the log for the database case, since the operator's
      // message leaves it out.
      EXPECT_EQ(capture.log.Contains("1366"), std::string_view(c.name) == "database") << capture.log.Text();
    }
  }
}

}  // namespace
}  // namespace quintaro::ifood
