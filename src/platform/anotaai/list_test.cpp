/*
 * Checks how the pending-order list is decoded and how check codes are read and judged. The list
 * tests cover both the entries kept and the exact failure texts. The check tests feed small JSON
 * texts through the number and string readings, then through the lookup in a whole order, and last
 * go over the meaning of single codes.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/anotaai/internal.hpp"
#include "platform/anotaai/parser.hpp"

namespace quintaro::anotaai {
namespace {

// ID and Check must come out untouched, spaces included, since conversion is left to checkAsInt.
// The null entry still yields an entry, with an empty ID, so four in give four out.
TEST(DecodeList, Entries) {
  auto got = DecodeList(R"({"success":true,"info":{"count":4,"docs":[
      {"_id":"a1","check":" 4 ","total":10},{"_id":"a2","check":4.9},{"_id":" a3 "},null]}})");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].ID, "a1");
  EXPECT_EQ((*got)[0].Check.StringValue(), " 4 ");
  EXPECT_EQ((*got)[1].Check.text(), "4.9");
  EXPECT_EQ((*got)[2].ID, " a3 ");
  EXPECT_EQ((*got)[2].Check.kind(), core::RawJSON::Kind::kNull);
  EXPECT_EQ((*got)[3].ID, "");
}

TEST(DecodeList, NoneAndFailures) {
  for (const std::string doc : {"", "  \n", "null", "{}", R"({"info":null})", R"({"info":{}})", R"({"info":{"docs":null}})",
                                R"({"info":{"docs":[]}})"}) {
    auto got = DecodeList(doc);
    ASSERT_TRUE(got) << doc << ": " << got.error().message();
    EXPECT_TRUE(got->empty()) << doc;
  }
  // The prefix tells the stage: "aa list" for a text that does not parse or a root of the wrong
  // kind, "aa list info" for a failure found in the members below it.
  const std::vector<std::pair<std::string, std::string>> failures{
      {"{", "aa list: unexpected end of JSON input"},
      {"[]", "aa list: json: cannot unmarshal array into a list of type object"},
      {R"({"info":[]})", "aa list info: json: cannot unmarshal array into member \"info\" of type object"},
      {R"({"info":{"docs":{}}})", "aa list info: json: cannot unmarshal object into member \"docs\" of type array"},
      {R"({"info":{"docs":["a1"]}})", "aa list info: json: cannot unmarshal string into an entry of \"docs\" of type object"},
      {R"({"info":{"docs":[{"_id":17}]}})", "aa list info: json: cannot unmarshal number 17 into member \"_id\" of type string"},
  };
  for (const auto& [doc, want] : failures) {
    auto got = DecodeList(doc);
    ASSERT_FALSE(got) << doc;
    EXPECT_EQ(got.error().message(), want) << doc;
  }
}

// Strings are read up to the first character that is not a digit, numbers are truncated toward
// zero. 2147483648 is one above the largest 32-bit int and must give 0, not wrap.
TEST(CheckCodes, AsInt) {
  const std::vector<std::pair<std::string, int>> cases{
      {"null", 0},       {R"(" 4 ")", 4},   {"4.9", 4},       {R"("4abc")", 4}, {"true", 0},     {"-2", -2},
      {"-4.9", -4},      {R"("-2")", -2},   {R"("+41")", 41}, {R"("abc")", 0},  {R"("")", 0},    {"[4]", 0},
      {R"({"c":4})", 0}, {"1e300", 0},      {"2147483648", 0}, {R"("99999999999")", 0}, {"-0.5", 0}, {"42", 42},
  };
  for (const auto& [json, want] : cases) {
    auto v = core::RawJSON::Parse(json);
    ASSERT_TRUE(v) << json;
    EXPECT_EQ(checkAsInt(*v), want) << json;
  }
  // A default RawJSON is what an entry without "check" carries.
  EXPECT_EQ(checkAsInt(core::RawJSON()), 0);
}

// The first case has both members and takes 2 from "info"; the null and text cases show that the 5
// at the root is not a fallback.
TEST(CheckCodes, FromOrderJSON) {
  const std::vector<std::pair<std::string, int>> cases{
      {R"({"info":{"check":2},"check":5})", 2},
      {R"({"check":" 41 "})", 41},
      {R"({"info":null,"check":5})", 0},
      {R"({"info":"x","check":5})", 0},
      {R"({"info":{}})", 0},
      {"{", 0},
      {"[1]", 0},
      {"", 0},
  };
  for (const auto& [doc, want] : cases) EXPECT_EQ(checkFromOrderJSON(doc), want) << doc;
}

// The expected codes are written out again here, so a change to either set in the code fails the
// test. -2 separates the two steps: past step 1, not past step 2.
TEST(CheckCodes, Meaning) {
  for (int code : {-4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 40, 41, 42, 43}) {
    const bool cancelled = code == 4 || code == 5 || code == 41 || code == 42 || code == -4;
    EXPECT_EQ(isCancelledCheck(code), cancelled) << code;
    EXPECT_EQ(checkPastStep(code, 1), code == -2 || code == 1 || code == 2 || code == 3) << code;
    EXPECT_EQ(checkPastStep(code, 2), code == 2 || code == 3) << code;
  }
}

}  // namespace
}  // namespace quintaro::anotaai
