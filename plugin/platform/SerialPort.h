// A serial port (termios on POSIX, the communications functions on Windows), with the behaviour the Modbus
// tunnel relies on: a read returns at once with what has arrived, or waits up to the read time-out for the
// first byte and returns as soon as one is there; 0 after the time-out with nothing.
//
// Close from another thread must not wait for a read on a silent line: Interrupt wakes a blocked
// read or write (through a wake descriptor in the same poll set on POSIX, a stop event beside the
// overlapped operation on Windows), and every later read or write fails at once until the port is
// opened again.
//
// A port whose device goes away while it is open (a USB adapter pulled out) is lost: the read or
// write that meets it fails, and so does every later one, at once, until the port is opened again.
// Loss() tells it from a time-out or an interruption, LossText() says what was seen.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/InPlace.h"
#include "platform/Mutex.h"

namespace platform {

enum SerialParity : std::uint8_t { ParityNone = 0, ParityOdd = 1, ParityEven = 2 };
enum SerialStopBits : std::uint8_t { StopBitsOne = 0, StopBitsOneHalf = 1, StopBitsTwo = 2 };

// What showed that the device under an open port went away.
enum class SerialLoss : std::uint8_t {
    None = 0,
    EndOfFile,    // a read that was told bytes were there found the end of the file
    HangUp,       // the line reported a hang-up or an error condition
    ReadFailed,   // a read failed with an error of a vanished device
    WriteFailed,  // a write failed so
    StateFailed,  // asking the port for its error state failed so
};

struct SerialSettings {
    std::uint32_t baudRate = 115200;
    std::uint32_t parity = ParityEven;     // SerialParity
    std::uint32_t stopBits = StopBitsOne;  // SerialStopBits
};

// Room for the system's side of an open port (the port's descriptor and the two ends of its wake
// pipe on POSIX; the port, its stop event and its completion event on Windows); each platform
// source checks its own.
inline constexpr std::size_t SERIAL_PORT_ROOM = 4 * sizeof(void*);

class SerialPort {
  public:
    SerialPort() noexcept;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device for reading and writing, exclusively. False when it cannot be opened;
    // OpenFailure then says why, in words for a trace line ("No such file or directory").
    bool Open(const std::string& path);
    const std::string& OpenFailure() const { return m_sOpenFailure; }
    bool IsOpen() const;
    // Raw 8-bit line, no flow control, no echo, the given speed, parity and stop bits. False when
    // the port refuses a setting (the port then keeps what it accepted). One and a half stop bits
    // do not exist on POSIX lines and are set as two.
    bool Configure(const SerialSettings& settings);
    void SetReadTimeout(std::uint32_t ms);
    void SetWriteTimeout(std::uint32_t ms);

    // Up to count bytes; 0 after the read time-out with nothing; -1 on failure, when closed, or
    // after Interrupt.
    long Read(void* buffer, std::size_t count);
    // Writes all bytes within the write time-out; the count written (fewer when the time-out
    // passed), -1 on failure, when closed, or after Interrupt.
    long Write(const void* buffer, std::size_t count);
    // Discards received and/or unsent bytes.
    void Purge(bool input, bool output);

    // None while the port works (or is closed); how it was lost once its device went away, until
    // it is closed.
    SerialLoss Loss() const { return m_loss.load(); }
    // The loss in words, with the system's error code where there is one; empty while not lost.
    std::string LossText() const;

    // Wakes a read or write blocked in another thread; safe at any time, also while closing.
    void Interrupt();
    // Closes the device. Must not run while another thread is inside Read or Write.
    void Close();

  private:
    // The system's handles of the port and what works on them alone; each platform source defines
    // it, as a member so that it may use the port's shared state.
    struct System;
    System& Sys() noexcept;
    const System& Sys() const noexcept;

    // Records the first loss seen (later ones add nothing) and returns -1 for the caller.
    long MarkLost(SerialLoss loss, unsigned long code);

    std::string m_sOpenFailure;  // why the last Open failed; empty after one that succeeded
    std::atomic<bool> m_bInterrupted{false};
    std::atomic<SerialLoss> m_loss{SerialLoss::None};
    std::atomic<unsigned long> m_ulLossCode{0};
    std::atomic<std::uint32_t> m_ulReadTimeout{1000};
    std::atomic<std::uint32_t> m_ulWriteTimeout{1000};
    platform::Mutex m_Lock;  // guards the system's handles against Interrupt racing Close
    InPlace<SERIAL_PORT_ROOM> m_system;
};

}  // namespace platform
