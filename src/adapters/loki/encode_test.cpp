/*
 * Pins the exact text of encoded lines, since searches on the server depend on key order and
 * quoting. The first test feeds EncodeLine hand-made fields; the second runs a record through
 * RecordFields and then encodes the result, so masking and layout are also checked together.
 */
#include "adapters/loki/encode.hpp"

#include <gtest/gtest.h>

namespace quintaro::loki {
namespace {

TEST(EncodeLine, OrderQuotingAndEscapes) {
  struct Case {
    const char* name;
    std::string level;
    std::vector<Field> fields;
    std::string msg;
    std::string want;
  };
  // The wanted lines are raw strings, so \n in them is a backslash and an n, as the encoder must
  // write it, while \n in the input fields is a real line break.
  const Case cases[] = {
      {"component and code first, msg field and empty key dropped",
       "INFO",
       {{"op", "x"}, {"component", "mysql"}, {"code", "DB_OK"}, {"note", "a b"}, {"msg", "ignored"}, {"", "v"}},
       "pedido cancelado",
       R"(level="INFO" component=mysql code=DB_OK op=x note="a b" msg="pedido cancelado")"},
      {"second component and code stay in place",
       "WARN",
       {{"code", "A"}, {"component", "ws"}, {"component", "hub"}, {"code", "B"}},
       "m",
       R"(level="WARN" component=ws code=A component=hub code=B msg="m")"},
      {"empty value and escapes",
       "ERROR",
       {{"empty", ""}, {"err", "linha1\nlinha2\t\"x\"\\"}, {"eq", "a=b"}, {"cr", "a\rb"}},
       "falhou",
       R"(level="ERROR" empty="" err="linha1\nlinha2\t\"x\"\\" eq="a=b" cr="a\rb" msg="falhou")"},
      {"no fields", "DEBUG", {}, "", R"(level="DEBUG" msg="")"},
      {"unicode bare", "INFO", {{"cidade", "São_Paulo"}}, "ok", R"(level="INFO" cidade=São_Paulo msg="ok")"},
  };
  // The case name is printed on a mismatch, as the loop gives no other hint of which row failed.
  for (const auto& c : cases) EXPECT_EQ(EncodeLine(c.level, c.fields, c.msg), c.want) << c.name;
}

TEST(RecordFields, MasksSecretsAndFormatsValues) {
  logging::Record r;
  r.level = logging::Level::Warn;
  r.msg = "x";
  // Covers text, number, flag and error values. The empty api_key must stay empty and not become
  // ***, which shows in the log that the key was not set; Authorization checks a secret key with a
  // capital letter.
  r.attrs = {{"component", "ifood"},    {"client_secret", "abc"}, {"api_key", ""},
             {"count", 3},              {"ok", true},             {"err", core::Error("boom")},
             {"Authorization", "Bearer t"}};
  const std::vector<Field> want = {{"component", "ifood"}, {"client_secret", "***"}, {"api_key", ""},
                                   {"count", "3"},         {"ok", "true"},           {"err", "boom"},
                                   {"Authorization", "***"}};
  auto got = RecordFields(r);
  // ASSERT stops the test here on a wrong size, so the loop cannot index past the end of got.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].Key, want[i].Key);
    EXPECT_EQ(got[i].Value, want[i].Value) << want[i].Key;
  }
  EXPECT_EQ(EncodeLine("WARN", got, "x"),
            R"(level="WARN" component=ifood client_secret=*** api_key="" count=3 ok=true err=boom Authorization=*** msg="x")");
}

}  // namespace
}  // namespace quintaro::loki
