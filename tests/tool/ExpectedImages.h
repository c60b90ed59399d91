// The images as the module and the SD card loader expect them, built from the boot block file and
// the firmware alone (independently of the tool's own code).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "TempDir.h"

namespace fwflash::testing {

inline std::vector<std::uint8_t> ExpectedStream(const std::vector<std::uint8_t>& firmware) {
    const std::vector<std::uint8_t> boot = BootBlockFile();
    std::vector<std::uint8_t> s(520199, 0xFF);
    const std::uint8_t header[] = {0xBB, 0xBB, 0x00, 0xF0, 0x07, 0x00, 0x80};
    std::copy(std::begin(header), std::end(header), s.begin());
    std::copy(boot.begin() + 1, boot.end(), s.begin() + 7);
    std::fill(s.begin() + 520192, s.end(), 0x00);
    const std::size_t n = std::min<std::size_t>(firmware.size(), 516096);
    std::copy_n(firmware.begin(), n, s.begin() + 4102);
    return s;
}

inline std::vector<std::uint8_t> ExpectedBootPrg(const std::vector<std::uint8_t>& firmware) {
    const std::vector<std::uint8_t> boot = BootBlockFile();
    const std::size_t n = std::min<std::size_t>(firmware.size(), 516096);
    std::vector<std::uint8_t> file(4120 + n, 0xFF);  // the first 24 stay FF
    const std::uint8_t mark[] = {0x00, 0x00, 0x00, 0xA1};
    std::copy(std::begin(mark), std::end(mark), file.begin() + 24);
    std::copy(boot.begin() + 4, boot.begin() + 4096, file.begin() + 28);
    std::copy_n(firmware.begin(), n, file.begin() + 4120);
    return file;
}

}  // namespace fwflash::testing
