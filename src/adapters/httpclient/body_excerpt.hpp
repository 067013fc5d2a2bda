#pragma once
// How errors and logs quote a reply body: all of it when short, else the first bytes (never half
// a UTF-8 character) followed by "…".
#include <cstddef>
#include <string>
#include <string_view>

namespace quintaro::httpx {

inline constexpr std::size_t kBodyExcerptBytes = 512;

std::string BodyExcerpt(std::string_view body, std::size_t max_bytes = kBodyExcerptBytes);

}  // namespace quintaro::httpx
