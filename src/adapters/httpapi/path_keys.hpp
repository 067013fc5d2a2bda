#pragma once
// Reading the inputs that many routes share: the `{cod}` row number and the archive list's times.
#include <cstdint>
#include <optional>
#include <string_view>

#include "adapters/httpapi/http.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace quintaro::httpapi {

inline constexpr std::string_view kInvalidCod = "cod inválido";

// A row number: base-10 signed 64-bit, an optional leading '+', no spaces, above zero.
std::optional<std::int64_t> ParseCod(std::string_view text);

// The `{cod}` of the route; on failure answers 400 "cod inválido" and gives nullopt.
std::optional<std::int64_t> CodParam(ResponseWriter& w, const Request& r);

// "2025-01-31T14:05:09" or "2025-01-31T14:05" (wall-clock, no zone). Blank gives no time and no
// error; anything else is the error `data/hora inválida: "<text>"`.
core::Result<std::optional<core::CivilTime>> parseArchiveTime(std::string_view text);

}  // namespace quintaro::httpapi
