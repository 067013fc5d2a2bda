// The Open Delivery settings panel over a recording settings writer and a live client.
#include "platform/opendelivery/settings_admin.hpp"

#include <gtest/gtest.h>

#include "platform/kit/panel_test_util.hpp"
#include "ports/errors.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::opendelivery {
namespace {

core::Context Ctx() { return core::Context::Background(); }

// Stands in for the database: each upsert becomes one line of text in `calls`, and setting
// `refusal` makes the writes fail with that error.
class RecordingWriter : public ports::OpenDeliverySettingsWriter, public kit::testutil::WriteLog {
 public:
  core::Result<std::optional<ports::ODFullSettings>> GetODFullSettings(const core::Context&,
                                                                        std::string_view) override {
    // Reads are logged too, so a save that began to read the row would break the exact comparison
    // of `calls` in the tests.
    calls.push_back("get");
    return std::nullopt;
  }
  core::Result<void> UpsertODActive(const core::Context&, std::string_view platform, bool active) override {
    return Record(fmt::format("active {} {}", platform, active));
  }
  core::Result<void> UpsertODFullSettings(const core::Context&, std::string_view platform, std::string_view name,
                                          std::string_view base, std::string_view merchant, std::string_view id,
                                          std::string_view secret) override {
    // The bars keep blank fields visible: a save with no merchant and no new secret ends in
    // "||c2|", which tells a blank value from a shifted one.
    return Record(fmt::format("full {}|{}|{}|{}|{}|{}", platform, name, base, merchant, id, secret));
  }
};

// One panel with its store, its optional live client and a list of the codes it asked to
// reconcile. Both callbacks capture `this`, so a Panel has to stay where it was built.
struct Panel {
  Spec row;
  std::shared_ptr<RecordingWriter> store = std::make_shared<RecordingWriter>();
  std::shared_ptr<Client> live;
  std::vector<std::string> reconciles;
  std::unique_ptr<SettingsAdmin> admin;

  // A live account holding `creds` (none when null), and the reconcile callback when asked.
  Panel(Spec s, std::optional<Credentials> creds, bool with_reconcile = true) : row(std::move(s)) {
    if (creds) live = std::make_shared<Client>(row, *creds);
    // The resolver reads `live` at each call, as the real one is asked anew for each Get and Put.
    admin = std::make_unique<SettingsAdmin>(row, store, [this] { return live; });
    if (with_reconcile) admin->WithReconcile([this](std::string_view code) { reconciles.emplace_back(code); });
  }
  // Dereferences the result without a check, which relies on Get having no failing path.
  std::string View() { return core::WriteJSON(*admin->Get(Ctx())); }
};

// A complete set of credentials with a made-up base address, so a save that puts the platform's
// default in its place is easy to see.
Credentials Live() {
  Credentials c;
  c.BaseURL = "https://env.example/api";
  c.MerchantID = "m1";
  c.ClientID = "cid";
  c.ClientSecret = "shh";
  c.Active = true;
  return c;
}

// The first two views are compared as whole JSON texts, which pins the order of the keys as well
// as their values. A new key in Get has to be added to both.
TEST(ODSettingsAdmin, Views) {
  Panel none(SpecBrendi(), std::nullopt);
  EXPECT_EQ(none.admin->PlatformCode(), "BD");
  EXPECT_EQ(none.admin->DisplayName(), "Brendi");
  EXPECT_EQ(none.View(), R"({"base_url":")" + SpecBrendi().DefaultBaseURL +
                             R"(","base_url_locked_by_env":false,"merchant_id":"","client_id":"",)"
                             R"("has_client_secret":false,"ingest_ready":false,"database_available":true,)"
                             R"("active":true,"app_level_credentials":false,"merchant_required":false,)"
                             R"("authorization_code_required":false})");

  Credentials c = Live();
  c.BaseFromEnv = true;
  c.Active = false;
  // Keeta has merchant, client id and secret here, yet ingest_ready is false: its spec also asks
  // for a shop session, and Live() sets neither an authorization code nor a token. The client id
  // is blank because the credentials belong to the integration.
  Panel kt(SpecKeeta(), c);
  EXPECT_EQ(kt.View(), R"({"base_url":"https://env.example/api","base_url_locked_by_env":true,"merchant_id":"m1",)"
                       R"("client_id":"","has_client_secret":true,"ingest_ready":false,"database_available":true,)"
                       R"("active":false,"app_level_credentials":true,"merchant_required":true,)"
                       R"("authorization_code_required":true})");
  // The secret must not appear anywhere in the view, whatever key it might slip in under.
  EXPECT_EQ(kt.View().find("shh"), std::string::npos);

  // The opposite case: MeuPedido needs no shop session and its credentials are the shop's own, so
  // the same values make it ready and the client id is shown.
  Panel md(SpecMeuPedido(), Live());
  auto v = md.admin->Get(Ctx());
  EXPECT_EQ((*v)["client_id"], "cid");
  EXPECT_EQ((*v)["ingest_ready"], true);

  // Neither a store nor a resolver: Get still answers. Amo Delivery sends no standard merchant
  // header, so merchant_required is true here only because its spec names a header of its own for
  // the id.
  SettingsAdmin bare(SpecAmoDelivery(), nullptr, nullptr);
  auto b = bare.Get(Ctx());
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["database_available"], false);
  EXPECT_EQ((*b)["merchant_required"], true);
}

