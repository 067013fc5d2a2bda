/*
 * Compares quoted literals and identifiers with their exact expected text, and checks which part
 * of an error message survives the cut.
 */
#include "adapters/mysql/sql_quote.hpp"

#include <gtest/gtest.h>

namespace quintaro::mysql {
namespace {

TEST(SqlQuote, EscapesOnlyWhatEndsOrBreaksALiteral) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // The nul case gives an explicit length of 3, since a string built from a plain C string would
  // stop at the NUL. The ctrl-z input is split in two because b would otherwise be read as another
  // hex digit of \x1a.
  const Case cases[] = {
      {"empty", "", "''"},
      {"apostrophe doubled", "Bob's", "'Bob''s'"},
      {"trailing backslash", "C:\\", "'C:\\\\'"},
      {"line break", "a\nb", "'a\\nb'"},
      {"carriage return", "a\rb", "'a\\rb'"},
      {"nul", std::string("a\0b", 3), "'a\\0b'"},
      {"ctrl-z", "a\x1a" "b", "'a\\Zb'"},
      {"accents pass as UTF-8", "São João", "'São João'"},
      {"quotes and wildcards unchanged", "\"50%_off\"", "'\"50%_off\"'"},
      {"escape attempt stays inside", "x\\' OR 1=1 -- ", "'x\\\\'' OR 1=1 -- '"},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlQuote(c.in), c.out) << c.name;
}

TEST(SqlQuote, IdentifiersDoubleBackticks) {
  EXPECT_EQ(quoteIdent("ifoodlogs"), "`ifoodlogs`");
  EXPECT_EQ(quoteIdent("we`ird"), "`we``ird`");
}

}  // namespace
TEST(WithoutQuotedValue, CutsServerQuotesOfTheValueAndKeepsOtherErrors) {
  core::Error bad("Incorrect string value: '\\xF0\\x9F\\x94\\x91se...' for column `food`.`configplataformaloja`.`SENHA` at row 1");
  EXPECT_EQ(withoutQuotedValue(bad).message(), "Incorrect string value: ...");
  // The wrapping prefix stands before the first quote, so it survives the cut.
  EXPECT_EQ(withoutQuotedValue(core::Wrap("upsert", bad)).message(), "upsert: Incorrect string value: ...");
  core::Error plain("context deadline exceeded");
  // With no quote in the text the same error comes back, so Is still matches.
  EXPECT_TRUE(core::Is(withoutQuotedValue(plain), plain));
}

}  // namespace quintaro::mysql
