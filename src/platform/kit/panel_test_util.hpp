#pragma once
// Bodies every settings panel refuses with "JSON inválido: …" before it writes anything.
#include <string>
#include <string_view>
#include <vector>

namespace quintaro::kit::testutil {

struct BadBody {
  std::string name;
  std::string body;
};

// Not JSON, an array, a number, a mebibyte cut short (as the local API cuts a longer body), the
// switch as text and `text_key` (one of the panel's text fields) as a number.
inline std::vector<BadBody> BadBodies(std::string_view text_key) {
  const std::string key(text_key);
  return {
      {"not JSON", "{"},
      {"an array", R"([{"active":false}])"},
      {"a number", "5"},
      {"a mebibyte cut short", R"({")" + key + R"(":")" + std::string(1 << 20, ' ')},
      {"active as text", R"({"active":"yes"})"},
      {key + " as a number", R"({")" + key + R"(":5})"},
  };
}

}  // namespace quintaro::kit::testutil
