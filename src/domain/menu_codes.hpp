#pragma once
// Reading a marketplace item's external code as an ERP menu code (CODCARDAPIO) and, for the
// "<menu>-M<assembly>" form, an assembly code (CODMONTAGEM).
#include <cstdint>
#include <optional>
#include <string_view>

namespace quintaro::domain {

// Trimmed base-10 integer, optional sign, within the signed 32-bit range; none when it does not
// read or is negative. 0 is a valid code.
std::optional<std::int64_t> ParseCardapioCode(std::string_view text);

struct MontagemCode {
  std::optional<std::int64_t> CodCardapio;
  std::optional<std::int64_t> CodMontagem;
  bool Found = false;
};

// The trimmed text must be ASCII digits, "-M" (upper-case M), ASCII digits; both numbers read by
// ParseCardapioCode and the assembly code not 0. Otherwise Found is false and both codes are none.
MontagemCode ParseMontagemCode(std::string_view text);

}  // namespace quintaro::domain
