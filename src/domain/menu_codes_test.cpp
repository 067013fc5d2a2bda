/*
 * Runs tables of texts through the two menu code readers, covering white space, signs, the 32-bit
 * limit and malformed input. The first table tells code 0 from no code at all; the second also
 * checks that a rejected text leaves neither code set.
 */
#include "domain/menu_codes.hpp"

#include <gtest/gtest.h>

namespace quintaro::domain {
namespace {

// Two kinds of overflow are covered: "4294967296" fits 64 bits and fails the 32-bit limit, where
// plain truncation would give 0, while the 23-digit text does not fit 64 bits either.
TEST(ParseCardapioCode, ReadsNonNegative32BitIntegers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"42", 42},
      {"  42\t", 42},
      {"\u00a0 42 \n", 42},
      {"+7", 7},
      {"0", 0},            // 0 is a code, not none
      {"-0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},  // past the 32-bit range
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-3", std::nullopt},           // negative
      {"-2147483648", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"1_000", std::nullopt},
      {"0x1F", std::nullopt},
      {"١٢", std::nullopt},  // only ASCII digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseCardapioCode(c.text), c.want) << "text \"" << c.text << "\"";
  }
}

// The split is at the first "-M", so "1-M2-M3" leaves "2-M3", which is not all digits. "+1-M2"
// fails although "+1" alone is a valid menu code.
TEST(ParseMontagemCode, ReadsMenuAndAssemblyCodes) {
  struct Case {
    const char* text;
    bool found;
    // Compared only when found is true; the zeros in the rejected rows are filler.
    std::int64_t menu;
    std::int64_t assembly;
  } cases[] = {
      {"120-M3", true, 120, 3},
      {"  15-M2 ", true, 15, 2},
      {"0-M2", true, 0, 2},  // menu code 0 is allowed, only the assembly code may not be 0
      {"2147483647-M2147483647", true, 2147483647, 2147483647},
      {"15-M0", false, 0, 0},
      {"120-m3", false, 0, 0},  // upper-case M only
      {"120-M", false, 0, 0},
      {"M3", false, 0, 0},
      {"-M3", false, 0, 0},
      {"99999999999-M1", false, 0, 0},
      {"1-M2147483648", false, 0, 0},
      {"+1-M2", false, 0, 0},
      {"1-M+2", false, 0, 0},
      {"1-M2-M3", false, 0, 0},
      {"1 -M2", false, 0, 0},
      {"1-M2x", false, 0, 0},
      {"120", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    MontagemCode got = ParseMontagemCode(c.text);
    EXPECT_EQ(got.Found, c.found) << "text \"" << c.text << "\"";
    if (c.found) {
      EXPECT_EQ(got.CodCardapio, c.menu) << c.text;
      EXPECT_EQ(got.CodMontagem, c.assembly) << c.text;
    } else {
      // Neither half may survive a rejection: "15-M0" has a readable menu code, yet both codes
      // must be none.
      EXPECT_FALSE(got.CodCardapio.has_value()) << c.text;
      EXPECT_FALSE(got.CodMontagem.has_value()) << c.text;
    }
  }
}

}  // namespace
}  // namespace quintaro::domain
