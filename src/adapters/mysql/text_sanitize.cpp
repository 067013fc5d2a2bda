/*
 * Turns arbitrary text and numbers into values the columns can hold. VARCHAR text is encoded to
 * Windows-1252 and decoded again to replace what the code page lacks, then cut by characters; blob
 * text is trimmed and left encoded. The functions keep no state, and text that is not valid UTF-8
 * passes through instead of failing.
 */
#include "adapters/mysql/text_sanitize.hpp"

#include <cmath>

#include "adapters/mysql/windows1252.hpp"

namespace quintaro::mysql {
namespace {

bool is_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

double clamp_abs(double v, double max) {
  if (v > max) return max;
  if (v < -max) return -max;
  return v;  // NaN compares false both ways and stays as it is
}

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Length of the white-space character starting at `pos`, 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t pos) {
  if (is_space(s[pos])) return 1;
  std::size_t p = pos;
  const auto cp = DecodeUTF8At(s, p);
  // DecodeUTF8At has moved p past the character, so the difference is its length in bytes; U+3000
  // gives 3.
  return cp && is_unicode_space(*cp) ? p - pos : 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = space_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Step back to the start of the last character, then test it.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    const std::size_t n = space_at(s, start);
    // The character found must reach the very end. In a space followed by a stray 0x80, the step
    // back lands on the space, but 0 + 1 is not 2, so trimming stops.
    if (n == 0 || start + n != s.size()) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string taveloLatin1(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  const auto bytes = EncodeWindows1252(s);
  if (!bytes) return std::string(s);
  // One character becomes one byte and then one character again, so the count is kept: "中文é"
  // encodes to 1A 1A E9.
  return DecodeWindows1252(*bytes);
}

std::string cutChars(std::string_view s, std::size_t n) {
  if (s.size() <= n) return std::string(s);  // n bytes never hold more than n characters
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < s.size(); ++count) {
    // The decoder leaves pos alone on failure, so without this step the loop would spend its whole
    // count on one bad byte.
    if (!DecodeUTF8At(s, pos)) ++pos;  // a stray byte counts as one character
  }
  return std::string(s.substr(0, pos));
}

std::string cutBytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  // s[p] is the first byte to be dropped, and the size check above keeps it in range. If it
  // continues a character, p moves back to that character's lead byte, which is dropped too.
  std::size_t p = max_bytes;
  while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  return std::string(s.substr(0, p));
}

std::string reduceAndCut(std::string_view s, std::size_t n) { return cutChars(taveloLatin1(s), n); }

double clampMoney(double v) { return clamp_abs(v, kMoneyMax); }
double clampQuant(double v) { return clamp_abs(v, kQuantMax); }

std::string fitInt32Digits(std::string_view s) {
  std::string digits;
  for (const char c : s) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  if (digits.empty()) return {};
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return {};  // zero is not a locator
  const std::string_view significant = std::string_view(digits).substr(first);
  // The largest value allowed has ten digits, so longer input cannot fit; stopping here also keeps
  // the sum below from overflowing. Leading zeros are not counted.
  if (significant.size() > 10) return {};
  long long v = 0;
  for (const char c : significant) v = v * 10 + (c - '0');
  if (v > 2147483647LL) return {};
  return digits;
}

std::optional<std::string> taveloBlob(std::string_view s) {
  const std::string_view t = trimSpace(s);
  if (t.empty()) return std::nullopt;
  if (auto bytes = EncodeWindows1252(t)) return std::move(*bytes);
  return std::string(t);
}

std::string taveloBlobDecode(std::string_view bytes) {
  if (bytes.empty()) return {};
  // UTF-8 has to be tried first, because the Windows-1252 decoder accepts any byte and would read
  // C3 A9 as two characters instead of "é".
  if (IsValidUTF8(bytes)) return std::string(bytes);
  return DecodeWindows1252(bytes);
}

}  // namespace quintaro::mysql
