// The settings panels' shared body rules.
#include "platform/kit/settings_panel.hpp"

#include <gtest/gtest.h>

namespace quintaro::kit {
namespace {

TEST(SettingsPanel, BodiesAndRefusals) {
  const std::vector<std::string_view> keys = {"login", "senha"};
  struct Case {
    const char* name;
    bool store;
    std::string body;
    std::string want_error;  // empty: decodes
    std::string login;
    std::optional<bool> active;
    bool switch_only;
  };
  // The null body decodes without error, yet it is no switch: its texts are all empty but active
  // is unset. In "the switch alone" the login of two spaces trims to "", so it does not count as a
  // field.
  const Case cases[] = {
      {"no database", false, "{}", "banco não configurado", "", std::nullopt, false},
      {"not JSON", true, "{", "JSON inválido: unexpected end of JSON input", "", std::nullopt, false},
      {"a text as number", true, R"({"login": 1})", "JSON inválido: json: cannot unmarshal", "", std::nullopt, false},
      {"active as text", true, R"({"active": "true"})", "JSON inválido: json: cannot unmarshal", "", std::nullopt,
       false},
      {"null body", true, "null", "", "", std::nullopt, false},
      {"trimmed", true, R"({"login": "  ana ", "senha": null})", "", "ana", std::nullopt, false},
      {"the switch alone", true, R"({"active": false, "login": "  "})", "", "", false, true},
      {"the switch with a field", true, R"({"active": true, "login": "ana"})", "", "ana", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = DecodePutBody(c.store, c.body, keys, kPanelTexts);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(b);
      // Compared by prefix, since the rows with a wrong type give only the start of the reader's
      // message.
      EXPECT_TRUE(b.error().message().starts_with(c.want_error)) << b.error().message();
      continue;
    }
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(b->Text("login"), c.login);
    EXPECT_EQ(b->Text("senha"), "");
    // A key that was never asked for reads like an absent one, so a misspelt key raises no error
    // here.
    EXPECT_EQ(b->Text("unknown"), "");
    EXPECT_EQ(b->active, c.active);
    EXPECT_EQ(b->SwitchOnly(), c.switch_only);
  }
  // A family may count only some fields against the switch.
  auto b = DecodePutBody(true, R"({"active": true, "senha": "x"})", keys, kPanelTexts);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->SwitchOnly());
  // The senha "x" spoils the switch when every text counts; with login alone counted, its absent
  // value reads as "" and the answer turns true.
  EXPECT_TRUE(b->SwitchOnly({"login"}));

  core::OrderedJson v = core::OrderedJson::object();
  PutHas(v, "client_secret", "s3cr3t");
  PutHas(v, "token", "");
  // The whole text can be compared because OrderedJson keeps the order of insertion.
  EXPECT_EQ(v.dump(), R"({"has_client_secret":true,"has_token":false})");
}

}  // namespace
}  // namespace quintaro::kit
