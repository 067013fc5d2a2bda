/*
 * Checks the UTF-8 helpers on Portuguese text, on code points of one to four bytes and on
 * malformed input. The tables pair each input with the exact bytes expected, so they also fix
 * which functions copy invalid bytes through and which replace them with U+FFFD.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace quintaro::core {
namespace {

TEST(Utf8, TrimAndCase) {
  // The blanks at the ends are one, two and three bytes long; the double space inside must stay.
  EXPECT_EQ(TrimSpace(" \t\u00a0\u3000 Pedido  1\u2003\n"), "Pedido  1");
  EXPECT_EQ(TrimSpace("\u200b x \u200b"), "\u200b x \u200b") << "zero width space is not white space";
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(ToUpper("não é ação"), "NÃO É AÇÃO");
  EXPECT_EQ(ToLower("NÃO É AÇÃO"), "não é ação");
  EXPECT_EQ(ToUpper("a\xff"), "A\uFFFD");
  EXPECT_EQ(ToUpper("stra\u00dfe"), "STRA\u00dfE") << "simple mappings only";
  EXPECT_TRUE(EqualFold("NÃO", "não"));
  EXPECT_TRUE(EqualFold("Ifood", "IFOOD"));
  EXPECT_FALSE(EqualFold("nao", "não"));
  EXPECT_FALSE(EqualFold("não", "nã"));
}

TEST(Utf8, Cuts) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string runes;
    std::string bytes;
  };
  // "ação" is six bytes, 1 + 2 + 2 + 1, so a limit of 3 keeps three code points but only "aç" by
  // bytes. In the last row the invalid byte is copied as it is, and the literal is split because
  // "c" would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"ação", 2, "aç", "a"},
      {"ação", 3, "açã", "aç"},
      {"ação", 10, "ação", "ação"},
      {"€uro", 1, "€", ""},
      {"😀x", 4, "😀x", "😀"},
      {"", 3, "", ""},
      {"ab\xff" "c", 3, "ab\xff", "ab\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TruncateRunes(c.in, c.n), c.runes) << c.in << " " << c.n;
    EXPECT_EQ(TruncateBytes(c.in, c.n), c.bytes) << c.in << " " << c.n;
  }
  EXPECT_EQ(DigitsOnly("(11) 9 8765-4321"), "11987654321");
  EXPECT_EQ(DigitsOnly("tel ١٢٣ 45", 6), "١٢٣") << "Arabic-Indic digits are Nd; two bytes each";
  EXPECT_EQ(DigitsOnly("12.345.678/0001-90", 8), "12345678");
  EXPECT_EQ(DigitsOnly("½ ²"), "") << "No is not Nd";
}

TEST(Utf8, ValidityAndNormalForms) {
  EXPECT_TRUE(IsValidUTF8("ação 😀"));
  struct Case {
    std::string in;
    std::string repaired;
  };
  // Each byte of a malformed sequence becomes its own U+FFFD, so three surrogate bytes give three
  // of them.
  const Case cases[] = {
      {"ok", "ok"},
      {"\xff", "\uFFFD"},
      {"a\xc3", "a\uFFFD"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},          // overlong
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xe2\x82x", "\uFFFD\uFFFDx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToValidUTF8(c.in), c.repaired);
    // Repair leaves valid text alone, so validity and being unchanged must agree.
    EXPECT_EQ(IsValidUTF8(c.in), c.in == c.repaired);
  }
  EXPECT_EQ(RuneCount("ação\xff"), 5u);
  const std::string decomposed = "a\u0303o";
  EXPECT_EQ(NormalizeNFC(decomposed), "ão");
  EXPECT_EQ(NormalizeNFD("ão"), decomposed);
  EXPECT_EQ(StripAccents("Açaí São João"), "Acai Sao Joao");
}

}  // namespace
}  // namespace quintaro::core
