// Helpers of the TCP/IP device tests: a registry file for the test's lifetime, the catalogue's
// description of a TCP/IP device pointed at a port, and an in-process peer.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "PeerConfig.h"
#include "PeerIo.h"
#include "Sessions.h"
#include "frame/DeviceCatalogue.h"
#include "host/GUtil.h"
#include "platform/RegistryPaths.h"

namespace tcptest {

using Bytes = std::vector<std::uint8_t>;

// Writes a registry file with the given values under a device type's key and points
// GWLINK_REGISTRY at it until destroyed. Values are lines such as "\"Blocksize\"=dword:000003e8".
class ScopedRegistry {
  public:
    // debug: also sets the drivers' "Debug" value to 1.
    ScopedRegistry(const char* typeName, const std::vector<std::string>& values, bool debug = false) {
        char name[] = "/tmp/gwlink-tcp-registry-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        m_path = name;
        std::string text =
            "Windows Registry Editor Version 5.00\n\n[" + platform::DeviceTypeKey(typeName) + "]\n";
        for (const auto& v : values) text += v + "\n";
        if (debug) text += "\n[" + platform::DriversKey() + "]\n\"Debug\"=dword:00000001\n";
        if (FILE* f = std::fopen(m_path.c_str(), "w")) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        setenv("GWLINK_REGISTRY", m_path.c_str(), 1);
    }
    ~ScopedRegistry() {
        unsetenv("GWLINK_REGISTRY");
        std::remove(m_path.c_str());
    }
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

  private:
    std::string m_path;
};

inline std::string Dword(const char* name, std::uint32_t value) {
    char text[64];
    std::snprintf(text, sizeof text, "\"%s\"=dword:%08x", name, value);
    return text;
}

// The catalogue's description of the type, pointed at address:port in the given byte order.
inline DeviceDescription TcpDescription(DeviceType type, const char* address, std::uint16_t port,
                                        bool motorola) {
    DeviceCatalogue catalogue;
    catalogue.Build();
    DeviceDescription desc = *catalogue.EnabledDescription(TableOf(type).guid);
    desc.GetParameterById(tcp_param::ADDRESS, PARAM_TYPE_TEXT)->GetParameter()->SetStringValue(address);
    desc.GetParameterById(tcp_param::PORT, PARAM_TYPE_ANY)->GetParameter()->SetNumber(port);
    desc.GetParameterById(tcp_param::MOTOROLA, PARAM_TYPE_ANY)
        ->GetParameter()
        ->SetValue(motorola ? "Yes" : "No");
    return desc;
}

// A peer served from threads of the test process.
class Peer {
  public:
    explicit Peer(tcppeer::Protocol protocol) : m_protocol(protocol) {}
    ~Peer() { m_server.Stop(); }

    tcppeer::PeerConfig config;
    tcppeer::FaultPlan plan;

    // Listens on a free port, or on the given one (to come back where a stopped peer was).
    std::uint16_t Start(std::uint16_t port = 0) {
        std::string error;
        auto session = [this](int fd) {
            if (m_protocol == tcppeer::Protocol::Level4) {
                tcppeer::RunLevel4Session(fd, config, plan);
            } else {
                tcppeer::RunLevel2RouteSession(fd, config, plan);
            }
        };
        return m_server.Start("127.0.0.1", port, session, error) ? m_server.Port() : 0;
    }
    void Stop() { m_server.Stop(); }
    std::size_t Connections() const { return m_server.Connections(); }
    std::size_t SessionsEnded() const { return m_server.Ended(); }

  private:
    tcppeer::Protocol m_protocol;
    tcppeer::PeerServer m_server;
};

// A listening socket that accepts connections (through the backlog) and never answers.
class SilentListener {
  public:
    SilentListener() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sin;
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0 &&
            listen(m_fd, 1) == 0 && getsockname(m_fd, reinterpret_cast<sockaddr*>(&sin), &len) == 0) {
            m_port = ntohs(sin.sin_port);
        }
    }
    ~SilentListener() {
        if (m_fd >= 0) close(m_fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::uint16_t Port() const { return m_port; }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// Polls pred every 10 ms; false when the bound (a hang bound, not a measure) passed first.
template <class Pred>
bool PollUntil(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline Bytes Pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = tcppeer::PatternByte(i);
    return out;
}

inline Bytes Counting(std::size_t size, unsigned seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + seed) >> 3);
    return out;
}

}  // namespace tcptest
