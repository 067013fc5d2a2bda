/*
 * Converts between UTF-8 and Windows-1252 one code point at a time. DecodeUTF8At does all the
 * validation, and the encoder and both checks walk the text through it; decoding goes byte by byte
 * through kHigh and AppendUTF8. Malformed UTF-8 stops an encoding, while a valid character without
 * a place in the code page is only replaced.
 */
#include "adapters/mysql/windows1252.hpp"

#include <array>
#include <cstdint>

namespace quintaro::mysql {
namespace {

// 0x80..0x9F: the only range where Windows-1252 differs from Latin-1. 0 marks an unassigned byte.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

std::optional<unsigned char> encode_one(char32_t cp) {
  // These two ranges have the same number in Unicode and in the code page. U+0080 to U+009F are
  // left out on purpose and find no match in the table either.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    // The index is the distance from 0x80: U+20AC sits at 0 and gives 0x80, U+0178 at 31 gives
    // 0x9F.
    if (kHigh[i] != 0 && kHigh[i] == cp) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

}  // namespace

std::optional<char32_t> DecodeUTF8At(std::string_view s, std::size_t& pos) {
  if (pos >= s.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // Smallest code point that needs the chosen length; anything lower was written with too many
  // bytes.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // 0x80 to 0xBF can only continue a character, and 0xF8 upwards never occurs in UTF-8.
    return std::nullopt;
  }
  if (pos + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each following byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // C0 AF decodes to 0x2F, below the minimum of 0x80, and ED A0 80 to the surrogate 0xD800; both
  // are refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  // The position moves only after every check has passed, which is what lets callers retry or skip
  // from the same byte.
  pos += len;
  return cp;
}

// Does not check cp, so the caller must pass a valid code point. U+00E9 takes the two-byte branch
// and gives C3 A9.
void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsValidUTF8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (!DecodeUTF8At(s, pos)) return false;
  }
  return true;
}

std::optional<std::string> EncodeWindows1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto cp = DecodeUTF8At(utf8, pos);
    if (!cp) return std::nullopt;
    const auto b = encode_one(*cp);
    out.push_back(b ? static_cast<char>(*b) : kWindows1252Replacement);
  }
  return out;
}

bool FitsWindows1252(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto cp = DecodeUTF8At(utf8, pos);
    if (!cp || !encode_one(*cp)) return false;
  }
  return true;
}

std::string DecodeWindows1252(std::string_view bytes) {
  std::string out;
  // An estimate only: a byte can grow to three, as 0x80 does, and the string then reallocates.
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    char32_t cp = b;
    if (b >= 0x80 && b <= 0x9F) {
      cp = kHigh[b - 0x80];
      if (cp == 0) cp = 0xFFFD;
    }
    AppendUTF8(out, cp);
  }
  return out;
}

}  // namespace quintaro::mysql
