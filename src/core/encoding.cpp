/*
 * Turns bytes into quoted, URL, form, base64 and hex text, and all but the quoted form back again,
 * with no state kept between calls. Escape and Unescape hold the URL rules; the public query and
 * path functions only pick a mode, and FormEncode and ParseQuery build on the query pair. Encoders
 * return a plain string, while decoders return a Result and stop at the first bad input, without
 * partial output. Quote also renders the offending text in the URL and hex error messages, so
 * control characters and broken UTF-8 show up there as escapes.
 */
#include "core/encoding.hpp"

#include <array>
#include <optional>
#include <vector>

#include <utf8proc.h>

#include "core/utf8.hpp"

namespace quintaro::core {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// ASCII is settled by range: 0x20 to 0x7E print. Above it the Unicode category decides, and
// separators count as non-printing, so Quote keeps a plain space but escapes U+00A0.
bool IsPrintRune(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CN: case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS: case UTF8PROC_CATEGORY_CO: case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL: case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

// Writes exactly `digits` digits, highest first and zero-filled: 0x1F gives "1f" for 2 and "001f"
// for 4. Higher digits would be cut off, so the caller must choose a width that holds the value.
void AppendHexDigits(std::string& out, std::uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(kLowerHex[(v >> (4 * i)) & 0xF]);
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

enum class EscapeMode { kQuery, kPathSegment };

// Query mode escapes every byte outside the unreserved set. A path segment also keeps $ & + : = @,
// but ',' and ';' are escaped there, as is '/', which would otherwise split the segment.
bool ShouldEscape(unsigned char c, EscapeMode mode) {
  if (IsUnreserved(c)) return false;
  if (mode == EscapeMode::kPathSegment) {
    switch (c) {
      case '$': case '&': case '+': case ',': case ':': case ';': case '=': case '@':
        return c == ',' || c == ';';
      default:
        return true;
    }
  }
  return true;
}

std::string Escape(std::string_view s, EscapeMode mode) {
  std::string out;
  out.reserve(s.size());
  // The bytes must be unsigned: 0xC3 shifted right by 4 is then 12, a valid index into the digit
  // table, where a negative char would index before it. Multi-byte UTF-8 is escaped byte by byte,
  // so é becomes %C3%A9.
  for (unsigned char c : s) {
    if (c == ' ' && mode == EscapeMode::kQuery) {
      out.push_back('+');
    } else if (ShouldEscape(c, mode)) {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works in one pass, so decoded output is not decoded again: "%2541" yields "%41".
Result<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the input: for "%4" i + 2 equals the size and it fails before
      // s[i + 2] is read. The substr for the message clamps at the end, so a cut-off escape is
      // quoted as it stands.
      if (i + 2 >= s.size() || HexValue(static_cast<unsigned char>(s[i + 1])) < 0 ||
          HexValue(static_cast<unsigned char>(s[i + 2])) < 0) {
        std::string_view bad = s.substr(i, 3);
        return Fail("invalid URL escape {}", Quote(bad));
      }
      out.push_back(static_cast<char>(HexValue(static_cast<unsigned char>(s[i + 1])) * 16 +
                                      HexValue(static_cast<unsigned char>(s[i + 2]))));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct Base64Alphabet {
  const char* chars;
  bool padded;
};

// The alphabets are static because the returned struct only points at them.
Base64Alphabet AlphabetOf(Base64Kind kind) {
  static constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  switch (kind) {
    case Base64Kind::kStd: return {kStd, true};
    case Base64Kind::kURL: return {kURL, true};
    case Base64Kind::kRawStd: return {kStd, false};
    case Base64Kind::kRawURL: return {kURL, false};
  }
  return {kStd, true};
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    // Size tells a broken byte from a real U+FFFD in the text: the real one takes three bytes and
    // is kept as it is, while an undecodable byte has size 1 and is written as \xNN.
    if (d.rune == kReplacementChar && d.size == 1) {
      out += "\\x";
      AppendHexDigits(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    const char32_t r = d.rune;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrintRune(r)) {
      out.append(s.substr(i, static_cast<std::size_t>(d.size)));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            AppendHexDigits(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHexDigits(out, r, 4);
          } else {
            out += "\\U";
            AppendHexDigits(out, r, 8);
          }
      }
    }
    i += static_cast<std::size_t>(d.size);
  }
  out.push_back('"');
  return out;
}

std::string QueryEscape(std::string_view s) { return Escape(s, EscapeMode::kQuery); }

std::string PathEscape(std::string_view s) { return Escape(s, EscapeMode::kPathSegment); }

Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }

Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }

std::string FormEncode(const FormValues& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    // Testing `out` is enough to place separators, since even an empty key and value have added a
    // '='.
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(k);
    out.push_back('=');
    out += QueryEscape(v);
  }
  return out;
}

// Splits on '&' and '=' before unescaping, so an encoded %26 or %3D stays part of its key or
// value.
Result<FormValues> ParseQuery(std::string_view query) {
  FormValues out;
  while (!query.empty()) {
    std::string_view pair = query;
    std::size_t amp = query.find('&');
    if (amp != std::string_view::npos) {
      pair = query.substr(0, amp);
      query.remove_prefix(amp + 1);
    } else {
      query = {};
    }
    if (pair.empty()) continue;
    // Checked on the raw pair: a literal ';' fails the whole query, while %3B passes.
    if (pair.find(';') != std::string_view::npos) return Fail("invalid semicolon separator in query");
    std::string_view key = pair, value;
    // Only the first '=' splits, so "a=b=c" gives the value "b=c"; without any '=' the whole pair
    // is the key and the value stays empty.
    if (std::size_t eq = pair.find('='); eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    auto k = QueryUnescape(key);
    if (!k) return std::unexpected(k.error());
    auto v = QueryUnescape(value);
    if (!v) return std::unexpected(v.error());
    out.emplace(std::move(*k), std::move(*v));
  }
  return out;
}

std::string Base64Encode(std::string_view data, Base64Kind kind) {
  const Base64Alphabet a = AlphabetOf(kind);
  std::string out;
  // Rounds up to whole groups of four: 5 bytes reserve 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out.push_back(a.chars[(v >> 18) & 63]);
    out.push_back(a.chars[(v >> 12) & 63]);
    out.push_back(a.chars[(v >> 6) & 63]);
    out.push_back(a.chars[v & 63]);
  }
  const std::size_t rest = data.size() - i;
  // One or two bytes are left, placed at the top of the 24 bits with zeros below. For "a" (0x61)
  // the first two groups are 24 and 16, giving "YQ", then "==" if padded. Two bytes give three
  // characters and one '='.
  if (rest > 0) {
    std::uint32_t v = byte(i) << 16;
    if (rest == 2) v |= byte(i + 1) << 8;
    out.push_back(a.chars[(v >> 18) & 63]);
    out.push_back(a.chars[(v >> 12) & 63]);
    if (rest == 2) {
      out.push_back(a.chars[(v >> 6) & 63]);
    } else if (a.padded) {
      out.push_back('=');
    }
    if (a.padded) out.push_back('=');
  }
  return out;
}

// Collects up to four characters of 6 bits into `quantum`, then emits three bytes, or fewer for a
// final short group. Reported positions refer to the original text, line breaks included.
Result<std::string> Base64Decode(std::string_view text, Base64Kind kind) {
  const Base64Alphabet a = AlphabetOf(kind);
  std::array<int, 256> value{};
  value.fill(-1);
  for (int k = 0; k < 64; ++k) value[static_cast<unsigned char>(a.chars[k])] = k;

  // The characters that count, with their positions in `text` for error messages.
  std::vector<std::pair<char, std::size_t>> in;
  in.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '\r' && text[k] != '\n') in.emplace_back(text[k], k);
  }
  auto bad = [](std::size_t pos) { return Fail("illegal base64 data at input byte {}", pos); };

  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  std::size_t i = 0;
  while (i < in.size()) {
    std::uint32_t quantum = 0;
    int got = 0;
    const std::size_t quantum_pos = in[i].second;
    for (; got < 4 && i < in.size(); ++got, ++i) {
      const auto [c, pos] = in[i];
      // For the raw kinds '=' falls through to the table lookup and is rejected there as an
      // ordinary foreign character.
      if (c == '=' && a.padded) {
        // Padding completes a quantum of 2 or 3 characters and ends the input.
        if (got < 2) return bad(pos);
        if (got == 2) {
          // The second '=' is missing at the end, so the error points just past the text: "YQ="
          // reports byte 3.
          if (i + 1 >= in.size()) return bad(text.size());
          if (in[i + 1].first != '=') return bad(pos);
          ++i;
        }
        if (i + 1 < in.size()) return bad(in[i + 1].second);
        // The break skips the loop's own increment, so `i` is stepped past the '=' here; the
        // padded_end test below relies on in[i - 1] being that '='.
        ++i;
        break;
      }
      const int v = value[static_cast<unsigned char>(c)];
      if (v < 0) return bad(pos);
      quantum = (quantum << 6) | static_cast<std::uint32_t>(v);
    }
    if (got == 4) {
      out.push_back(static_cast<char>(quantum >> 16));
      out.push_back(static_cast<char>(quantum >> 8));
      out.push_back(static_cast<char>(quantum));
      continue;
    }
    // A short final quantum: padded alphabets need the '=' (consumed above when present).
    const bool padded_end = i > 0 && in[i - 1].first == '=';
    // A lone character carries only 6 bits, too few for a byte. This error points at the start of
    // the group: "YWJjY" reports byte 4.
    if (got == 1 || (a.padded && !padded_end)) return bad(quantum_pos);
    // Two characters hold 12 bits for one byte, three hold 18 bits for two, and the shifts drop
    // the surplus low bits. "YWI=" gives 99720, and 99720 >> 10 is 97, 'a'.
    if (got == 2) {
      out.push_back(static_cast<char>(quantum >> 4));
    } else if (got == 3) {
      out.push_back(static_cast<char>(quantum >> 10));
      out.push_back(static_cast<char>(quantum >> 2));
    }
    break;
  }
  return out;
}

std::string HexEncode(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out.push_back(kLowerHex[c >> 4]);
    out.push_back(kLowerHex[c & 0xF]);
  }
  return out;
}

// Each digit is checked before the length, so "abc" reports odd length only on reaching 'c',
// whereas a lone "g" is an invalid byte. Empty text decodes to an empty string.
Result<std::string> HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexValue(static_cast<unsigned char>(text[i]));
    if (hi < 0) return Fail("encoding/hex: invalid byte: {}", Quote(text.substr(i, 1)));
    if (i + 1 >= text.size()) return Fail("encoding/hex: odd length hex string");
    const int lo = HexValue(static_cast<unsigned char>(text[i + 1]));
    if (lo < 0) return Fail("encoding/hex: invalid byte: {}", Quote(text.substr(i + 1, 1)));
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

}  // namespace quintaro::core
