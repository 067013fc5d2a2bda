#pragma once
// Text encodings shared by the HTTP clients, the API and the messages.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::core {

// A double-quoted literal as a %q verb prints a string: \a \b \f \n \r \t \v \\ \", other
// non-printable code points as \xNN / \uNNNN / \UNNNNNNNN, invalid bytes as \xNN; printable
// Unicode (é, ç, ã) kept as is.
std::string Quote(std::string_view s);

// Form / query values: keys in sorted order, a key's values in insertion order.
using FormValues = std::multimap<std::string, std::string>;

// application/x-www-form-urlencoded: "a=1&b=x+y%2Fz". Unreserved bytes (A-Z a-z 0-9 - _ . ~) as
// they are, space as '+', everything else as %XX with upper-case hex.
std::string FormEncode(const FormValues& values);
// One query component: as FormEncode escapes a key or value.
std::string QueryEscape(std::string_view s);
// One path segment: space as %20, '/' as %2F; keeps A-Z a-z 0-9 - _ . ~ $ & + , : ; = @.
std::string PathEscape(std::string_view s);
// Reverses QueryEscape ('+' is a space); a bad %XX is an error.
Result<std::string> QueryUnescape(std::string_view s);
// Reverses PathEscape ('+' stays '+').
Result<std::string> PathUnescape(std::string_view s);
// "a=1&b=2&a=3" into values (empty pairs skipped); a bad escape or a ';' separator is an error.
Result<FormValues> ParseQuery(std::string_view query);

enum class Base64Kind {
  kStd,     // A-Z a-z 0-9 + /, padded with '='
  kURL,     // A-Z a-z 0-9 - _, padded with '='
  kRawStd,  // standard alphabet, no padding
  kRawURL,  // URL alphabet, no padding (JWT)
};
std::string Base64Encode(std::string_view data, Base64Kind kind = Base64Kind::kStd);
// Strict: a character outside the alphabet, missing, misplaced or surplus padding is an error
// ("illegal base64 data at input byte N"). Line breaks (\r, \n) are skipped.
Result<std::string> Base64Decode(std::string_view text, Base64Kind kind = Base64Kind::kStd);

// Lower-case hex.
std::string HexEncode(std::string_view data);
// Either case; odd length or a non-hex character is an error.
Result<std::string> HexDecode(std::string_view text);

}  // namespace quintaro::core
