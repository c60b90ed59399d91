// Modbus RTU frames of the function-70 tunnel that carries Level 2 data to an RM7000 controller.
//
// Request (driver to controller), length + 9 bytes:
//   address, 0x46, 0xFF, byte count (length + 3), block number (high byte first), flag, data,
//   CRC-16/MODBUS (low byte first).
// Reply (controller to driver), N + 5 bytes, N being the byte count (1 to 250):
//   address, 0x46, N, last flag, N - 1 data bytes, CRC-16/MODBUS (low byte first).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint8_t TUNNEL_FUNCTION_CODE = 0x46;
inline constexpr std::uint8_t TUNNEL_REQUEST_MARK = 0xFF;
// Largest data part of a request: the serial driver's largest block.
inline constexpr std::size_t TUNNEL_MAX_REQUEST_DATA = 244;
inline constexpr std::size_t TUNNEL_REQUEST_OVERHEAD = 9;
// Byte count bounds of a reply, and the most data bytes one reply carries.
inline constexpr std::size_t TUNNEL_MAX_REPLY_COUNT = 250;
inline constexpr std::size_t TUNNEL_MAX_REPLY_DATA = TUNNEL_MAX_REPLY_COUNT - 1;
inline constexpr std::size_t TUNNEL_REPLY_OVERHEAD = 6;
inline constexpr std::size_t TUNNEL_FRAME_BUFFER = 256;

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR.
std::uint16_t ModbusCrc16(const std::uint8_t* bytes, std::size_t size);

// Builds a request frame into `out` (room for length + 9 bytes). Returns the frame size, or 0
// when length exceeds TUNNEL_MAX_REQUEST_DATA.
std::size_t BuildTunnelRequest(std::uint8_t address, std::uint8_t flag, std::uint16_t block,
                               const std::uint8_t* data, std::size_t length, std::uint8_t* out);

// Builds a reply frame carrying `length` data bytes into `out` (room for length + 6 bytes).
// Returns the frame size, or 0 when length exceeds TUNNEL_MAX_REPLY_DATA.
std::size_t BuildTunnelReply(std::uint8_t address, bool last, const std::uint8_t* data, std::size_t length,
                             std::uint8_t* out);

// True when the `size` bytes end in the CRC of the bytes before it.
bool TunnelCrcMatches(const std::uint8_t* frame, std::size_t size);
