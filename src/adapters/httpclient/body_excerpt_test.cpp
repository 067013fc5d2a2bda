#include "adapters/httpclient/body_excerpt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quintaro::httpx {
namespace {

TEST(BodyExcerpt, CutsAt512BytesOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const std::string a512(512, 'a');
  const Case cases[] = {
      {"short", "erro", "erro"},
      {"exactly 512", a512, a512},
      {"513 ascii", a512 + "b", a512 + "…"},
      // "é" is two bytes: starting at byte 511 it would be split, so it goes whole.
      {"two-byte char across the cut", std::string(511, 'a') + "é" + "zz", std::string(511, 'a') + "…"},
      // A four-byte emoji starting at byte 510.
      {"four-byte char across the cut", std::string(510, 'a') + "\xF0\x9F\x98\x80" + "z", std::string(510, 'a') + "…"},
      {"char ending right at the cut", std::string(510, 'a') + "é" + "z", std::string(510, 'a') + "é" + "…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BodyExcerpt(c.body), c.want) << c.name;
  }
}

TEST(BodyExcerpt, InvalidBytesAreCutByCount) {
  const std::string junk(600, '\x80');
  EXPECT_EQ(BodyExcerpt(junk), std::string(512, '\x80') + "…");
}

}  // namespace
}  // namespace quintaro::httpx
