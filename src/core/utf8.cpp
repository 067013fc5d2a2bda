/*
 * Decodes, checks and rewrites UTF-8 text one code point at a time. Scanning rests on DecodeRune,
 * which reports how many bytes to move on; ForEachRune and MapRunes wrap that loop for functions
 * that visit or rewrite a whole string. AppendRune is the way back from code point to bytes.
 * Character categories, case mapping and normal forms come from utf8proc, which is given decoded
 * code points or text already repaired by ToValidUTF8. No state is kept between calls.
 */
#include "core/utf8.hpp"

#include <cstdint>
#include <cstdlib>

#include <utf8proc.h>

namespace quintaro::core {

// Size is 0 only at or past the end, so a loop that adds it to its position always moves forward.
// A malformed sequence uses up just its first byte, and the next call starts on the byte after it.
// Example: E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC, size 3.
DecodedRune DecodeRune(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return {kReplacementChar, 0};
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const std::size_t left = s.size() - pos;
  const unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  // Tests the bound before reading, so a sequence cut off by the end of the text counts as
  // malformed and is not read past.
  auto cont = [&](std::size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 are left out because they could only spell values below 0x80, which must
  // take one byte. They reach the final return, as do stray continuation bytes and F5..FF.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return {kReplacementChar, 1};
    return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    // The second byte is read below without going through cont, so its presence has to be checked
    // first.
    if (left < 2) return {kReplacementChar, 1};
    const unsigned char c1 = b(1);
    // Overlong forms and surrogates are invalid.
    const bool ok1 = c0 == 0xE0 ? (c1 >= 0xA0 && c1 <= 0xBF) : c0 == 0xED ? (c1 >= 0x80 && c1 <= 0x9F) : (c1 & 0xC0) == 0x80;
    if (!ok1 || !cont(2)) return {kReplacementChar, 1};
    return {static_cast<char32_t>(((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (b(2) & 0x3F)), 3};
  }
  // The second byte's range depends on the lead: after F0 it starts at 90, or the value would fit
  // in three bytes; after F4 it ends at 8F, since F4 90 80 80 would be 0x110000, past the last
  // code point.
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (left < 2) return {kReplacementChar, 1};
    const unsigned char c1 = b(1);
    const bool ok1 = c0 == 0xF0 ? (c1 >= 0x90 && c1 <= 0xBF) : c0 == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F) : (c1 & 0xC0) == 0x80;
    if (!ok1 || !cont(2) || !cont(3)) return {kReplacementChar, 1};
    return {static_cast<char32_t>(((c0 & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F)), 4};
  }
  return {kReplacementChar, 1};
}

// Picks the shortest form, which is the only one DecodeRune accepts. Example: U+00E7 gives C0 | 3
// = C3, then 80 | 27 = A7.
void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

namespace {

// Calls f(rune, offset, size) for every code point.
template <class F>
void ForEachRune(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    f(d.rune, i, d.size);
    i += static_cast<std::size_t>(d.size);
  }
}

// The reserve is only a first guess: an invalid byte grows to three bytes, and a mapped code point
// may differ in length from its source.
template <class Map>
std::string MapRunes(std::string_view s, Map&& map) {
  std::string out;
  out.reserve(s.size());
  ForEachRune(s, [&](char32_t r, std::size_t, int) { AppendRune(out, map(r)); });
  return out;
}

utf8proc_category_t Category(char32_t r) { return utf8proc_category(static_cast<utf8proc_int32_t>(r)); }

// Repairs the text first because utf8proc_map fails on invalid UTF-8. If it still reports an
// error, the repaired but unnormalized text is returned, so callers get valid UTF-8 either way.
std::string Normalize(std::string_view s, int options) {
  std::string valid = ToValidUTF8(s);
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                                    static_cast<utf8proc_ssize_t>(valid.size()), &out,
                                    static_cast<utf8proc_option_t>(options));
  if (n < 0) return valid;
  std::string result(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  // utf8proc_map allocates the result with malloc and leaves it to the caller, so it is freed once
  // copied.
  std::free(out);
  return result;
}

}  // namespace

bool IsValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    // A U+FFFD really present in the text decodes with size 3; only size 1 marks a bad byte.
    if (d.rune == kReplacementChar && d.size == 1) return false;
    i += static_cast<std::size_t>(d.size);
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  if (IsValidUTF8(s)) return std::string(s);
  return MapRunes(s, [](char32_t r) { return r; });
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  ForEachRune(s, [&](char32_t, std::size_t, int) { ++n; });
  return n;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return Category(r) == UTF8PROC_CATEGORY_ND;
}

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  switch (Category(r)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// White space can be several bytes long, so the end is found by a forward pass that remembers
// where the last non-space code point stopped. For blank text it stays at begin and the result is
// empty. Invalid bytes are not space and are copied unchanged.
std::string TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    DecodedRune d = DecodeRune(s, begin);
    if (!IsSpace(d.rune)) break;
    begin += static_cast<std::size_t>(d.size);
  }
  std::size_t end = begin;
  ForEachRune(s.substr(begin), [&](char32_t r, std::size_t off, int size) {
    if (!IsSpace(r)) end = begin + off + static_cast<std::size_t>(size);
  });
  return std::string(s.substr(begin, end - begin));
}

