#include "transports/ModbusFrames.h"

#include <array>
#include <cstring>

namespace {

// The checksum a byte at a time: the remainder of each byte value, computed once at compile time.
// Every frame is checksummed on its way out and on its way in, and bit by bit that was most of a
// frame's cost in the simulators and the fuzz targets.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (std::size_t value = 0; value < table.size(); ++value) {
        auto crc = static_cast<std::uint16_t>(value);
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (crc & 1u) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (carry) crc = static_cast<std::uint16_t>(crc ^ 0xA001u);
        }
        table[value] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

std::uint16_t ModbusCrc16(const std::uint8_t* bytes, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ bytes[i]) & 0xFFu]);
    }
    return crc;
}

namespace {

void AppendCrc(std::uint8_t* frame, std::size_t size) {
    const std::uint16_t crc = ModbusCrc16(frame, size);
    frame[size] = static_cast<std::uint8_t>(crc & 0xFFu);
    frame[size + 1] = static_cast<std::uint8_t>(crc >> 8);
}

}  // namespace

std::size_t BuildTunnelRequest(std::uint8_t address, std::uint8_t flag, std::uint16_t block,
                               const std::uint8_t* data, std::size_t length, std::uint8_t* out) {
    if (length > TUNNEL_MAX_REQUEST_DATA) return 0;
    out[0] = address;
    out[1] = TUNNEL_FUNCTION_CODE;
    out[2] = TUNNEL_REQUEST_MARK;
    out[3] = static_cast<std::uint8_t>(length + 3);
    out[4] = static_cast<std::uint8_t>(block >> 8);
    out[5] = static_cast<std::uint8_t>(block & 0xFFu);
    out[6] = flag;
    if (length > 0) std::memcpy(out + 7, data, length);
    AppendCrc(out, 7 + length);
    return length + TUNNEL_REQUEST_OVERHEAD;
}

std::size_t BuildTunnelReply(std::uint8_t address, bool last, const std::uint8_t* data, std::size_t length,
                             std::uint8_t* out) {
    if (length > TUNNEL_MAX_REPLY_DATA) return 0;
    out[0] = address;
    out[1] = TUNNEL_FUNCTION_CODE;
    out[2] = static_cast<std::uint8_t>(length + 1);
    out[3] = last ? 1 : 0;
    if (length > 0) std::memcpy(out + 4, data, length);
    AppendCrc(out, 4 + length);
    return length + TUNNEL_REPLY_OVERHEAD;
}

bool TunnelCrcMatches(const std::uint8_t* frame, std::size_t size) {
    if (size < 2) return false;
    const std::uint16_t crc = ModbusCrc16(frame, size - 2);
    return frame[size - 2] == (crc & 0xFFu) && frame[size - 1] == (crc >> 8);
}
