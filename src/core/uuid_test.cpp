/*
 * Pins version 5 output and a namespace constant to fixed strings, checks the shape and
 * distinctness of random UUIDs, and runs Parse over accepted and rejected spellings.
 */
#include "core/uuid.hpp"

#include <set>

#include <gtest/gtest.h>

namespace quintaro::core {
namespace {

TEST(Uuid, Version5KnownValues) {
  EXPECT_EQ(NewUUIDv5(kNamespaceURL, "http://example.com").String(), "8c9ddcb0-8084-5a7f-a988-1095ab18b5df");
  EXPECT_EQ(NewUUIDv5(kNamespaceDNS, "quintaro.local").String(), "3dbd1758-24ba-5b32-818b-95d2887c53b6");
  EXPECT_EQ(kNamespaceURL.String(), "6ba7b811-9dad-11d1-80b4-00c04fd430c8");
}

TEST(Uuid, Version4AndParse) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string s = NewUUIDv4().String();
    ASSERT_EQ(s.size(), 36u);
    // Index 14 (8 + 1 + 4 + 1) opens the third group and holds the version; index 19 opens the
    // fourth, where the variant bits 10 leave 8, 9, a or b.
    EXPECT_EQ(s[14], '4') << s;
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 100u);

  for (const char* ok : {"6BA7B811-9DAD-11D1-80B4-00C04FD430C8", "{6ba7b811-9dad-11d1-80b4-00c04fd430c8}",
                         "urn:uuid:6ba7b811-9dad-11d1-80b4-00c04fd430c8"}) {
    auto u = UUID::Parse(ok);
    ASSERT_TRUE(u.has_value()) << ok;
    EXPECT_EQ(*u, kNamespaceURL) << ok;
  }
  // The last four inputs are all 36 characters long, so a length check alone would not reject
  // them.
  for (const char* bad : {"", "6ba7b8119dad11d180b400c04fd430c8", "6ba7b811-9dad-11d1-80b4-00c04fd430cg",
                          "6ba7b811-9dad-11d1-80b4_00c04fd430c8", "6ba7b811-9dad-11d1-80b4--0c04fd430c8",
                          "6ba7b811-9dad-11d1-80b4-00c04fd430c-"}) {
    EXPECT_FALSE(UUID::Parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quintaro::core
