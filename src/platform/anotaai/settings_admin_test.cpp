// The Anota AI settings panel over a recording settings writer and a live client.
#include "platform/anotaai/settings_admin.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/kit/panel_test_util.hpp"
#include "ports/errors.hpp"
#include "support/captured_log_writer.hpp"
#include "support/fake_aa_peer.hpp"

namespace quintaro::anotaai {
namespace {

using testsupport::FakeAAPeer;

core::Context Ctx() { return core::Context::Background(); }

// Takes the place of the database and keeps the calls as text in order, so Saves can compare both
// what was written and the sequence.
class RecordingWriter : public ports::AnotaAiSettingsWriter, public kit::testutil::WriteLog {
 public:
  core::Result<std::optional<ports::AnotaAiSettingsRow>> GetAASettings(const core::Context&) override {
    // Recorded too: a read during a save would show up among the expected writes and fail the
    // case.
    calls.push_back("get");
    return std::nullopt;
  }
  core::Result<void> UpsertAAActive(const core::Context&, bool active) override {
    return Record(fmt::format("active {}", active));
  }
  core::Result<void> UpsertAAToken(const core::Context&, std::string_view token) override {
    return Record(fmt::format("token {}", token));
  }
};

// The configuration's Anota AI section, as the panel is built with.
AnotaAiConfig Section() {
  // Token stays empty here, so a token seen in the client after a save came from the body or from
  // the held account.
  AnotaAiConfig c;
  c.BaseURL = "https://api.anota.example";
  c.GatewayURL = "http://127.0.0.1:9";
  c.APIv2 = true;
  c.ClientID = "cid";
  c.ClientSecret = "app-secret";
  return c;
}

// What the default account runs with before a save: the section with a store token of its own.
AnotaAiConfig Held() {
  // The base URL differs from the section's, which tells a client that was handed new settings
  // from one that kept its own.
  AnotaAiConfig c = Section();
  c.BaseURL = "https://held.example";
  c.BaseFromEnv = true;
  c.Token = FakeAAPeer::StoreToken("7");
  return c;
}

// A panel with its writer, an optional live client and a count of reconcile calls. `admin` is
// declared last, so it is destroyed before the members its callbacks read.
struct Panel {
  std::shared_ptr<RecordingWriter> store = std::make_shared<RecordingWriter>();
  std::shared_ptr<Client> live;
  int reconciles = 0;
  std::unique_ptr<SettingsAdmin> admin;

