#include "domain/menu_codes.hpp"

#include <charconv>
#include <limits>

#include "core/utf8.hpp"

namespace quintaro::domain {
namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> ParseCardapioCode(std::string_view text) {
  const std::string trimmed = core::TrimSpace(text);
  std::string_view s = trimmed;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!AllDigits(s)) return std::nullopt;
  // Digits only from here, so from_chars fails only on overflow; a run of leading zeros is fine.
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (negative) {
    // In range down to -2147483648, but a negative code is never a menu code; "-0" is 0.
    if (magnitude == 0) return 0;
    return std::nullopt;
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

MontagemCode ParseMontagemCode(std::string_view text) {
  const std::string trimmed = core::TrimSpace(text);
  std::string_view s = trimmed;
  auto sep = s.find("-M");
  if (sep == std::string_view::npos) return {};
  std::string_view menu = s.substr(0, sep);
  std::string_view assembly = s.substr(sep + 2);
  if (!AllDigits(menu) || !AllDigits(assembly)) return {};
  auto cardapio = ParseCardapioCode(menu);
  auto montagem = ParseCardapioCode(assembly);
  if (!cardapio || !montagem || *montagem == 0) return {};
  return MontagemCode{cardapio, montagem, true};
}

}  // namespace quintaro::domain
