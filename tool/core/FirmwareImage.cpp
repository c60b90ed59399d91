/*
 * Lays out the image buffer, then stamps the upload or SD card bytes over it, so NewImageBuffer
 * must run before either stamping function.
 */
#include "core/FirmwareImage.h"

#include <algorithm>

#include "core/BootBlock.h"

namespace fwflash {

static_assert(kImageLength == (kBootBlockSize - 1) + kMaxFirmwareSize, "boot block area + firmware area");
static_assert(kUploadFirmwareOffset == kUploadBootOffset + kBootBlockSize - 1);
static_assert(kSdFirmwareOffset == kSdBootOffset + kBootBlockSize - 1);
// 406 * 1280 + 519 = 520199: the last chunk is short and ends exactly at the stream's end.
static_assert((kUploadChunkCount - 1) * kUploadChunkSize + 519 == kUploadStreamSize);
static_assert(kUploadStreamSize <= kImageBufferSize &&
              kSdFirmwareOffset + kMaxFirmwareSize <= kImageBufferSize);

std::vector<std::uint8_t> NewImageBuffer(std::size_t bootOffset) {
    std::vector<std::uint8_t> buffer(kImageBufferSize, 0x00);
    // Bytes the firmware does not reach stay FF up to kImageLength; the upload's last byte, at
    // offset 520198, lies beyond that and stays 00.
    std::fill_n(buffer.begin(), kImageLength, std::uint8_t{0xFF});
    std::copy(boot_block.begin(), boot_block.end(), buffer.begin() + static_cast<std::ptrdiff_t>(bootOffset));
    return buffer;
}

void WriteUploadHeader(std::vector<std::uint8_t>& buffer) {
    buffer[0] = 0xBB;
    buffer[1] = 0xBB;
    for (std::size_t i = 0; i < 4; ++i) {
        // 520192 is 0x7F000, so the four bytes are 00 F0 07 00.
        buffer[2 + i] = static_cast<std::uint8_t>((kImageLength >> (8 * i)) & 0xFF);
    }
    buffer[kUploadBootOffset] = 0x80;
}

void WriteSdMark(std::vector<std::uint8_t>& buffer) {
    buffer[kSdBootOffset + 0] = 0x00;
    buffer[kSdBootOffset + 1] = 0x00;
    buffer[kSdBootOffset + 2] = 0x00;
    buffer[kSdBootOffset + 3] = 0xA1;
}

}  // namespace fwflash
