/*
 * Reads the setting for a second station on the bus and builds the frame that station sends beside
 * a reply.
 */
#include "BusPeers.h"

#include <cstdlib>

#include "transports/ModbusFrames.h"

bool OtherStation::Parse(const std::string& text, OtherStation& out) {
    const std::size_t colon = text.find(':');
    const std::string number = text.substr(0, colon);
    const std::string where = colon == std::string::npos ? "before" : text.substr(colon + 1);
    // At most three digits, so strtoul cannot overflow, and the signs and spaces it would accept
    // are refused.
    if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long address = std::strtoul(number.c_str(), nullptr, 10);
    if (address > 247 || (where != "before" && where != "after")) return false;
    out.on = true;
    out.address = static_cast<std::uint8_t>(address);
    out.before = where == "before";
    return true;
}

Bytes OtherStation::Frame() const {
    // Byte count 4 covers two registers, 0x1234 and 0x5678.
    Bytes frame{address, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78};
    const std::uint16_t crc = ModbusCrc16(frame.data(), frame.size());
    // Modbus RTU sends the CRC low byte first.
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFFu));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}