  explicit Panel(std::optional<AnotaAiConfig> held) {
    if (held) live = NewClient("default", *held);
    // The callbacks capture `this` and read `live` and `reconciles` when called, so a Panel has to
    // stay at the address it was built at.
    admin = std::make_unique<SettingsAdmin>(Section(), [this] { return live; }, store);
    admin->WithReconcile([this] { ++reconciles; });
  }
  std::string View() { return core::WriteJSON(*admin->Get(Ctx())); }
};

// The JSON is compared as whole text, so key order counts as well as values: a field added to Get
// or moved there has to be followed here.
TEST(AASettingsAdmin, Views) {
  // With no live client, active still reads true and database_available follows the store; the
  // other fields are blank or false.
  Panel none(std::nullopt);
  EXPECT_EQ(none.admin->PlatformCode(), "AA");
  EXPECT_EQ(none.admin->DisplayName(), "Anota AI");
  EXPECT_EQ(none.View(), R"({"base_url":"","base_url_locked_by_env":false,"has_token":false,"ingest_ready":false,)"
                         R"("database_available":true,"active":true,"api_v2":false,"has_app_credentials":false,)"
                         R"("has_page_id":false})");

  Panel ready(Held());
  const std::string view = ready.View();
  EXPECT_EQ(view, R"({"base_url":"https://held.example","base_url_locked_by_env":true,"has_token":true,)"
                  R"("ingest_ready":true,"database_available":true,"active":true,"api_v2":true,)"
                  R"("has_app_credentials":true,"has_page_id":true})");
  // Neither the store token nor the application's secret, nor a piece of them.
  EXPECT_EQ(view.find(Held().Token.substr(0, 12)), std::string::npos);
  EXPECT_EQ(view.find("app-secret"), std::string::npos);

  // A token without a page id, no application credentials, switched off.
  AnotaAiConfig odd = Held();
  // The token is present but carries no page id, so has_token is true while has_page_id is false.
  // Either that or the blank secret is enough to make ingest_ready false.
  odd.Token = FakeAAPeer::StoreTokenWithClaims({{"name", "Loja"}});
  odd.ClientSecret.clear();
  odd.Active = false;
  Panel partial(odd);
  EXPECT_EQ(partial.View(), R"({"base_url":"https://held.example","base_url_locked_by_env":true,"has_token":true,)"
                            R"("ingest_ready":false,"database_available":true,"active":false,"api_v2":true,)"
                            R"("has_app_credentials":false,"has_page_id":false})");

  // With neither resolver nor store Get still answers: an empty resolver counts as having no live
  // client.
  SettingsAdmin bare(Section(), nullptr, nullptr);
  EXPECT_EQ((*bare.Get(Ctx()))["database_available"], false);
}

TEST(AASettingsAdmin, Saves) {
  const std::string t8 = FakeAAPeer::StoreToken("8");
  const std::string t7 = Held().Token;
  struct Case {
    std::string name;
    bool live = true;  // a running default account holding Held()
    std::string body;
    std::string error;                // prefix; "": saved
    std::vector<std::string> writes;  // what the store received
    // The live client afterwards.
    std::string token;
    bool active = true;
    // Left at this default where the save must keep the client's own settings, as in the
    // switch-only cases.
    std::string base = "https://held.example";  // the section's once the settings were handed over
  };
  const std::string section = Section().BaseURL;
  // Valid JSON just past 1 MiB: the text grows by two bytes from 2 and stops at 1,048,576, and the
  // bracket makes 1,048,577. Being well formed, it cannot be refused for broken syntax.
  std::string big_array = "[0";
  while (big_array.size() < (1u << 20) - 1) big_array += ",0";
  big_array += "]";
  const std::vector<Case> cases = {
      {"switch alone", true, R"({"active":false})", "", {"active false"}, t7, false},
      {"switch with a blank token", true, R"({"active":true,"token":"  "})", "", {"active true"}, t7, true},
      {"new token", true, R"({"token":" )" + t8 + R"( "})", "", {"token " + t8}, t8, true, section},
      {"new token and the switch", true, R"({"token":")" + t8 + R"(","active":false})", "",
       {"token " + t8, "active false"}, t8, false, section},
      {"empty body re-applies the held token", true, "{}", "", {}, t7, true, section},
      {"null reads as an empty body", true, "null", "", {}, t7, true, section},
      {"unknown fields ignored", true, R"({"token":")" + t8 + R"(","extra":{"a":[1]}})", "", {"token " + t8}, t8,
       true, section},
      {"first save needs a token", false, "{}", "token JWT obrigatório na primeira configuração", {}},
      {"first save, blank token", false, R"({"token":" "})", "token JWT obrigatório na primeira configuração", {}},
      {"first save with a token", false, R"({"token":")" + t8 + R"("})", "", {"token " + t8}},
      {"switch alone without a running account", false, R"({"active":false})", "", {"active false"}},
      {"an array", true, R"([{"token":"x"}])", "JSON inválido: ", {}},
      {"1 MB of text", true, std::string(1 << 20, 'x'), "JSON inválido: ", {}},
      {"1 MB array", true, big_array, "JSON inválido: ", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Panel p(tc.live ? std::optional<AnotaAiConfig>(Held()) : std::nullopt);
    auto r = p.admin->Put(Ctx(), tc.body);
    // On false the saved-state checks below are skipped; where a refusal was expected, a running
    // client must still hold t7.
    if (!kit::testutil::ExpectSaveOutcome(r, tc.error, tc.writes, p.store->calls, p.reconciles)) {
      if (p.live && !tc.error.empty()) {
        EXPECT_EQ(p.live->ConfigSnapshot().Token, t7);
      }
      continue;
    }
    if (!p.live) continue;
    const AnotaAiConfig c = p.live->ConfigSnapshot();
    EXPECT_EQ(c.Token, tc.token);
    EXPECT_EQ(c.Active, tc.active);
    EXPECT_EQ(c.BaseURL, tc.base);
    // The client reads its page id from the token it was handed.
    EXPECT_EQ(p.live->PageID(), tc.token == t8 ? "8" : "7");
  }
}

TEST(AASettingsAdmin, BadBodiesWriteNothing) {
  kit::testutil::ExpectBadBodiesRefused(
      "token", [] { return std::make_unique<Panel>(Held()); },
      [](Panel& p) { EXPECT_EQ(p.live->ConfigSnapshot().Token, Held().Token); });
}

TEST(AASettingsAdmin, Refusals) {
  testsupport::LogCapture cap;
  Panel p(Held());
  // An ordinary store error does not reach the caller as it is: the caller gets the general save
  // message, and the log line carries the panel's code.
  p.store->refusal = core::Error("Data too long for column 'TOKENAA' at row 1");
  auto r = p.admin->Put(Ctx(), R"({"token":"novo"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), ports::kSettingsSaveFailed);
  EXPECT_EQ(p.reconciles, 0);
  EXPECT_EQ(p.live->ConfigSnapshot().Token, Held().Token);
  auto line = cap.log.FindJson("code", "AA_SETTINGS_SAVE_FAIL");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["msg"], "falha ao gravar configurações do Anota AI");
  EXPECT_EQ((*line)["component"], "anotaai");

  // A SettingRefused error is the other kind, whose own text is handed back. The switch-only body
  // takes the saveSwitch path, and the client must stay active after the failure.
  p.store->refusal = ports::SettingRefused("token longo demais");
  auto refused = p.admin->Put(Ctx(), R"({"active":false})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "token longo demais");
  EXPECT_TRUE(p.live->Active());

  // Either gap alone refuses a save, even one that carries nothing but the switch: no_store has a
  // section but no writer, no_config a writer but no section.
  SettingsAdmin no_store(Section(), nullptr, nullptr);
  SettingsAdmin no_config(std::nullopt, nullptr, std::make_shared<RecordingWriter>());
  for (SettingsAdmin* admin : {&no_store, &no_config}) {
    auto none = admin->Put(Ctx(), R"({"active":true})");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "banco não configurado");
  }
}

}  // namespace
}  // namespace quintaro::anotaai
