/*
 * Splits two dotted version texts into lists of integers and compares them position by position,
 * the first difference deciding. Parsing is all or nothing: one bad part discards the whole text,
 * and the comparison then answers 0.
 */
#include "app/version_compare.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/utf8.hpp"

namespace quintaro::app {
namespace {

std::optional<std::vector<std::int64_t>> Parts(std::string_view v) {
  std::string trimmed = core::TrimSpace(v);
  std::vector<std::int64_t> out;
  std::string_view rest = trimmed;
  for (;;) {
    auto dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    std::string_view digits = part;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Catches an empty part, as between the dots of "2026..1", and a lone sign.
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t n = 0;
    // from_chars accepts a leading minus but not a plus, so "+2027" must lose its sign first.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // A part too large for 64 bits also ends here.
    if (ec != std::errc() || p != part.data() + part.size()) return std::nullopt;
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  return out;
}

}  // namespace

int compareVersions(std::string_view candidate, std::string_view running) {
  auto a = Parts(candidate);
  auto b = Parts(running);
  if (!a || !b) return 0;
  std::size_t n = std::max(a->size(), b->size());
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t x = i < a->size() ? (*a)[i] : 0;
    std::int64_t y = i < b->size() ? (*b)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace quintaro::app
