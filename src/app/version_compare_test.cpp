/*
 * Runs a table of version pairs through compareVersions, covering zero padding, outer spaces,
 * signs, missing parts and unreadable texts; EXPECT_EQ lets later rows run after a mismatch, and
 * the message names the failing pair.
 */
#include "app/version_compare.hpp"

#include <gtest/gtest.h>

namespace quintaro::app {
namespace {

TEST(CompareVersions, Table) {
  struct Case {
    const char* candidate;
    const char* running;
    int want;
  } cases[] = {
      {"2026.12.1", "2026.12.01", 0},     {"2026.12.01.1", "2026.12.01", 1}, {"2026.12.01-beta", "2020.1", 0},
      {"2026.11.30", "2026.12.01", -1},   {" 2027.1 ", "2026.12.01", 1},     {"2026.12.01", "2026.12.01.0", 0},
      {"2026..1", "2026.12.01", 0},       {"+2027", "2026", 1},              {"-1", "0", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.candidate, c.running), c.want) << c.candidate << " vs " << c.running;
  }
}

}  // namespace
}  // namespace quintaro::app