// Each case runs one Put on a fresh Panel and checks the answer, the exact store writes, the
// reconcile calls and, where the case gives them, the live credentials.
TEST(ODSettingsAdmin, Saves) {
  struct Case {
    std::string name;
    // A function rather than a Spec, so each case builds its own row when it runs.
    Spec (*row)();
    bool live = true;  // a running default account
    bool reconcile = true;
    std::string body;
    std::string error;                // "": saved
    std::vector<std::string> writes;  // what the store received
    // A blank client_id here skips the check of the live credentials, which is how the cases that
    // only look at the writes leave it out.
    std::string merchant, client_id, secret, base;  // the live credentials afterwards (no reconcile)
    bool active = true;
  };
  const std::string bd = SpecBrendi().DefaultBaseURL;
  const std::string td = SpecTaveloDelivery().DefaultBaseURL;
  // In the full save with " m2 " and no secret, the store gets "m2" and a blank secret, while the
  // live client keeps "shh" from its snapshot. Its base address moves to the platform's default,
  // because Live() does not mark the old one as coming from the environment.
  const std::vector<Case> cases = {
      // With a reconcile the live client is left to it, even its active flag.
      {"switch alone", SpecBrendi, true, true, R"({"active":false})", "", {"active BD false"}, "m1", "cid", "shh",
       "https://env.example/api", true},
      {"switch alone without a reconcile", SpecBrendi, true, false, R"({"active":false, "merchant_id":" "})", "",
       {"active BD false"}, "m1", "cid", "shh", "https://env.example/api", false},
      {"active and a merchant id are a full save", SpecBrendi, true, false,
       R"({"active":false,"merchant_id":" m2 ","client_id":"c2"})", "",
       {"full BD|Brendi|" + bd + "|m2|c2|", "active BD false"}, "m2", "c2", "shh", bd, false},
      {"new secret", SpecBrendi, true, false, R"({"merchant_id":"","client_id":"c2","client_secret":" s2 "})", "",
       {"full BD|Brendi|" + bd + "||c2|s2"}, "", "c2", "s2", bd},
      {"app-level: the body's client id is ignored", SpecTaveloDelivery, true, false,
       R"({"merchant_id":"m9","client_id":"mine","client_secret":"mine"})", "",
       {"full TD|Tavelo Delivery|" + td + "|m9||"}, "m9", "cid", "shh", td},
      {"with a reconcile the live client is left to it", SpecBrendi, true, true, R"({"client_id":"c2"})", "",
       {"full BD|Brendi|" + bd + "||c2|"}, "m1", "cid", "shh", "https://env.example/api"},
      {"merchant required", SpecP99Food, true, true, R"({"client_id":"c","client_secret":"s"})",
       "merchant_id é obrigatório", {}},
      {"client id required", SpecBrendi, true, true, R"({"merchant_id":"m","client_secret":"s"})",
       "client_id é obrigatório", {}},
      {"first save needs a secret", SpecBrendi, false, true, R"({"client_id":"c"})",
       "client_secret obrigatório na primeira configuração", {}},
      {"first save with a secret", SpecBrendi, false, true, R"({"client_id":"c","client_secret":"s"})", "",
       {"full BD|Brendi|" + bd + "||c|s"}},
      {"not JSON", SpecBrendi, true, true, "{", "JSON inválido: ", {}},
      {"active as text", SpecBrendi, true, true, R"({"active":"yes"})", "JSON inválido: ", {}},
      {"merchant as a number", SpecBrendi, true, true, R"({"merchant_id":5})", "JSON inválido: ", {}},
      {"unknown keys ignored", SpecBrendi, true, true, R"({"client_id":"c","extra":[1]})", "",
       {"full BD|Brendi|" + bd + "||c|"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Panel p(tc.row(), tc.live ? std::optional<Credentials>(Live()) : std::nullopt, tc.reconcile);
    auto r = p.admin->Put(Ctx(), tc.body);
    if (!tc.error.empty()) {
      ASSERT_FALSE(r.has_value());
      // Only the start is compared, since the JSON errors go on with details of the parse.
      EXPECT_TRUE(r.error().message().starts_with(tc.error)) << r.error().message();
      // A save refused by validation must leave no trace: no write, not even a partial one, and no
      // reconcile.
      EXPECT_TRUE(p.store->calls.empty());
      EXPECT_TRUE(p.reconciles.empty());
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(p.store->calls, tc.writes);
    // Exactly one reconcile is expected per save, even when it wrote both the settings and the
    // flag.
    EXPECT_EQ(p.reconciles, tc.reconcile ? std::vector<std::string>{p.row.Code} : std::vector<std::string>{});
    // With a reconcile these values must still be those of Live(), because the callback in this
    // test only records the code and changes nothing.
    if (p.live && !tc.client_id.empty()) {
      const Credentials c = p.live->CredsSnapshot();
      EXPECT_EQ(c.MerchantID, tc.merchant);
      EXPECT_EQ(c.ClientID, tc.client_id);
      EXPECT_EQ(c.ClientSecret, tc.secret);
      EXPECT_EQ(c.BaseURL, tc.base);
      EXPECT_EQ(c.Active, tc.active);
    }
  }
}

// The reconcile is off on purpose: with it the live client would not be touched at all, and the
// address would stay the same whatever Put did with it.
TEST(ODSettingsAdmin, AnEnvironmentBaseAddressStays) {
  Credentials c = Live();
  c.BaseFromEnv = true;
  Panel p(SpecBrendi(), c, false);
  ASSERT_TRUE(p.admin->Put(Ctx(), R"({"client_id":"c2"})").has_value());
  EXPECT_EQ(p.live->CredsSnapshot().BaseURL, "https://env.example/api");
}

// Covers three ways a save can fail at the store: a database error, a refusal written for the
// operator, and no store at all.
TEST(ODSettingsAdmin, StoreFailures) {
  testsupport::LogCapture cap;
  Panel p(SpecBrendi(), Live());
  p.store->refusal = core::Error("Data too long for column 'IDLOJA' at row 1");
  auto r = p.admin->Put(Ctx(), R"({"client_id":"c"})");
  ASSERT_FALSE(r.has_value());
  // The operator gets the general message; the database's own text, with its column name, may
  // appear only in the log line checked below.
  EXPECT_EQ(r.error().message(), ports::kSettingsSaveFailed);
  EXPECT_TRUE(p.reconciles.empty());
  auto line = cap.log.FindJson("code", "OD_SETTINGS_SAVE_FAIL");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["msg"], "falha ao gravar configurações da plataforma");
  EXPECT_EQ((*line)["platform"], "BD");
  EXPECT_NE((*line)["err"].get<std::string>().find("Data too long"), std::string::npos);

  // The same Panel now refuses with an operator-facing error, whose text must come through
  // unchanged. The body is a lone switch, so this also covers the failure path of that branch.
  p.store->refusal = ports::SettingRefused("merchant_id longo demais");
  auto refused = p.admin->Put(Ctx(), R"({"active":true})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "merchant_id longo demais");

  // The missing database is reported by the body decode, before a null store could be used.
  SettingsAdmin bare(SpecBrendi(), nullptr, nullptr);
  auto none = bare.Put(Ctx(), R"({"active":true})");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "banco não configurado");
}

}  // namespace
}  // namespace quintaro::opendelivery
