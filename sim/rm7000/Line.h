// The simulator's end of the serial line: a pseudo-terminal it creates (drivers open the other
// end) or a real tty, with optional pacing at a baud rate so that a pseudo-terminal takes as long
// as the wire would.
#pragma once

#include <chrono>
#include <string>

#include "AnswerHandlers.h"

struct LineFormat {
    unsigned baud = 115200;
    char parity = 'E';  // N, E or O
    unsigned stopBits = 1;
    // Bits a character takes on the wire: start, 8 data, parity, stop.
    unsigned BitsPerChar() const { return 1 + 8 + (parity == 'N' ? 0 : 1) + stopBits; }
    // "8E1", "8N1", "8O2", ...
    static bool Parse(const std::string& text, LineFormat& out);
};

class SimLine {
  public:
    SimLine() = default;
    ~SimLine();
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;

    // Creates a pseudo-terminal in raw mode; `path` receives the device that drivers open.
    bool OpenPty(std::string& path, std::string& error);
    // Closes the pseudo-terminal as a pulled USB adapter goes: the driver's open port reads the
    // end of the file (or EIO), its writes fail, and the device node is gone. OpenPty plugs a new
    // one in.
    void Unplug();
    bool Plugged() const { return m_fd >= 0; }
    bool OpenTty(const std::string& path, const LineFormat& format, std::string& error);
    int Fd() const { return m_fd; }

    // Every character takes this long on the line (zero: as fast as the device goes).
    void SetCharTime(std::chrono::nanoseconds charTime) { m_charTime = charTime; }
    std::chrono::nanoseconds CharTime() const { return m_charTime; }
    bool Send(const Bytes& bytes);

  private:
    int m_fd = -1;
    int m_slaveFd = -1;  // held so that the line stays up while no driver has it open
    std::chrono::nanoseconds m_charTime{0};
};
