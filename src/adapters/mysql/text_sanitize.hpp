#pragma once
// Bringing text and numbers within what the ERP's columns hold: Windows-1252 text cut to a
// column's length in characters, notes bounded in bytes, fixed-point money and quantities clamped
// to their range. Pure value transformations; nothing here touches the database.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "domain/erp_limits.hpp"

namespace quintaro::mysql {

// The ERP's notes are BLOB-sized; longer text is cut to this many bytes.
inline constexpr std::size_t kObsMaxBytes = 65000;
inline constexpr double kMoneyMax = domain::kERPMoneyMax;  // DECIMAL(10,2)
inline constexpr double kQuantMax = domain::kERPQuantMax;  // DECIMAL(10,4)

// The text reduced to the Windows-1252 repertoire, still as UTF-8: every character the code page
// lacks becomes U+001A. Pure ASCII is returned without any conversion; text that is not valid
// UTF-8 is returned unchanged.
std::string taveloLatin1(std::string_view s);

// The first `n` code points of `s` (all of it when shorter).
std::string cutChars(std::string_view s, std::size_t n);

// `s` cut to at most `max_bytes` bytes, stepping back so no UTF-8 sequence is split.
std::string cutBytes(std::string_view s, std::size_t max_bytes = kObsMaxBytes);

// Windows-1252 reduction followed by a cut to `n` characters: the rule for a VARCHAR(n) column.
std::string reduceAndCut(std::string_view s, std::size_t n);

// Clamped to +-99999999.99 / +-999999.9999. NaN passes through unchanged.
double clampMoney(double v);
double clampQuant(double v);

// Only the decimal digits of `s`, kept when they read as a 32-bit number above 0 (leading zeros
// are kept too); empty otherwise. The ERP stores the order locator in an INT column.
std::string fitInt32Digits(std::string_view s);

// The value for an ERP blob column: nullopt (SQL NULL) when blank after trimming, else the
// trimmed text's Windows-1252 bytes (its UTF-8 bytes when it is not valid UTF-8). Bind it as a
// byte string so the column stores the bytes unchanged.
std::optional<std::string> taveloBlob(std::string_view s);

// Reads a blob column back: valid UTF-8 as it is (what older versions stored), anything else as
// Windows-1252 (what the encoder above and the ERP itself store).
std::string taveloBlobDecode(std::string_view bytes);

// Leading and trailing ASCII white space removed.
std::string_view trimSpace(std::string_view s);

}  // namespace quintaro::mysql
