// What else a controller's line carries besides its own replies: the frames of another station on
// the same RS-485 bus, and the driver's own bytes coming back on an adapter with local echo.
#pragma once

#include <cstdint>
#include <string>

#include "AnswerHandlers.h"

// Another station (or a broadcast, address 0) that talks just before or just after each reply.
struct OtherStation {
    bool on = false;
    std::uint8_t address = 0;
    bool before = true;

    // "ADDR", "ADDR:before" or "ADDR:after", ADDR 0 to 247. False on anything else.
    static bool Parse(const std::string& text, OtherStation& out);
    // A whole Modbus RTU frame of that station, CRC included: a reply to a read of two holding
    // registers (function 3).
    Bytes Frame() const;
};
