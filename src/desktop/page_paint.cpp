/*
 * Compares masked pixels with the first one, row by row, and stops at the first difference; stride
 * padding is never compared.
 */
#include "desktop/page_paint.hpp"

#include <cstddef>

namespace quintaro::desktop {

bool ShowsSomething(std::span<const std::uint32_t> pixels, int width, int height, int stride, std::uint32_t mask) {
  // The last row may lack its padding: width 4, height 3, stride 6 needs 6 * 2 + 4 = 16 pixels.
  if (width <= 0 || height <= 0 || stride < width ||
      pixels.size() < static_cast<std::size_t>(stride) * static_cast<std::size_t>(height - 1) + static_cast<std::size_t>(width)) {
    return false;
  }
  const std::uint32_t first = pixels[0] & mask;
  for (int y = 0; y < height; ++y) {
    const auto row = pixels.subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), static_cast<std::size_t>(width));
    for (std::uint32_t px : row) {
      if ((px & mask) != first) return true;
    }
  }
  return false;
}

}  // namespace quintaro::desktop
