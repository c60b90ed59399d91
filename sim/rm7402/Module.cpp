/*
 * Runs two TCP services, a version query and a firmware upload, each in a loop that handles one
 * connection at a time. Listen() must run before ServeVersion() and ServeUpload(), which use its
 * ports and listeners without a lock. A valid upload normally ends in Restart(), which changes the
 * version and the restart deadline under mutex_; Available() and AnswerVersion() read them under
 * the same lock, so the version thread sees the change. The configured faults and pacing branch
 * off along this path.
 */
#include "Module.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <thread>

#include "UploadStream.h"

namespace rm7402 {
namespace {

// Longest single wait in the loops that check stop_ between waits, so they notice Stop() within
// about 50 ms.
constexpr int kPollMs = 50;

// `rcvbuf` > 0 sets the receive buffer of the connections it takes: set before listening, so
// that the window they offer from the start is that small.
int OpenListener(const std::string& address, std::uint16_t& port, int rcvbuf, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Lets bind() succeed while old connections on the port linger in TIME_WAIT, which matters
    // when Accept() reopens a port after a restart.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        ::close(fd);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        // The message is built before close(), which may overwrite errno.
        error = std::string(std::strerror(errno)) + " on port " + std::to_string(port);
        ::close(fd);
        return -1;
    }
    // Port 0 lets the kernel choose, so the real number is read back into `port` for the log and
    // for a later reopening.
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    return fd;
}

// Waits for data; false on time-out or when stopping is due.
bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // A hang-up or socket error also makes poll() positive; the recv() that follows then reports
    // it.
    return ::poll(&p, 1, timeoutMs) > 0;
}

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE that would end the process; on an error the rest
// is dropped.
void SendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Closes with a reset, as a module that drops a connection does: the sender's next write fails.
void Reset(int fd) {
    // Linger switched on with a time of 0 makes close() discard unsent data and send RST instead
    // of FIN.
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

}  // namespace

// Takes mutex_, which is not recursive, so a caller must not hold it already. The flush lets a
// program reading the log through a pipe see each line at once.
void Module::Log(const char* format, ...) {
    std::lock_guard lock(mutex_);
    va_list args;
    va_start(args, format);
    std::vfprintf(log_, format, args);
    va_end(args);
    std::fputc('\n', log_);
    std::fflush(log_);
}

bool Module::Listen() {
    std::string error;
    versionPort_ = o_.versionPort;
    uploadPort_ = o_.uploadPort;
    // Under a refuse fault the listener stays -1: nothing listens, so the kernel refuses clients
    // itself.
    if (o_.fault != Fault::RefuseVersion) {
        versionListener_ = OpenListener(o_.bind, versionPort_, 0, error);
        if (versionListener_ < 0) {
            Log("rm7402-sim: cannot listen for the version service: %s", error.c_str());
            return false;
        }
    }
    if (o_.fault != Fault::RefuseUpload) {
        uploadListener_ = OpenListener(o_.bind, uploadPort_, o_.rcvbuf, error);
        if (uploadListener_ < 0) {
            Log("rm7402-sim: cannot listen for the upload service: %s", error.c_str());
            return false;
        }
    }
    Log("listening version=%u upload=%u", versionPort_, uploadPort_);
    return true;
}

// While restarting the module takes no connection: clients wait in the backlog, as they would
// for a module whose network is down, instead of being refused at once.
bool Module::Available() {
    std::lock_guard lock(mutex_);
    // restartEnds_ starts at the clock's epoch, so the module is available before the first
    // upload. Once gone_ is set, the deadline no longer matters.
    return !gone_ && Clock::now() >= restartEnds_;
}

// Returns within about 50 ms when no client comes, so the calling loop can check stop_. `offered`
// is false for a service that a fault refuses; it keeps the reopening step from starting that
// service after all.
int Module::Accept(int& listener, std::uint16_t port, bool offered) {
    const bool available = Available();
    if (o_.restartRefuses && offered) {
        if (!available && listener >= 0) {
            ::close(listener);
            // The -1 marks the listener as closed, so the next call neither closes it twice nor
            // polls it, and opens it again once the restart is over.
            listener = -1;
        } else if (available && listener < 0) {
            std::string error;
            listener = OpenListener(o_.bind, port, port == uploadPort_ ? o_.rcvbuf : 0, error);
            if (listener < 0) Log("rm7402-sim: cannot listen again on port %u: %s", port, error.c_str());
        }
    }
    if (listener < 0 || !available) {
        // The callers retry at once, so without this sleep they would spin for the whole restart.
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        return -1;
    }
    // A restart may have begun while waiting: look again before taking the connection.
    if (!Readable(listener, kPollMs) || !Available()) return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

bool Module::WaitForData(int fd, int timeoutMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stop_ && Clock::now() < until) {
        if (Readable(fd, kPollMs)) return true;
    }
    return false;
}

