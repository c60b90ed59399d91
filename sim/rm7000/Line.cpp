/*
 * Opens the serial line, either as a new pseudo-terminal or as a real device, sets it to pass
 * bytes unchanged, and writes frames to it at full or paced speed. Both ways of opening leave a
 * non-blocking descriptor in m_fd, which Send and the caller's poll and read use. Unplug closes
 * it, after which a new pseudo-terminal can be opened.
 */
#include "Line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

bool LineFormat::Parse(const std::string& text, LineFormat& out) {
    if (text.size() != 3 || text[0] != '8') return false;
    const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
    if (parity != 'N' && parity != 'E' && parity != 'O') return false;
    if (text[2] != '1' && text[2] != '2') return false;
    out.parity = parity;
    out.stopBits = static_cast<unsigned>(text[2] - '0');
    return true;
}

namespace {

bool MakeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // With both at 0 a read returns at once with what is there, rather than waiting for bytes.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

speed_t Speed(unsigned baud) {
    switch (baud) {
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        // B0 marks a rate outside the table; OpenTty refuses it.
        default:
            return B0;
    }
}

}  // namespace

SimLine::~SimLine() {
    Unplug();
}

void SimLine::Unplug() {
    if (m_slaveFd >= 0) ::close(m_slaveFd);
    if (m_fd >= 0) ::close(m_fd);
    // Back to -1, so that Plugged turns false and the destructor does not close a number that may
    // since belong to another file.
    m_slaveFd = -1;
    m_fd = -1;
}

bool SimLine::OpenPty(std::string& path, std::string& error) {
    m_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0 || ::grantpt(m_fd) != 0 || ::unlockpt(m_fd) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* name = ::ptsname(m_fd);
    if (name == nullptr) {
        error = "cannot name the pseudo-terminal";
        return false;
    }
    path = name;
    m_slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode has to be set before a driver talks: a new terminal echoes bytes and translates
    // line ends, which binary frames do not survive.
    if (m_slaveFd < 0 || !MakeRaw(m_slaveFd)) {
        error = "cannot set up the pseudo-terminal " + path;
        return false;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool SimLine::OpenTty(const std::string& path, const LineFormat& format, std::string& error) {
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    termios tio{};
    const speed_t speed = Speed(format.baud);
    if (speed == B0 || ::tcgetattr(m_fd, &tio) != 0) {
        error = "cannot configure " + path + " (baud rates: 4800 to 115200)";
        return false;
    }
    ::cfmakeraw(&tio);
    // cfmakeraw leaves stop bits and hardware flow control as they were, so earlier settings are
    // cleared before the format's own are added.
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    if (format.parity != 'N') tio.c_cflag |= PARENB;
    if (format.parity == 'O') tio.c_cflag |= PARODD;
    if (format.stopBits == 2) tio.c_cflag |= CSTOPB;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        error = "cannot configure " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool SimLine::Send(const Bytes& bytes) {
    auto due = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Paced: one character at a time, each when the one before it has left the wire.
        const std::size_t chunk = m_charTime.count() > 0 ? 1 : bytes.size() - sent;
        if (m_charTime.count() > 0) {
            // Counted from the previous due time and not from now, so that late wake-ups do not
            // add up over a long frame.
            due += m_charTime;
            std::this_thread::sleep_until(due);
        }
        const ssize_t n = ::write(m_fd, bytes.data() + sent, chunk);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        // A full buffer or a signal is no failure: wait up to 100 ms for room, then try again from
        // the first unsent byte.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd pfd{m_fd, POLLOUT, 0};
        ::poll(&pfd, 1, 100);
    }
    return true;
}
