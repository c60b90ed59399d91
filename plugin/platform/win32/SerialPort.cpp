// A serial port through the Windows communications functions, opened for overlapped I/O so that
// Interrupt can wake a read that waits on a silent line: the reading thread waits for its read and
// for the stop event together, and cancels the read when woken.
//
// The port's time-outs give the read its behaviour (what has arrived at once, else the first byte
// within the read time-out); the wait for the operation is bounded by the same time-out as well,
// because not every implementation of the port honours those time-outs for overlapped reads (Wine
// waits without limit).
#include "platform/SerialPort.h"

#include <windows.h>

#include <string>

#include "platform/win32/SerialLineState.h"
#include "platform/win32/SerialPortLoss.h"

namespace platform {

namespace {

// Queue sizes asked of the driver, both directions.
constexpr DWORD kQueueBytes = 5000;

HANDLE AsHandle(void* handle) {
    return static_cast<HANDLE>(handle);
}

void CloseIfSet(std::atomic<void*>& handle) {
    void* old = handle.exchange(nullptr);
    if (old != nullptr) ::CloseHandle(AsHandle(old));
}

void CloseIfSet(void*& handle) {
    if (handle != nullptr) ::CloseHandle(AsHandle(handle));
    handle = nullptr;
}

}  // namespace

SerialPort::~SerialPort() {
    Close();
}

bool SerialPort::Open(const std::string& path) {
    Close();
    m_sOpenFailure.clear();
    // No sharing: nobody else may use the port while it is ours.
    const HANDLE port = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        m_sOpenFailure = error == ERROR_FILE_NOT_FOUND ? std::string("no such port")
                         : error == ERROR_ACCESS_DENIED
                             ? std::string("another program holds it, or access is denied")
                             : "system error " + std::to_string(error);
        return false;
    }
    const HANDLE stop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr || done == nullptr) {
        m_sOpenFailure = "system error " + std::to_string(::GetLastError());
        for (HANDLE h : {stop, done}) {
            if (h != nullptr) ::CloseHandle(h);
        }
        ::CloseHandle(port);
        return false;
    }
    (void)::SetupComm(port, kQueueBytes, kQueueBytes);
    std::lock_guard<platform::Mutex> lock(m_Lock);
    m_hIoDone = done;
    m_hStop = stop;
    m_bInterrupted = false;
    m_ulLossCode = 0;
    m_loss = SerialLoss::None;
    m_hPort = port;
    ApplyTimeouts();
    return true;
}

bool SerialPort::IsOpen() const {
    return m_hPort.load() != nullptr;
}

bool SerialPort::Configure(const SerialSettings& settings) {
    const HANDLE port = AsHandle(m_hPort.load());
    if (port == nullptr || settings.parity > ParityEven || settings.stopBits > StopBitsTwo) return false;
    DCB reported{};
    reported.DCBlength = sizeof reported;
    if (::GetCommState(port, &reported) == 0) return false;
    DCB dcb = SerialLineState(reported, settings);
    const bool applied = ::SetCommState(port, &dcb) != 0;
    // An error state that an earlier owner left behind would stop the first transfer.
    ClearLineErrors(port);
    return applied;
}

// A line error (framing, parity, overrun) stops the port until its error state is cleared, when
// the port was left with abort-on-error set before the layer took it over; cleared after every
// failed transfer, the next read or write works again. Failing to clear it with the code of a
// vanished device is the port's loss.
void SerialPort::ClearLineErrors(void* port) {
    DWORD errors = 0;
    if (::ClearCommError(AsHandle(port), &errors, nullptr) != 0) return;
    const DWORD error = ::GetLastError();
    if (IsPortGoneError(error)) MarkLost(SerialLoss::StateFailed, error);
}

// The failure of a transfer that the layer did not cancel itself.
long SerialPort::TransferFailed(void* port, bool write) {
    const DWORD error = ::GetLastError();
    if (IsPortGoneError(error))
        return MarkLost(write ? SerialLoss::WriteFailed : SerialLoss::ReadFailed, error);
    ClearLineErrors(port);
    return -1;
}

long SerialPort::MarkLost(SerialLoss loss, unsigned long code) {
    SerialLoss none = SerialLoss::None;
    if (m_loss.load() == SerialLoss::None) m_ulLossCode = code;
    m_loss.compare_exchange_strong(none, loss);
    return -1;
}

