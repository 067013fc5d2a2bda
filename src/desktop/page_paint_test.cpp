/*
 * Paints at most one pixel on a flat background and checks whether ShowsSomething reports it, then
 * passes sizes that the buffer cannot back.
 */
#include "desktop/page_paint.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quintaro::desktop {
namespace {

constexpr std::uint32_t kBackground = 0xfff8fafc;

TEST(ShowsSomething, OnePixelOfContentAnywhereCountsAndPaddingDoesNot) {
  constexpr int kWidth = 1440, kHeight = 900, kStride = 1444;
  struct Case {
    std::string name;
    int x, y;  // the one pixel set, or -1 for none
    std::uint32_t colour;
    std::uint32_t mask;
    bool want;
  };
  // The last row's pixel is the final one compared, so a scan that stopped early would miss it.
  // 0xfff8fafd differs from the background in a single bit, so there is no tolerance for near
  // colours.
  const Case cases[] = {
      {"flat background", -1, -1, 0, 0xffffff, false},
      {"one pixel of text in the last row", kWidth - 1, kHeight - 1, 0xff0f172a, 0xffffff, true},
      {"one pixel in the middle", 700, 450, 0xfff8fafd, 0xffffff, true},
      {"padding past the row's width", kWidth + 2, 10, 0xff000000, 0xffffff, false},
      {"only the unused byte differs", 10, 10, 0x00f8fafc, 0xffffff, false},
      {"alpha counts where the mask takes it", 10, 10, 0x00f8fafc, 0xffffffff, true},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> px(static_cast<std::size_t>(kStride) * kHeight, kBackground);
    // With a stride of 1444, x = 1442 on row 10 lands at index 15882, inside the four padding
    // pixels that follow column 1439.
    if (c.x >= 0) px[static_cast<std::size_t>(c.y) * kStride + c.x] = c.colour;
    EXPECT_EQ(ShowsSomething(px, kWidth, kHeight, kStride, c.mask), c.want) << c.name;
  }
}

TEST(ShowsSomething, EmptyOrShortImagesShowNothing) {
  const std::vector<std::uint32_t> px(10, kBackground);
  EXPECT_FALSE(ShowsSomething(px, 0, 0, 0, 0xffffff));
  EXPECT_FALSE(ShowsSomething(px, 4, 4, 4, 0xffffff));  // 16 pixels claimed, 10 given
}

}  // namespace
}  // namespace quintaro::desktop
