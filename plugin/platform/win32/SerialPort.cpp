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

#include <mutex>
#include <string>

#include "platform/win32/SerialLineState.h"
#include "platform/win32/SerialPortLoss.h"

namespace platform {

// The port, opened for overlapped I/O, and its two events; null when closed. A read or write waits
// for its completion, its time-out or the stop event that Interrupt sets, whichever comes first,
// and cancels itself when it no longer waits.
struct SerialPort::System {
    // The count of bytes moved, -1 when woken by Interrupt or failed.
    static long Transfer(SerialPort& owner, void* buffer, std::size_t count, bool write);
    static long TransferFailed(SerialPort& owner, HANDLE handle, bool write);
    static void ClearLineErrors(SerialPort& owner, HANDLE handle);
    static void ApplyTimeouts(SerialPort& owner);

    std::atomic<void*> port{nullptr};
    std::atomic<void*> stop{nullptr};  // manual-reset event set by Interrupt
    void* ioDone = nullptr;            // completion event of the one overlapped operation at a time
};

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

SerialPort::SerialPort() noexcept {
    static_assert(InPlace<SERIAL_PORT_ROOM>::Fits<System>(), "room for the port's handles");
    m_system.Make<System>();
}

SerialPort::~SerialPort() {
    Close();
    m_system.Destroy<System>();
}

SerialPort::System& SerialPort::Sys() noexcept {
    return m_system.Get<System>();
}

const SerialPort::System& SerialPort::Sys() const noexcept {
    return m_system.Get<System>();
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
    System& sys = Sys();
    sys.ioDone = done;
    sys.stop = stop;
    m_bInterrupted = false;
    m_ulLossCode = 0;
    m_loss = SerialLoss::None;
    sys.port = port;
    System::ApplyTimeouts(*this);
    return true;
}

bool SerialPort::IsOpen() const {
    return Sys().port.load() != nullptr;
}

bool SerialPort::Configure(const SerialSettings& settings) {
    const HANDLE port = AsHandle(Sys().port.load());
    if (port == nullptr || settings.parity > ParityEven || settings.stopBits > StopBitsTwo) return false;
    DCB reported{};
    reported.DCBlength = sizeof reported;
    if (::GetCommState(port, &reported) == 0) return false;
    DCB dcb = SerialLineState(reported, settings);
    const bool applied = ::SetCommState(port, &dcb) != 0;
    // An error state that an earlier owner left behind would stop the first transfer.
    System::ClearLineErrors(*this, port);
    return applied;
}

// A line error (framing, parity, overrun) stops the port until its error state is cleared, when
// the port was left with abort-on-error set before the layer took it over; cleared after every
// failed transfer, the next read or write works again. Failing to clear it with the code of a
// vanished device is the port's loss.
void SerialPort::System::ClearLineErrors(SerialPort& owner, HANDLE handle) {
    DWORD errors = 0;
    if (::ClearCommError(handle, &errors, nullptr) != 0) return;
    const DWORD error = ::GetLastError();
    if (IsPortGoneError(error)) owner.MarkLost(SerialLoss::StateFailed, error);
}

// The failure of a transfer that the layer did not cancel itself.
long SerialPort::System::TransferFailed(SerialPort& owner, HANDLE handle, bool write) {
    const DWORD error = ::GetLastError();
    if (IsPortGoneError(error))
        return owner.MarkLost(write ? SerialLoss::WriteFailed : SerialLoss::ReadFailed, error);
    ClearLineErrors(owner, handle);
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
    System::ApplyTimeouts(*this);
}

void SerialPort::SetWriteTimeout(std::uint32_t ms) {
    m_ulWriteTimeout = ms;
    System::ApplyTimeouts(*this);
}

void SerialPort::System::ApplyTimeouts(SerialPort& owner) {
    const HANDLE handle = AsHandle(owner.Sys().port.load());
    if (handle == nullptr) return;
    COMMTIMEOUTS timeouts{};
    // A read returns at once with what has arrived; with nothing there it waits for the first byte
    // up to the read time-out and returns as soon as one comes.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = owner.m_ulReadTimeout.load();
    // A write has the write time-out for all of its bytes.
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = owner.m_ulWriteTimeout.load();
    (void)::SetCommTimeouts(handle, &timeouts);
}

long SerialPort::System::Transfer(SerialPort& owner, void* buffer, std::size_t count, bool write) {
    System& sys = owner.Sys();
    const HANDLE handle = AsHandle(sys.port.load());
    if (handle == nullptr || owner.m_bInterrupted.load() || owner.Loss() != SerialLoss::None) return -1;
    if (count == 0) return 0;
    const DWORD wanted = count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count);
    const DWORD timeout = write ? owner.m_ulWriteTimeout.load() : owner.m_ulReadTimeout.load();
    OVERLAPPED operation{};
    operation.hEvent = AsHandle(sys.ioDone);
    ::ResetEvent(operation.hEvent);
    const BOOL done = write ? ::WriteFile(handle, buffer, wanted, nullptr, &operation)
                            : ::ReadFile(handle, buffer, wanted, nullptr, &operation);
    if (done == 0 && ::GetLastError() != ERROR_IO_PENDING) return TransferFailed(owner, handle, write);
    DWORD moved = 0;
    if (done == 0) {
        const HANDLE waits[2] = {operation.hEvent, AsHandle(sys.stop.load())};
        const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, timeout);
        if (woke != WAIT_OBJECT_0) {
            // Cancelled by the thread that started it; the buffer is ours again only once the
            // cancelled operation has completed. What it moved before that still counts, unless
            // Interrupt woke it.
            ::CancelIo(handle);
            const BOOL finished = ::GetOverlappedResult(handle, &operation, &moved, TRUE);
            if (woke != WAIT_TIMEOUT || owner.m_bInterrupted.load()) return -1;
            // Aborted is how the layer's own cancellation ends: the time-out, not a loss.
            if (finished != 0 || ::GetLastError() == ERROR_OPERATION_ABORTED) return static_cast<long>(moved);
            return TransferFailed(owner, handle, write);
        }
    }
    if (::GetOverlappedResult(handle, &operation, &moved, FALSE) == 0)
        return TransferFailed(owner, handle, write);
    return static_cast<long>(moved);
}

long SerialPort::Read(void* buffer, std::size_t count) {
    return System::Transfer(*this, buffer, count, false);
}

long SerialPort::Write(const void* buffer, std::size_t count) {
    // WriteFile only reads the buffer; Transfer shares one path with ReadFile.
    return System::Transfer(*this, const_cast<void*>(buffer), count, true);
}

void SerialPort::Purge(bool input, bool output) {
    const HANDLE port = AsHandle(Sys().port.load());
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
    void* stop = Sys().stop.load();
    if (stop != nullptr) ::SetEvent(AsHandle(stop));
}

void SerialPort::Close() {
    std::lock_guard<platform::Mutex> lock(m_Lock);
    m_loss = SerialLoss::None;
    System& sys = Sys();
    CloseIfSet(sys.port);
    CloseIfSet(sys.stop);
    CloseIfSet(sys.ioDone);
}

}  // namespace platform
