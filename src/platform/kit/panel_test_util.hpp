#pragma once
// Bodies every settings panel refuses with "JSON inválido: …" before it writes anything.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"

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

// Each bad body refused by a fresh rig from `make` (with `admin`, `store->calls` and `reconciles`)
// before anything is written or reconciled; `unchanged` checks the rig's live client after.
template <class Make, class Unchanged>
void ExpectBadBodiesRefused(std::string_view text_key, Make make, Unchanged unchanged) {
  for (const auto& b : BadBodies(text_key)) {
    SCOPED_TRACE(b.name);
    auto rig = make();
    auto r = rig->admin->Put(core::Context::Background(), b.body);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("JSON inválido: ")) << r.error().message();
    EXPECT_TRUE(rig->store->calls.empty());
    EXPECT_EQ(rig->reconciles, 0);
    unchanged(*rig);
  }
}

}  // namespace quintaro::kit::testutil
