// Saves an RGB picture as a PNG file.
#pragma once

#include <string>

namespace fwflash {

bool WritePng(const std::string& path, const unsigned char* rgb, int width, int height);

}  // namespace fwflash
