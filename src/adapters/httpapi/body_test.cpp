/*
 * Checks the body readers directly, without a router or a server. The cases come in tables that
 * pair a body with the expected outcome, and they set the two reading rules against each other:
 * trailing text is ignored for a switch and refused for an account. The last test covers the size
 * cut together with the parser that has to reject its result.
 */
#include "adapters/httpapi/body.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quintaro::httpapi {
namespace {

TEST(Body, SwitchBodyTakesTheFirstValueOnly) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<bool> want;  // nullopt: refused
  };
  // False and refused are different outcomes here. An empty object, null and a null member mean
  // false, while an empty body, a bare true or the text "true" is an error.
  const Case cases[] = {
      {"true", R"({"enabled":true})", true},
      {"false", R"({"enabled":false})", false},
      {"trailing text ignored", "{\"enabled\":true} and then some", true},
      {"second value ignored", R"({"enabled":true}{"enabled":false})", true},
      {"garbage after a value is never read", "{\"enabled\":true}\x01\xff{", true},
      {"other keys ignored", R"({"x":"y","enabled":true})", true},
      {"empty object", "{}", false},
      {"null", "null", false},
      {"null member", R"({"enabled":null})", false},
      {"leading blanks", "  \n{\"enabled\":true}", true},
      {"empty", "", std::nullopt},
      {"blanks only", "   ", std::nullopt},
      {"not JSON", "enabled=true", std::nullopt},
      {"cut short", R"({"enabled":tr)", std::nullopt},
      {"text value", R"({"enabled":"true"})", std::nullopt},
      {"number value", R"({"enabled":1})", std::nullopt},
      {"array", "[true]", std::nullopt},
      {"bare bool", "true", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = DecodeEnabled(c.body);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << c.name;
      // A refused case has no value to compare, so the loop must skip the checks below.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, *c.want) << c.name;
  }
}

TEST(Body, FirstValueKeepsItsContent) {
  auto v = DecodeFirstJSON(R"( {"reason":"cliente desistiu","n":[1,2.5]} tail)");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)["reason"], "cliente desistiu");
  // Read back as a number from the re-parsed tree, so the fraction has to survive the compact
  // step.
  EXPECT_EQ((*v)["n"][1], 2.5);
}

TEST(Body, AccountParseIsStrictAboutWhatFollows) {
  struct Case {
    std::string name;
    std::string body;
    bool ok;
  };
  // The same trailing text and second object that the switch accepts are refused here; only white
  // space may follow. Null is refused as well, although the switch reads it as false.
  const Case cases[] = {
      {"object", R"({"nome_loja":"Loja 1","ativo":true,"extra":{"x":1}})", true},
      {"trailing blanks", "{\"ativo\":true} \n\t", true},
      {"trailing text", R"({"ativo":true} x)", false},
      {"two objects", R"({"ativo":true}{})", false},
      {"empty", "", false},
      {"cut short", R"({"ativo":tr)", false},
      {"wrong member type", R"({"ativo":"S"})", false},
      {"array", "[]", false},
      {"null", "null", false},
  };
  for (const auto& c : cases) {
    auto got = ParseAccountBody(c.body);
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
  }
  auto a = ParseAccountBody(R"({"plataforma":"TD","id_conta":"x","nome_loja":"Loja 1","ativo":true})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->NomeLoja, "Loja 1");
  EXPECT_TRUE(a->Ativo);
  // A member the body leaves out stays false.
  EXPECT_FALSE(a->AutoAtendimento);
}

TEST(Body, AnAccountBodyMustSetAField) {
  struct Case {
    const char* body;
    // Platform, id, the has_* flags and unknown names do not count, nor do nulls. An explicit
    // false or an empty string does.
    bool sets;
  } cases[] = {
      {"{}", false},
      {R"({"plataforma":"IF","id_conta":"x1"})", false},
      {R"({"has_token":true,"has_senha":true,"outro":"x"})", false},
      {R"({"nome_loja":null,"ativo":null})", false},
      {R"({"ativo":false})", true},
      {R"({"nome_loja":""})", true},
      {R"({"senha":"pw"})", true},
  };
  for (const auto& c : cases) {
    // AccountBodySetsAField also gives false for a body that does not parse, so without this check
    // a mistyped case could pass for the wrong reason.
    ASSERT_TRUE(ParseAccountBody(c.body)) << c.body;
    EXPECT_EQ(AccountBodySetsAField(c.body), c.sets) << c.body;
  }
}

TEST(Body, CutKeepsTheFirstMebibyte) {
  std::string big(2 * kBodyCut, 'a');
  // Written out as a number so that a change to kBodyCut fails here.
  EXPECT_EQ(CutBody(big).size(), 1'048'576u);
  EXPECT_EQ(CutBody("short"), "short");
  // A JSON document longer than the cut no longer parses.
  std::string doc = "{\"nome_loja\":\"" + std::string(kBodyCut, 'x') + "\"}";
  // The document is 16 bytes longer than the cut: 14 before the text and 2 after it. Cutting
  // removes the closing quote and brace, which leaves an unfinished string.
  EXPECT_TRUE(ParseAccountBody(doc).has_value());
  EXPECT_FALSE(ParseAccountBody(CutBody(doc)).has_value());
}

}  // namespace
}  // namespace quintaro::httpapi
