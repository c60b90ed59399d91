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
#include <mutex>
#include <string>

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

class SerialPort {
  public:
    SerialPort() = default;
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
#ifdef _WIN32
    // Windows: the port is opened for overlapped I/O. A read or write waits for its completion, its
    // time-out or the stop event that Interrupt sets, whichever comes first, and cancels itself when
    // it no longer waits; the count of bytes moved, -1 when woken by Interrupt or failed.
    long Transfer(void* buffer, std::size_t count, bool write);
    long TransferFailed(void* port, bool write);
    void ClearLineErrors(void* port);
    void ApplyTimeouts();

    platform::Mutex m_Lock;               // guards the handles against Interrupt racing Close
    std::atomic<void*> m_hPort{nullptr};  // null when closed
    std::atomic<void*> m_hStop{nullptr};  // manual-reset event set by Interrupt
    void* m_hIoDone = nullptr;            // completion event of the one overlapped operation at a time
#else
    // 1 when the port is ready for events, 0 after timeoutMs, -1 on failure or interruption.
    int WaitFor(short events, int timeoutMs);

    std::mutex m_Lock;  // guards the descriptors against Interrupt racing Close
    std::atomic<int> m_iFd{-1};
    std::atomic<int> m_iWakeRead{-1};
    std::atomic<int> m_iWakeWrite{-1};
#endif
    // Records the first loss seen (later ones add nothing) and returns -1 for the caller.
    long MarkLost(SerialLoss loss, unsigned long code);

    std::string m_sOpenFailure;  // why the last Open failed; empty after one that succeeded
    std::atomic<bool> m_bInterrupted{false};
    std::atomic<SerialLoss> m_loss{SerialLoss::None};
    std::atomic<unsigned long> m_ulLossCode{0};
    std::atomic<std::uint32_t> m_ulReadTimeout{1000};
    std::atomic<std::uint32_t> m_ulWriteTimeout{1000};
};

}  // namespace platform
