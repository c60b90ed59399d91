#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace platform {

// The port's descriptor and the two ends of the pipe that Interrupt writes to wake a waiting read
// or write; -1 when closed.
struct SerialPort::System {
    // 1 when the port is ready for events, 0 after timeoutMs, -1 on failure or interruption.
    static int WaitFor(SerialPort& owner, short events, int timeoutMs);

    std::atomic<int> fd{-1};
    std::atomic<int> wakeRead{-1};
    std::atomic<int> wakeWrite{-1};
};

namespace {

// Only exact rates match, since termios takes its own constants rather than numbers; 14400, for
// one, is refused and leaves `out` untouched.
bool BaudConstant(std::uint32_t baud, speed_t& out) {
    struct Rate {
        std::uint32_t bits;
        speed_t constant;
    };
    static constexpr Rate kRates[] = {
        {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
        {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (const Rate& rate : kRates) {
        if (rate.bits == baud) {
            out = rate.constant;
            return true;
        }
    }
    return false;
}

// The errors of a device that went away under an open descriptor: a pseudo-terminal whose other end
// closed gives EIO, a USB adapter pulled out EIO or ENXIO, a removed device ENODEV.
bool IsVanishedDeviceError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

// A passed deadline gives 0, not a negative number, which poll would take as a wait without end.
// Fractions are dropped: 0.9 ms left counts as 0.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

SerialPort::SerialPort() noexcept {
    static_assert(InPlace<SERIAL_PORT_ROOM>::Fits<System>(), "room for the port's descriptors");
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
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_sOpenFailure = std::strerror(errno);
        return false;
    }
    // Nobody else may use the port while it is ours.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_sOpenFailure = errno == EWOULDBLOCK ? "another program holds it" : std::strerror(errno);
        ::close(fd);
        return false;
    }
    // A device that is hung up already (its adapter went away, but the node still stands) is no
    // port to open.
    pollfd probe{fd, POLLIN | POLLOUT, 0};
    if (::poll(&probe, 1, 0) > 0 && (probe.revents & kHangUpEvents) != 0) {
        m_sOpenFailure = "the device is hung up (its adapter is gone)";
        ::close(fd);
        return false;
    }
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        m_sOpenFailure = std::strerror(errno);
        ::close(fd);
        return false;
    }
    std::lock_guard<platform::Mutex> lock(m_Lock);
    System& sys = Sys();
    sys.fd = fd;
    sys.wakeRead = wake[0];
    sys.wakeWrite = wake[1];
    m_bInterrupted = false;
    m_ulLossCode = 0;
    m_loss = SerialLoss::None;
    return true;
}

bool SerialPort::IsOpen() const {
    return Sys().fd.load() >= 0;
}

bool SerialPort::Configure(const SerialSettings& settings) {
    const int fd = Sys().fd.load();
    if (fd < 0) return false;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
    bool accepted = true;
    switch (settings.parity) {
        case ParityNone:
            break;
        case ParityOdd:
            tio.c_cflag |= PARENB | PARODD;
            tio.c_iflag |= INPCK;
            break;
        case ParityEven:
            tio.c_cflag |= PARENB;
            tio.c_iflag |= INPCK;
            break;
        default:
            accepted = false;
            break;
    }
    if (settings.stopBits == StopBitsOneHalf || settings.stopBits == StopBitsTwo) {
        tio.c_cflag |= CSTOPB;
    } else if (settings.stopBits != StopBitsOne) {
        accepted = false;
    }
    speed_t speed = B0;
    if (BaudConstant(settings.baudRate, speed)) {
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
    } else {
        accepted = false;
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) accepted = false;
    // RTS stays off; a line without modem lines (a pseudo-terminal) has nothing to switch.
    int rts = TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIC, &rts);
    return accepted;
}

void SerialPort::SetReadTimeout(std::uint32_t ms) {
    m_ulReadTimeout = ms;
}

void SerialPort::SetWriteTimeout(std::uint32_t ms) {
    m_ulWriteTimeout = ms;
}

