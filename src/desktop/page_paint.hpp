#pragma once
// Whether a snapshot of the page shows more than its background.
#include <cstdint>
#include <span>

namespace quintaro::desktop {

// `pixels` holds `height` rows of `stride` 32-bit pixels, of which the first `width` are the image;
// `mask` picks the bits that count (0xffffff where the fourth byte is not used). True when any pixel
// differs from the first one: a single line of text is enough.
bool ShowsSomething(std::span<const std::uint32_t> pixels, int width, int height, int stride, std::uint32_t mask);

}  // namespace quintaro::desktop
