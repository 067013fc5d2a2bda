#pragma once
// What the settings panels' tests share: the recording writer's log, the check of one save of a
// case table, and the bodies every panel refuses with "JSON inválido: …" before it writes anything.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::kit::testutil {

// A recording settings writer's calls, in order; every call fails with `refusal` while it is set.
struct WriteLog {
  core::Result<void> Record(std::string call) {
    calls.push_back(std::move(call));
    if (refusal) return core::Fail(*refusal);
    return {};
  }
  std::vector<std::string> calls;
  std::optional<core::Error> refusal;
};

// One save of a panel's case table. A refusal (`error` non-empty) starts with `error` and leaves
// nothing written or reconciled; a save writes `writes`, in order, and reconciles once. True when
// the save went through, so the case goes on to the live client.
inline bool ExpectSaveOutcome(const core::Result<void>& r, std::string_view error,
                              const std::vector<std::string>& writes, const std::vector<std::string>& calls,
                              int reconciles) {
  if (!error.empty()) {
    EXPECT_FALSE(r.has_value()) << "saved where a refusal was due";
    if (!r) {
      EXPECT_TRUE(r.error().message().starts_with(error)) << r.error().message();
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(reconciles, 0);
    return false;
  }
  EXPECT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(calls, writes);
  EXPECT_EQ(reconciles, 1);
  return r.has_value();
}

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
