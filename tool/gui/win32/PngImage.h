// Saves an RGB picture as a PNG file, uncompressed (stored deflate blocks): the window's
// picture needs no more than that, and no image library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwflash {

// `rgb` holds height rows of width pixels, three bytes each, top row first.
std::vector<std::uint8_t> EncodePng(const std::uint8_t* rgb, int width, int height);

}  // namespace fwflash
