// The images the tool builds from its boot block and a firmware file: the stream uploaded to the
// module's port 1200 and the SD card file "BOOT.PRG". Both start from the same buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fwflash {

inline constexpr std::size_t kImageBufferSize = 524544;   // 0x80100
inline constexpr std::size_t kImageLength = 520192;       // 0x7F000: boot block area + firmware area
inline constexpr std::size_t kMaxFirmwareSize = 516096;   // 0x7E000; a longer file is cut
inline constexpr std::size_t kUploadStreamSize = 520199;  // 0x7F007 = image length + 7
inline constexpr std::size_t kUploadChunkSize = 1280;
inline constexpr std::size_t kUploadChunkCount = 407;  // 406 full chunks and one of 519 bytes

inline constexpr std::size_t kUploadBootOffset = 6;
inline constexpr std::size_t kUploadFirmwareOffset = 4102;
inline constexpr std::size_t kSdBootOffset = 24;
inline constexpr std::size_t kSdFirmwareOffset = 4120;

// A new image buffer: zero, then its first kImageLength bytes FF, with the boot block copied whole
// to `bootOffset`. The firmware goes to bootOffset + 4096, over the block's last byte.
std::vector<std::uint8_t> NewImageBuffer(std::size_t bootOffset);

// Writes the upload header over the buffer's start: BB BB, the image length low byte first, and
// 80 as the boot block's first byte. The length is the same whatever the firmware's size.
void WriteUploadHeader(std::vector<std::uint8_t>& buffer);

// Marks the SD card image: 00 00 00 A1 in place of the boot block's first four bytes.
void WriteSdMark(std::vector<std::uint8_t>& buffer);

// Size of "BOOT.PRG" for `firmwareSize` firmware bytes: it ends with the firmware.
constexpr std::size_t SdImageSize(std::size_t firmwareSize) {
    return kSdFirmwareOffset + firmwareSize;
}

// Offset and length of upload chunk `index` (0 to kUploadChunkCount - 1).
struct Chunk {
    std::size_t offset;
    std::size_t size;
};
constexpr Chunk UploadChunk(std::size_t index) {
    const std::size_t offset = index * kUploadChunkSize;
    const std::size_t rest = kUploadStreamSize - offset;
    return {offset, rest < kUploadChunkSize ? rest : kUploadChunkSize};
}

}  // namespace fwflash
