#pragma once
// The ERP's text columns hold single-byte Windows-1252 text. This is the code page itself, written
// out by hand so it does not depend on an iconv build or the locale of the terminal it runs on.
#include <optional>
#include <string>
#include <string_view>

namespace quintaro::mysql {

// The byte the ERP's tools print for a character the code page cannot hold (SUB).
inline constexpr char kWindows1252Replacement = '\x1A';

// UTF-8 text to Windows-1252 bytes, one byte per character; characters outside the code page
// become kWindows1252Replacement. nullopt when `utf8` is not valid UTF-8.
std::optional<std::string> EncodeWindows1252(std::string_view utf8);

// True when `utf8` is valid UTF-8 and every character of it is in the code page: what a latin1
// column takes without a loss or, in strict mode, an error.
bool FitsWindows1252(std::string_view utf8);

// Windows-1252 bytes to UTF-8 text. The five bytes the code page leaves unassigned (81, 8D, 8F,
// 90, 9D) become U+FFFD, so the result is always valid UTF-8.
std::string DecodeWindows1252(std::string_view bytes);

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUTF8(std::string_view s);

// Decodes one code point at `pos`; advances `pos`. nullopt (and `pos` unchanged) on a malformed
// sequence.
std::optional<char32_t> DecodeUTF8At(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of `cp`.
void AppendUTF8(std::string& out, char32_t cp);

}  // namespace quintaro::mysql