void Module::HoldSilent(int fd) {
    const auto until = Clock::now() + std::chrono::milliseconds(o_.silentMs);
    std::uint8_t sink[4096];
    while (!stop_ && Clock::now() < until) {
        // Incoming data is read and thrown away so that a close by the client shows up as recv()
        // returning 0 and ends the hold early.
        if (Readable(fd, kPollMs) && ::recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
}

void Module::ServeVersion() {
    while (!stop_) {
        const int fd = Accept(versionListener_, versionPort_, o_.fault != Fault::RefuseVersion);
        if (fd < 0) continue;
        AnswerVersion(fd);
        ::close(fd);
    }
}

void Module::AnswerVersion(int fd) {
    static constexpr std::uint8_t kRequest[12] = {0x00, 0x00, 0x00, 0x00, 0x06, 0x00,
                                                  0xFF, 0x03, 0xF7, 0x97, 0x00, 0x01};
    std::uint8_t request[12];
    std::size_t got = 0;
    // TCP may deliver the request in pieces. Each piece gets its own 2000 ms.
    while (got < sizeof request && Readable(fd, 2000)) {
        const ssize_t n = ::recv(fd, request + got, sizeof request - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof request) {
        Log("version: request cut after %zu bytes", got);
        return;
    }
    // The comparison only affects the log: a different 12-byte request is answered all the same.
    const bool expected = std::memcmp(request, kRequest, sizeof request) == 0;
    std::uint16_t version;
    {
        // The version is copied in its own scope because Log() below locks mutex_ again.
        std::lock_guard lock(mutex_);
        version = version_;
    }
    Log("version: request %s", expected ? "ok" : "unexpected");
    switch (o_.fault) {
        case Fault::VersionSilent:
            HoldSilent(fd);
            return;
        case Fault::VersionClose:
            return;
        case Fault::VersionShort: {
            const std::uint8_t exception[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xFF, 0x83, 0x02};
            SendAll(fd, exception, sizeof exception);
            return;
        }
        default:
            break;
    }
    // The module puts its version low byte first into the register's two bytes.
    const std::uint8_t answer[11] = {0x00,
                                     0x00,
                                     0x00,
                                     0x00,
                                     0x00,
                                     0x05,
                                     0xFF,
                                     0x03,
                                     0x02,
                                     static_cast<std::uint8_t>(version & 0xFF),
                                     static_cast<std::uint8_t>(version >> 8)};
    // Version 76 (0x004C) goes out as 4C 00. The length field of 5 counts the bytes after it:
    // unit, function, byte count and the two data bytes.
    SendAll(fd, answer, sizeof answer);
    Log("version: answered %u", version);
}

void Module::ServeUpload() {
    while (!stop_) {
        const int fd = Accept(uploadListener_, uploadPort_, o_.fault != Fault::RefuseUpload);
        if (fd < 0) continue;
        // TakeUpload() closes fd on each of its paths, so unlike ServeVersion() this loop must
        // not.
        TakeUpload(fd);
    }
}

// Reads until the stream is complete, its header is rejected, the sender goes away or Stop() is
// called. An incomplete stream also reaches Check(), which gives the reason for rejecting it.
void Module::TakeUpload(int fd) {
    Log("upload: connected");
    UploadStream stream;
    std::vector<std::uint8_t> buffer(65536);
    const auto start = Clock::now();
    bool stalled = false;
    while (!stop_ && !stream.Complete() && !stream.HeaderRejected()) {
        if (!PaceReading(stream.Received(), start, stalled)) break;
        // A sender that pauses longer than the tool ever does has gone.
        if (!WaitForData(fd, 35000)) break;
        std::size_t want = buffer.size();
        // The subtraction cannot wrap, as the loop returns once Received() reaches closeAfter.
        if (o_.fault == Fault::UploadCloseAfter) want = std::min(want, o_.closeAfter - stream.Received());
        // Trims the read so that the stall starts at the exact offset: with stallAt 70000 and
        // 65536 bytes received, at most 4464 more are asked for. The inner min keeps the unsigned
        // difference from wrapping.
        if (o_.stallAt && !stalled)
            want = std::min(want, *o_.stallAt - std::min(*o_.stallAt, stream.Received()));
        if (o_.stallAt && !stalled && want == 0) continue;
        const ssize_t n = want == 0 ? 0 : ::recv(fd, buffer.data(), want, 0);
        if (n <= 0 && want != 0) break;
        stream.Add(buffer.data(), static_cast<std::size_t>(n > 0 ? n : 0), Clock::now());
        // Tested inside the loop, so even a closeAfter equal to the full stream size resets the
        // connection before Check() runs.
        if (o_.fault == Fault::UploadCloseAfter && stream.Received() >= o_.closeAfter) {
            Log("upload: dropping the connection after %zu bytes", stream.Received());
            Reset(fd);
            return;
        }
    }
    const std::string problem = stream.Check();
    Log("%s", stream.TimingReport().c_str());
    if (!problem.empty()) {
        Log("upload: rejected: %s", problem.c_str());
        ::close(fd);
        return;
    }
    Log("upload: accepted %zu bytes", stream.Received());
    if (!o_.store.empty()) {
        std::ofstream out(o_.store, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(stream.Bytes().data()),
                  static_cast<std::streamsize>(stream.Bytes().size()));
        Log(out ? "upload: stored in %s" : "upload: cannot store in %s", o_.store.c_str());
    }
    if (o_.fault == Fault::UploadAnswer) {
        const std::uint8_t refusal[8] = {0xBB, 0xBB, 0xEE, 0xEE, 0x00, 0x00, 0x00, 0x00};
        SendAll(fd, refusal, sizeof refusal);
        Log("upload: answered instead of restarting");
        ::close(fd);
        return;
    }
    // Not an exit: after the silence the upload goes on to the restart like any other.
    if (o_.fault == Fault::UploadSilent) HoldSilent(fd);
    if (o_.noRestart) {
        // With noRestart set Restart() is never called, so version_ still equals the configured
        // version.
        Log("upload: taken, but no restart: still version %u", o_.version);
        ::close(fd);
        return;
    }
    // The restart begins before the connection closes: a client that polls the version as soon as
    // it sees the close must never find the old firmware still answering.
    Restart();
    ::close(fd);
}

// Called before each read with the bytes taken so far. Stall and rate limit overlap, since the
// later deadline counts, not their sum. `stalled` belongs to the connection, so the stall happens
// once per upload.
bool Module::PaceReading(std::size_t received, Clock::time_point start, bool& stalled) {
    auto until = Clock::now();
    if (o_.stallAt && !stalled && received >= *o_.stallAt) {
        stalled = true;
        Log("upload: stalling for %d ms at %zu bytes", o_.stallMs, received);
        until += std::chrono::milliseconds(o_.stallMs);
    }
    if (o_.takeRate > 0) {
        // Measured from the start of the upload, not from the last read: at 10000 bytes a second,
        // 25000 bytes are due after 2.5 s. Time lost in a stall is therefore caught up afterwards.
        const auto due = start + std::chrono::microseconds(received * 1000000 / o_.takeRate);
        until = std::max(until, due);
    }
    while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !stop_;
}

void Module::Restart() {
    std::lock_guard lock(mutex_);
    // Each upload brings a newer version unless one is given: a second upload to the same
    // simulator is no re-flash of the same version.
    version_ = o_.newVersion.value_or(static_cast<std::uint16_t>(version_ + 1));
    // Version, deadline and gone_ change under one lock, so the other thread cannot see a new
    // version without its restart.
    restartEnds_ = Clock::now() + std::chrono::milliseconds(o_.restartMs);
    gone_ = o_.fault == Fault::NoRestart;
    // Written directly because Log() would lock mutex_ a second time and hang.
    std::fprintf(log_, "restart: %d ms, then version %u%s\n", o_.restartMs, version_,
                 gone_ ? " (never: no-restart)" : "");
    std::fflush(log_);
}

}  // namespace rm7402