std::string ToUpper(std::string_view s) {
  return MapRunes(s, [](char32_t r) {
    // U+00DF has no simple upper-case mapping; utf8proc offers the capital sharp s instead.
    if (r == 0xDF) return r;
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
  });
}

std::string ToLower(std::string_view s) {
  return MapRunes(s, [](char32_t r) { return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))); });
}

// The two positions advance separately because matching letters can differ in length: the Kelvin
// sign takes three bytes and matches the one-byte "k". Invalid bytes compare as U+FFFD, so any two
// of them are equal.
bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    DecodedRune x = DecodeRune(a, i);
    DecodedRune y = DecodeRune(b, j);
    i += static_cast<std::size_t>(x.size);
    j += static_cast<std::size_t>(y.size);
    if (x.rune == y.rune) continue;
    auto lx = utf8proc_tolower(static_cast<utf8proc_int32_t>(x.rune));
    auto ly = utf8proc_tolower(static_cast<utf8proc_int32_t>(y.rune));
    if (lx == ly) continue;
    // Some letters share only their upper case: σ and ς have different lower-case forms, but both
    // map to Σ.
    if (utf8proc_toupper(static_cast<utf8proc_int32_t>(x.rune)) == utf8proc_toupper(static_cast<utf8proc_int32_t>(y.rune))) continue;
    return false;
  }
  // Both texts must be used up, or a prefix would count as equal.
  return i == a.size() && j == b.size();
}

std::string TruncateRunes(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    i += static_cast<std::size_t>(DecodeRune(s, i).size);
  }
  return std::string(s.substr(0, i));
}

std::string TruncateBytes(std::string_view s, std::size_t n) {
  if (s.size() <= n) return std::string(s);
  std::size_t end = 0;
  while (end < s.size()) {
    std::size_t next = end + static_cast<std::size_t>(DecodeRune(s, end).size);
    // A code point that would cross the limit is left out whole, so "€uro" cut to one byte gives
    // an empty string.
    if (next > n) break;
    end = next;
  }
  return std::string(s.substr(0, end));
}

std::string DigitsOnly(std::string_view s, std::size_t max_bytes) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    if (IsDigit(d.rune) && !(d.rune == kReplacementChar)) {
      // Stops instead of skipping, so the result is a true prefix of the digits. With a limit of
      // 5, "١٢٣ 45" gives two digits in four bytes, and the later "4" is not used to fill the gap.
      if (out.size() + static_cast<std::size_t>(d.size) > max_bytes) break;
      out.append(s.substr(i, static_cast<std::size_t>(d.size)));
    }
    i += static_cast<std::size_t>(d.size);
  }
  return out;
}

std::string NormalizeNFC(std::string_view s) { return Normalize(s, UTF8PROC_STABLE | UTF8PROC_COMPOSE); }

std::string NormalizeNFD(std::string_view s) { return Normalize(s, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE); }

// Decomposing first turns "ç" into "c" plus a separate mark that can be dropped. The final NFC
// pass rejoins what was split but not dropped, such as Korean syllables. Letters with no
// decomposition, such as "ø", stay as they are.
std::string StripAccents(std::string_view s) {
  std::string nfd = NormalizeNFD(s);
  std::string out;
  out.reserve(nfd.size());
  ForEachRune(nfd, [&](char32_t r, std::size_t off, int size) {
    if (Category(r) == UTF8PROC_CATEGORY_MN) return;
    out.append(nfd.substr(off, static_cast<std::size_t>(size)));
  });
  return NormalizeNFC(out);
}

}  // namespace quintaro::core
