/*
 * Pins down the conversions at their edges: each of the 256 byte values, malformed UTF-8, cuts
 * that fall inside a character, and numbers at and beyond their limits. The code page is tested
 * first because the text and blob functions are built on it. Stored bytes are compared as hex,
 * which keeps control bytes such as 1A visible in a failure message.
 */
#include "adapters/mysql/text_sanitize.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "adapters/mysql/windows1252.hpp"

namespace quintaro::mysql {
namespace {

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // Without the cast, a signed char from 0x80 up would be negative and b >> 4 would index before
    // the table.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(Windows1252, EveryAssignedByteRoundTrips) {
  const std::string unassigned = "\x81\x8D\x8F\x90\x9D";
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string text = DecodeWindows1252(byte);
    ASSERT_TRUE(IsValidUTF8(text)) << b;
    if (unassigned.find(static_cast<char>(b)) != std::string::npos) {
      EXPECT_EQ(text, "\uFFFD") << b;
      // There is no way back for these bytes: U+FFFD is not in the code page and would encode to
      // 1A.
      continue;
    }
    const auto back = EncodeWindows1252(text);
    ASSERT_TRUE(back.has_value()) << b;
    EXPECT_EQ(*back, byte) << b;
  }
}

TEST(Windows1252, EncodesTheSpecialRangeAndReplacesTheRest) {
  // Read in pairs: 80 for the euro sign, 85, 9C, 9F and 99 for the others, with 20 for each space
  // between them.
  EXPECT_EQ(hex(*EncodeWindows1252("€ … œ Ÿ ™")), "802085209C209F2099");
  // U+0081 is a C1 control, not the unassigned byte 0x81: it has no place in the code page.
  EXPECT_EQ(hex(*EncodeWindows1252("\u0081\u4E2D\U0001F355")), "1A1A1A");
  EXPECT_FALSE(EncodeWindows1252("ab\xC3").has_value());      // truncated sequence
  EXPECT_FALSE(EncodeWindows1252("\xC0\xAF").has_value());    // overlong
  EXPECT_FALSE(EncodeWindows1252("\xED\xA0\x80").has_value());  // surrogate
}

TEST(TaveloLatin1, ReducesToTheCodePage) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"ascii", "Rua 7 de Setembro, 100", "Rua 7 de Setembro, 100"},
      {"latin", "São Paulo", "São Paulo"},
      {"emoji", "Pizza 🍕", "Pizza \x1A"},
      {"cjk keeps the count", "中文é", "\x1A\x1Aé"},
      {"windows specials", "“aspas” – €", "“aspas” – €"},
      {"invalid utf-8 unchanged", "caf\xE9", "caf\xE9"},
  };
  for (const auto& c : cases) EXPECT_EQ(taveloLatin1(c.in), c.want) << c.name;
  // As stored: the emoji becomes the substitute byte.
  EXPECT_EQ(hex(*taveloBlob("Pizza 🍕")), "50697A7A61201A");
}

TEST(TextCuts, CharactersAndBytes) {
  EXPECT_EQ(reduceAndCut("123456789012345678901", 20), "12345678901234567890");
  // Three characters but six bytes, so the shortcut on byte size does not apply and the characters
  // are really counted.
  EXPECT_EQ(reduceAndCut("ÇÇÇ", 3), "ÇÇÇ");
  EXPECT_EQ(reduceAndCut("ÇÇÇÇ", 3), "ÇÇÇ");
  EXPECT_EQ(reduceAndCut("011", 2), "01");
  // Each emoji is first reduced to one U+001A, so the cut to two counts substitutes and not the
  // original four-byte sequences.
  EXPECT_EQ(reduceAndCut("🍕🍕🍕", 2), "\x1A\x1A");

  const std::string ascii(70000, 'a');
  EXPECT_EQ(cutBytes(ascii).size(), 65000u);
  // "é" occupies bytes 64999 and 65000: the cut falls before it.
  std::string split(64999, 'a');
  split += "é";
  split += std::string(100, 'b');
  // Byte 65000 is the second half of "é", so the cut steps back to 64999 and drops the whole
  // character.
  EXPECT_EQ(cutBytes(split), std::string(64999, 'a'));
  // Characters outside the code page survive the byte cut; only the blob encoder replaces them.
  EXPECT_EQ(cutBytes("nota 🍕"), "nota 🍕");
}

TEST(Clamps, MoneyAndQuantity) {
  EXPECT_DOUBLE_EQ(clampMoney(1000000000), 99999999.99);
  EXPECT_DOUBLE_EQ(clampMoney(-1e12), -99999999.99);
  EXPECT_DOUBLE_EQ(clampMoney(123456789.5), 99999999.99);
  EXPECT_DOUBLE_EQ(clampMoney(12.34), 12.34);
  EXPECT_DOUBLE_EQ(clampQuant(-2000000), -999999.9999);
  EXPECT_DOUBLE_EQ(clampQuant(std::numeric_limits<double>::infinity()), 999999.9999);
  // NaN is not equal to itself, so an equality check could not verify that it passes through.
  EXPECT_TRUE(std::isnan(clampMoney(std::numeric_limits<double>::quiet_NaN())));
}

TEST(FitInt32Digits, KeepsOnlyPositive32BitNumbers) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"ABC-00123", "00123"}, {"0000", ""},           {"2147483648", ""},
      {"2147483647", "2147483647"}, {"12 34", "1234"}, {"", ""},
      {"sem número", ""},     {"00000000002147483647", "00000000002147483647"},
      {"99999999999999999999", ""},
  };
  // The 20-digit case with ten leading zeros is kept because only its ten significant digits are
  // measured, while twenty nines are rejected by length before any arithmetic.
  for (const auto& c : cases) EXPECT_EQ(fitInt32Digits(c.in), c.want) << c.in;
}

TEST(TaveloBlob, EncodesAndDecodes) {
  EXPECT_FALSE(taveloBlob("   ").has_value());
  EXPECT_FALSE(taveloBlob("").has_value());
  EXPECT_EQ(hex(*taveloBlob(" café ")), "636166E9");
  EXPECT_EQ(taveloBlobDecode(*taveloBlob(" café ")), "café");
  EXPECT_EQ(taveloBlob("\u00A0 x \u3000"), "x");  // Unicode blanks are trimmed too

  EXPECT_EQ(taveloBlobDecode(""), "");
  // E9 announces a three-byte sequence that never follows, so the text is not UTF-8 and the code
  // page is used.
  EXPECT_EQ(taveloBlobDecode("\xE9"), "é");
  EXPECT_EQ(taveloBlobDecode("\xC3\xA9"), "é");
  EXPECT_EQ(taveloBlobDecode("\x81"), "\uFFFD");
  // The literal is split after \x93 because b is a hex digit and would otherwise be read as part
  // of the escape.
  EXPECT_EQ(taveloBlobDecode("a\x93" "b\x94"), "a“b”");
}

}  // namespace
}  // namespace quintaro::mysql