std::string SerialPort::LossText() const {
    const std::string code = " (error " + std::to_string(m_ulLossCode.load()) + ")";
    switch (m_loss.load()) {
        case SerialLoss::None:
            return {};
        case SerialLoss::EndOfFile:
            return "a read met the end of the file";
        case SerialLoss::HangUp:
            return "the line hung up";
        case SerialLoss::ReadFailed:
            return "ReadFile failed" + code;
        case SerialLoss::WriteFailed:
            return "WriteFile failed" + code;
        case SerialLoss::StateFailed:
            return "ClearCommError failed" + code;
    }
    return {};
}

void SerialPort::SetReadTimeout(std::uint32_t ms) {
    m_ulReadTimeout = ms;
    ApplyTimeouts();
}

void SerialPort::SetWriteTimeout(std::uint32_t ms) {
    m_ulWriteTimeout = ms;
    ApplyTimeouts();
}

void SerialPort::ApplyTimeouts() {
    const HANDLE port = AsHandle(m_hPort.load());
    if (port == nullptr) return;
    COMMTIMEOUTS timeouts{};
    // A read returns at once with what has arrived; with nothing there it waits for the first byte
    // up to the read time-out and returns as soon as one comes.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = m_ulReadTimeout.load();
    // A write has the write time-out for all of its bytes.
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = m_ulWriteTimeout.load();
    (void)::SetCommTimeouts(port, &timeouts);
}

long SerialPort::Transfer(void* buffer, std::size_t count, bool write) {
    const HANDLE port = AsHandle(m_hPort.load());
    if (port == nullptr || m_bInterrupted.load() || Loss() != SerialLoss::None) return -1;
    if (count == 0) return 0;
    const DWORD wanted = count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count);
    const DWORD timeout = write ? m_ulWriteTimeout.load() : m_ulReadTimeout.load();
    OVERLAPPED operation{};
    operation.hEvent = AsHandle(m_hIoDone);
    ::ResetEvent(operation.hEvent);
    const BOOL done = write ? ::WriteFile(port, buffer, wanted, nullptr, &operation)
                            : ::ReadFile(port, buffer, wanted, nullptr, &operation);
    if (done == 0 && ::GetLastError() != ERROR_IO_PENDING) return TransferFailed(port, write);
    DWORD moved = 0;
    if (done == 0) {
        const HANDLE waits[2] = {operation.hEvent, AsHandle(m_hStop.load())};
        const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, timeout);
        if (woke != WAIT_OBJECT_0) {
            // Cancelled by the thread that started it; the buffer is ours again only once the
            // cancelled operation has completed. What it moved before that still counts, unless
            // Interrupt woke it.
            ::CancelIo(port);
            const BOOL finished = ::GetOverlappedResult(port, &operation, &moved, TRUE);
            if (woke != WAIT_TIMEOUT || m_bInterrupted.load()) return -1;
            // Aborted is how the layer's own cancellation ends: the time-out, not a loss.
            if (finished != 0 || ::GetLastError() == ERROR_OPERATION_ABORTED) return static_cast<long>(moved);
            return TransferFailed(port, write);
        }
    }
    if (::GetOverlappedResult(port, &operation, &moved, FALSE) == 0) return TransferFailed(port, write);
    return static_cast<long>(moved);
}

long SerialPort::Read(void* buffer, std::size_t count) {
    return Transfer(buffer, count, false);
}

long SerialPort::Write(const void* buffer, std::size_t count) {
    // WriteFile only reads the buffer; Transfer shares one path with ReadFile.
    return Transfer(const_cast<void*>(buffer), count, true);
}

void SerialPort::Purge(bool input, bool output) {
    const HANDLE port = AsHandle(m_hPort.load());
    if (port == nullptr) return;
    DWORD flags = 0;
    if (input) flags |= PURGE_RXCLEAR;
    if (output) flags |= PURGE_TXCLEAR;
    // Both directions: pending operations are aborted too. Input alone only drops what arrived.
    if (input && output) flags |= PURGE_RXABORT | PURGE_TXABORT;
    if (flags != 0) (void)::PurgeComm(port, flags);
}

void SerialPort::Interrupt() {
    std::lock_guard<platform::Mutex> lock(m_Lock);
    m_bInterrupted = true;
    void* stop = m_hStop.load();
    if (stop != nullptr) ::SetEvent(AsHandle(stop));
}

void SerialPort::Close() {
    std::lock_guard<platform::Mutex> lock(m_Lock);
    m_loss = SerialLoss::None;
    CloseIfSet(m_hPort);
    CloseIfSet(m_hStop);
    CloseIfSet(m_hIoDone);
}

}  // namespace platform