int SerialPort::System::WaitFor(SerialPort& owner, short events, int timeoutMs) {
    const System& sys = owner.Sys();
    pollfd fds[2] = {{sys.fd.load(), events, 0}, {sys.wakeRead.load(), POLLIN, 0}};
    for (;;) {
        if (owner.m_bInterrupted.load()) return -1;
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        if (fds[1].revents != 0 || owner.m_bInterrupted.load()) return -1;
        // Bytes that came before a hang-up are still read; the read that finds nothing more then
        // meets the end of the file.
        if ((fds[0].revents & events) != 0) return 1;
        if ((fds[0].revents & kHangUpEvents) != 0) {
            return static_cast<int>(owner.MarkLost(SerialLoss::HangUp, 0));
        }
        return -1;
    }
}

std::string SerialPort::LossText() const {
    const unsigned long code = m_ulLossCode.load();
    const std::string error = std::strerror(static_cast<int>(code));
    switch (m_loss.load()) {
        case SerialLoss::None:
            return {};
        case SerialLoss::EndOfFile:
            return "a read met the end of the file";
        case SerialLoss::HangUp:
            return "the line hung up";
        case SerialLoss::ReadFailed:
            return "a read failed (" + error + ")";
        case SerialLoss::WriteFailed:
            return "a write failed (" + error + ")";
        case SerialLoss::StateFailed:
            return "the line state could not be read (" + error + ")";
    }
    return {};
}

long SerialPort::Read(void* buffer, std::size_t count) {
    const int fd = Sys().fd.load();
    if (fd < 0 || m_bInterrupted.load() || Loss() != SerialLoss::None) return -1;
    if (count == 0) return 0;
    for (bool waited = false;;) {
        const ssize_t n = ::read(fd, buffer, count);
        if (n > 0) return static_cast<long>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && IsVanishedDeviceError(errno)) return MarkLost(SerialLoss::ReadFailed, errno);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // The line said bytes were there and the read found none: the end of the file, which a
        // terminal gives once its device is gone.
        if (waited) return n == 0 ? MarkLost(SerialLoss::EndOfFile, 0) : 0;
        // Nothing there yet: wait for the first byte, up to the read time-out.
        const int ready = System::WaitFor(*this, POLLIN, static_cast<int>(m_ulReadTimeout.load()));
        if (ready <= 0) return ready;
        waited = true;
    }
}

long SerialPort::Write(const void* buffer, std::size_t count) {
    const int fd = Sys().fd.load();
    if (fd < 0 || m_bInterrupted.load() || Loss() != SerialLoss::None) return -1;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_ulWriteTimeout.load());
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, bytes + written, count - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && IsVanishedDeviceError(errno)) return MarkLost(SerialLoss::WriteFailed, errno);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        const int ready = System::WaitFor(*this, POLLOUT, RemainingMs(deadline));
        if (ready < 0) return -1;
        if (ready == 0) break;
    }
    return static_cast<long>(written);
}

void SerialPort::Purge(bool input, bool output) {
    const int fd = Sys().fd.load();
    if (fd < 0) return;
    if (input && output) {
        ::tcflush(fd, TCIOFLUSH);
    } else if (input) {
        ::tcflush(fd, TCIFLUSH);
    } else if (output) {
        ::tcflush(fd, TCOFLUSH);
    }
}

void SerialPort::Interrupt() {
    std::lock_guard<platform::Mutex> lock(m_Lock);
    m_bInterrupted = true;
    const int wake = Sys().wakeWrite.load();
    if (wake >= 0) {
        const char byte = 1;
        (void)!::write(wake, &byte, 1);
    }
}

void SerialPort::Close() {
    std::lock_guard<platform::Mutex> lock(m_Lock);
    m_loss = SerialLoss::None;
    System& sys = Sys();
    for (std::atomic<int>* fd : {&sys.fd, &sys.wakeRead, &sys.wakeWrite}) {
        const int old = fd->exchange(-1);
        if (old >= 0) ::close(old);
    }
}

}  // namespace platform
