/*
 * Folds payment codes to a form that can be compared, builds the mapping key from it and spots
 * cash codes. normalizePaymentCode runs strip_marks and then upperText, while cashLikeCode uses
 * upperText alone and so keeps accents.
 */
#include "adapters/mysql/payment_code.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "adapters/mysql/windows1252.hpp"

namespace quintaro::mysql {
namespace {

// utf8proc_map returns a malloc'ed buffer, which has to go back through free, not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Mapped = std::unique_ptr<utf8proc_uint8_t, FreeDeleter>;

// NFD, marks of category Mn dropped, NFC; nullopt when utf8proc refuses the text.
std::optional<std::string> strip_marks(std::string_view s) {
  utf8proc_uint8_t* raw = nullptr;
  const auto* in = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  const auto n = utf8proc_map(in, static_cast<utf8proc_ssize_t>(s.size()), &raw, UTF8PROC_DECOMPOSE);
  // Owned before the error check, so the early returns below free it too.
  Mapped decomposed(raw);
  if (n < 0) return std::nullopt;
  std::string kept;
  kept.reserve(static_cast<std::size_t>(n));
  const std::string_view nfd(reinterpret_cast<const char*>(decomposed.get()), static_cast<std::size_t>(n));
  std::size_t pos = 0;
  while (pos < nfd.size()) {
    // DecodeUTF8At moves pos past the character it reads, so the continue below doesn't loop
    // forever.
    const auto cp = DecodeUTF8At(nfd, pos);
    if (!cp) return std::nullopt;
    // "é" is now "e" plus a combining acute, and only the acute is dropped.
    if (utf8proc_category(static_cast<utf8proc_int32_t>(*cp)) == UTF8PROC_CATEGORY_MN) continue;
    AppendUTF8(kept, *cp);
  }
  raw = nullptr;
  // Rejoins what NFD split without using marks, such as Hangul syllables.
  const auto m = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(kept.data()),
                              static_cast<utf8proc_ssize_t>(kept.size()), &raw, UTF8PROC_COMPOSE);
  Mapped composed(raw);
  if (m < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(composed.get()), static_cast<std::size_t>(m));
}

}  // namespace

std::string upperText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto cp = DecodeUTF8At(s, pos);
    if (!cp) {  // a stray byte: ASCII rules only
      // A failed decode leaves pos in place, so this step must advance it.
      char c = s[pos++];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      out.push_back(c);
      continue;
    }
    AppendUTF8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(*cp))));
  }
  return out;
}

std::string normalizePaymentCode(std::string_view code) {
  const auto stripped = strip_marks(code);
  // One invalid byte anywhere makes the whole code keep its accents.
  return upperText(stripped ? *stripped : code);
}

std::string makePaymentKey(std::string_view platform, std::string_view code) {
  return upperText(platform) + "|" + normalizePaymentCode(code);
}

bool cashLikeCode(std::string_view code) {
  // The plain upper case: an accented spelling ("Dínheiro") is not taken for cash.
  const std::string up = upperText(code);
  return up.find("CASH") != std::string::npos || up.find("DINHEIRO") != std::string::npos;
}

}  // namespace quintaro::mysql
