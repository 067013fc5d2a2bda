#pragma once
// How a marketplace's payment code is matched against the ERP's payment mapping.
#include <string>
#include <string_view>

namespace quintaro::mysql {

// Accents dropped and upper-cased, so "Crédito" and "CREDITO" match: NFD, every non-spacing mark
// (Mn) removed, NFC, upper case. Not trimmed (callers trim). Text that is not valid UTF-8 is only
// upper-cased.
std::string normalizePaymentCode(std::string_view code);

// Upper case by Unicode simple case mapping.
std::string upperText(std::string_view s);

// The cache key of a mapping: the platform in upper case, "|", the normalised code.
std::string makePaymentKey(std::string_view platform, std::string_view code);

// A code that names cash: its upper case (accents kept) contains "DINHEIRO" or "CASH".
bool cashLikeCode(std::string_view code);

}  // namespace quintaro::mysql
