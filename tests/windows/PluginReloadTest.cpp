// A host that loads and frees its driver plug-ins many times (configuration changes, restarts of
// its driver manager) must not run out of anything: every cycle loads gwlink.dll, opens a Level 4
// device, answers one request, closes it and frees the library again, and after thousands of
// cycles the process has as many free thread-local-storage slots and as much memory as after the
// first few. GUtil.dll, which the host itself uses, is loaded and freed under a name of its own.
//
// This file includes <windows.h> together with the library headers on purpose: a host's code does.
#include <winsock2.h>
//
#include <windows.h>
//
#include <gtest/gtest.h>
#include <psapi.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HostGateway.h"
#include "HostSystem.h"
#include "PluginLoader.h"
#include "ProcessUsage.h"
#include "host/GUtil.h"
#include "support/DeviceTypeLookup.h"

using namespace reload;

namespace {

// A Level 4 peer on loopback that echoes every frame (6-byte header, then the data) it is sent.
class EchoPeer {
  public:
    EchoPeer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (m_listener == INVALID_SOCKET ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~EchoPeer() {
        ::closesocket(m_listener);
        if (m_thread.joinable()) m_thread.join();
    }
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    unsigned Port() const { return m_port; }

  private:
    static bool Exact(SOCKET s, char* data, int size, bool reading) {
        while (size > 0) {
            const int n = reading ? ::recv(s, data, size, 0) : ::send(s, data, size, 0);
            if (n <= 0) return false;
            data += n;
            size -= n;
        }
        return true;
    }

    void Serve() {
        for (;;) {
            const SOCKET s = ::accept(m_listener, nullptr, nullptr);
            if (s == INVALID_SOCKET) return;
            char header[6];
            std::vector<char> data;
            while (Exact(s, header, sizeof header, true)) {
                std::uint32_t size = 0;
                std::memcpy(&size, header + 2, sizeof size);  // little-endian, "Motorola byteorder" No
                if (size > 65536) break;
                data.resize(size);
                if (!Exact(s, data.data(), static_cast<int>(size), true) ||
                    !Exact(s, header, sizeof header, false) ||
                    !Exact(s, data.data(), static_cast<int>(size), false)) {
                    break;
                }
            }
            ::closesocket(s);
        }
    }

    SOCKET m_listener = INVALID_SOCKET;
    unsigned m_port = 0;
    std::thread m_thread;
};

// One request through an open device; true when its echo came back and its buffer with it.
bool OneRequest(DrvInterface& device, gwhost::HostGateway& gateway) {
    const std::vector<std::uint8_t> data{1, 2, 3, 4, 5};
    const gwhost::RequestHandle request = gateway.NewRequest(data);
    if (device.Send(1, 0, request.data, static_cast<std::uint32_t>(data.size())) == 0) {
        gateway.TakeBackUnsent(request);
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<gwhost::Heard> heard;
    bool back = false;
    while (!(heard && back) && std::chrono::steady_clock::now() < until) {
        const std::uint64_t seen = gateway.Changes();
        if (!heard) heard = gateway.TakeHeard();
        if (!back) back = gateway.TakeReturned(request);
        if (!(heard && back)) gateway.WaitForChange(seen, until);
    }
    return heard && !heard->failed && heard->answer == data && back;
}

// Load, use and free the plug-in once; says what went wrong, or nothing.
std::string PluginCycle(const std::string& path, unsigned port) {
    std::string reason;
    std::unique_ptr<gwhost::Plugin> plugin = gwhost::Plugin::Load(path, reason);
    if (!plugin) return "load: " + reason;
    if (plugin->Initialise() != 1) return "GDrvDllInit";
    DeviceTable table;
    plugin->AddDevices(&table);
    DeviceDescription* type = FindType(table, "Tcp/Ip Template (Level 4)");
    if (type == nullptr) return "no Level 4 device type";
    DeviceDescription configured = *type;
    if (!SetParameter(configured, "Address", "127.0.0.1") ||
        !SetParameter(configured, "Port", std::to_string(port)))
        return "parameters";
    gwhost::HostGateway gateway(nullptr, stderr);
    DrvInterface* device = plugin->CreateInterface(&gateway, &configured);
    if (device == nullptr) return "GDrvDllCreateInterface";
    std::string failure;
    if (device->Open() == 0) {
        failure = "Open";
    } else if (device->AddChannel(1) == 0) {
        failure = "AddChannel";
    } else if (!OneRequest(*device, gateway)) {
        failure = "the request was not echoed";
    }
    device->Close();
    gateway.ReturnUncollectedAnswers();
    if (plugin->DestroyInterface(device) == 0 && failure.empty()) failure = "GDrvDllDestroyInterface";
    if (gateway.ReleaseOutstanding() != 0 && failure.empty()) failure = "a request buffer never came back";
    return failure;
}

class PluginReload : public ::testing::Test {
  protected:
    gwhost::HostProcess m_host;  // Windows Sockets, as a host sets them up
};

TEST_F(PluginReload, GwlinkLoadedAndFreedLeavesTlsSlotsAndMemoryFlat) {
    std::string error;
    ASSERT_TRUE(m_host.Ready(error)) << error;
    EchoPeer peer;
    ASSERT_NE(peer.Port(), 0u);
    const std::string path = BesideThisProgram("gwlink.dll");
    const int cycles = Cycles();
    Usage warm{};
    for (int i = 0; i < cycles; ++i) {
        const std::string failure = PluginCycle(path, peer.Port());
        ASSERT_EQ(failure, "") << "cycle " << i;
        if (i + 1 == kWarmUpCycles) warm = Measure();
    }
    ExpectFlat("gwlink.dll", cycles, warm, Measure());
}

TEST_F(PluginReload, GUtilLoadedAndFreedLeavesTlsSlotsAndMemoryFlat) {
    // This program imports GUtil.dll, so a copy under another name is what gets loaded and freed.
    const std::string copy = BesideThisProgram("GUtilReloaded.dll");
    ASSERT_TRUE(::CopyFileA(BesideThisProgram("GUtil.dll").c_str(), copy.c_str(), FALSE));
    const int cycles = Cycles();
    Usage warm{};
    for (int i = 0; i < cycles; ++i) {
        const HMODULE library = ::LoadLibraryA(copy.c_str());
        ASSERT_NE(library, nullptr) << "cycle " << i;
        ::FreeLibrary(library);
        if (i + 1 == kWarmUpCycles) warm = Measure();
    }
    const Usage end = Measure();
    ::DeleteFileA(copy.c_str());
    ExpectFlat("GUtil.dll", cycles, warm, end);
}

#if defined(GWLINK_TEST_FRAME_PROBE)
using ThrowAndCatch = int (*)(int);

ThrowAndCatch FindThrowAndCatch(HMODULE probe) {
    return reinterpret_cast<ThrowAndCatch>(
        reinterpret_cast<void (*)()>(::GetProcAddress(probe, "ThrowAndCatchInside")));
}

// The run-time's state for exceptions (per thread, made at the first throw) goes with the DLL too.
TEST_F(PluginReload, ADllThatThrowsInsideLoadedAndFreedLeavesTlsSlotsAndMemoryFlat) {
    const std::string path = BesideThisProgram("frame_probe.dll");
    const int cycles = Cycles();
    Usage warm{};
    for (int i = 0; i < cycles; ++i) {
        const HMODULE probe = ::LoadLibraryA(path.c_str());
        ASSERT_NE(probe, nullptr) << "cycle " << i;
        const ThrowAndCatch throwAndCatch = FindThrowAndCatch(probe);
        ASSERT_NE(throwAndCatch, nullptr);
        EXPECT_EQ(throwAndCatch(1), 1) << "cycle " << i;
        ::FreeLibrary(probe);
        if (i + 1 == kWarmUpCycles) warm = Measure();
    }
    ExpectFlat("frame_probe.dll, throwing inside", cycles, warm, Measure());
}
#endif

}  // namespace

#if defined(GWLINK_TEST_SHARED_GCC_RUNTIME)
// Last in this program: the compiler's shared run-time stays in the process once it was loaded.
TEST_F(PluginReload, ThrowInsideStillCaughtAfterTheHostLoadedTheSharedCompilerRuntime) {
    std::string error;
    ASSERT_TRUE(m_host.Ready(error)) << error;
    // What another plug-in built with a shared run-time brings into the host's process.
    const HMODULE shared = ::LoadLibraryA(BesideThisProgram("libgcc_s_dw2-1.dll").c_str());
    ASSERT_NE(shared, nullptr);

    // Without its frames registered with its own unwinder, the throw would end this process.
    const HMODULE probe = ::LoadLibraryA(BesideThisProgram("frame_probe.dll").c_str());
    ASSERT_NE(probe, nullptr);
    const ThrowAndCatch throwAndCatch = FindThrowAndCatch(probe);
    ASSERT_NE(throwAndCatch, nullptr);
    EXPECT_EQ(throwAndCatch(1), 1);
    EXPECT_EQ(throwAndCatch(-1), 0);
    ::FreeLibrary(probe);

    // gwlink.dll loads, serves and unloads beside it, with its TLS slots and memory flat.
    EchoPeer peer;
    ASSERT_NE(peer.Port(), 0u);
    const std::string path = BesideThisProgram("gwlink.dll");
    Usage warm{};
    for (int i = 0; i < 2 * kWarmUpCycles; ++i) {
        ASSERT_EQ(PluginCycle(path, peer.Port()), "") << "cycle " << i;
        if (i + 1 == kWarmUpCycles) warm = Measure();
    }
    EXPECT_EQ(Measure().tlsSlot, warm.tlsSlot);
    ::FreeLibrary(shared);
}
#endif
