#pragma once
// UTF-8 text helpers. Every function takes bytes as they come: an invalid byte decodes as U+FFFD
// (one byte at a time), and the functions that produce text write it as the three bytes EF BF BD.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace quintaro::core {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // U+FFFD for an invalid or truncated sequence
  int size;       // bytes consumed: 1..4 (1 for an invalid byte), 0 at the end of `s`
};
// The code point starting at `s[pos]`.
DecodedRune DecodeRune(std::string_view s, std::size_t pos = 0);
// Appends the UTF-8 form of `r` (surrogates and out-of-range values as U+FFFD).
void AppendRune(std::string& out, char32_t r);

bool IsValidUTF8(std::string_view s);
// Every invalid byte replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);
std::size_t RuneCount(std::string_view s);

// Unicode White_Space (ASCII blanks, U+0085, U+00A0, U+2000..U+200A, U+3000, ...).
bool IsSpace(char32_t r);
// General category Nd.
bool IsDigit(char32_t r);
bool IsLetter(char32_t r);

// Removes leading and trailing Unicode white space.
std::string TrimSpace(std::string_view s);
// Per code point case mapping ("não" <-> "NÃO"); no length-changing special cases.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
// Equal under simple case folding: EqualFold("NÃO", "não").
bool EqualFold(std::string_view a, std::string_view b);

// The first `n` code points.
std::string TruncateRunes(std::string_view s, std::size_t n);
// At most `n` bytes, never cutting a sequence in half.
std::string TruncateBytes(std::string_view s, std::size_t n);
// Only the Nd digits of `s`, stopping before the result would exceed `max_bytes`.
std::string DigitsOnly(std::string_view s, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Unicode normal forms.
std::string NormalizeNFC(std::string_view s);
std::string NormalizeNFD(std::string_view s);
// Decomposes and drops combining marks: "ação" -> "acao".
std::string StripAccents(std::string_view s);

}  // namespace quintaro::core
