// A host that unloads its driver plug-in and loads it again (a configuration change, a restart of
// its driver manager) must get a fresh image: if dlclose leaves libgwlink.so mapped, the next
// dlopen hands back the old one with its old statics. Each cycle loads the plug-in, builds its
// catalogue, opens and closes a Level 4 device (so that the communication thread has run), unloads
// it, and looks in /proc/self/maps for the library.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "HostGateway.h"
#include "PluginLoader.h"
#include "host/GUtil.h"
#include "support/DeviceTypeLookup.h"

namespace {

constexpr int kCycles = 50;

bool Mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    }
    return false;
}

// A listener on loopback that takes every connection and closes it when the device does: enough
// for a Level 4 device to open.
class SilentPeer {
  public:
    SilentPeer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~SilentPeer() {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        ::close(m_listener);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    unsigned Port() const { return m_port; }

  private:
    void Serve() {
        while (!m_stop) {
            const int s = ::accept(m_listener, nullptr, nullptr);
            if (s < 0) return;
            char byte = 0;
            while (::read(s, &byte, 1) > 0) {
            }
            ::close(s);
        }
    }

    int m_listener = -1;
    unsigned m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Load, use and unload the plug-in once; says what went wrong, or nothing.
std::string PluginCycle(const std::string& path, unsigned port) {
    std::string reason;
    std::unique_ptr<gwhost::Plugin> plugin = gwhost::Plugin::Load(path, reason);
    if (!plugin) return "load: " + reason;
    if (!Mapped(path)) return "the plug-in is loaded but not seen in /proc/self/maps";
    if (plugin->Initialise() != 1) return "GDrvDllInit";
    DeviceTable table;
    plugin->AddDevices(&table);
    DeviceDescription* type = FindType(table, "Tcp/Ip Template (Level 4)");
    if (type == nullptr) return "no Level 4 device type";
    DeviceDescription configured = *type;
    if (!SetParameter(configured, "Address", "127.0.0.1") ||
        !SetParameter(configured, "Port", std::to_string(port)))
        return "parameters";
    std::string failure;
    {
        gwhost::HostGateway gateway(nullptr, stderr);
        DrvInterface* device = plugin->CreateInterface(&gateway, &configured);
        if (device == nullptr) return "GDrvDllCreateInterface";
        if (device->Open() == 0) failure = "Open";
        device->Close();
        if (plugin->DestroyInterface(device) == 0 && failure.empty()) failure = "GDrvDllDestroyInterface";
    }
    plugin.reset();
    if (failure.empty() && Mapped(path)) failure = "libgwlink.so is still mapped after dlclose";
    return failure;
}

TEST(PluginUnload, EveryDlcloseUnmapsThePlugin) {
    SilentPeer peer;
    ASSERT_NE(peer.Port(), 0u);
    const std::string path = std::filesystem::canonical(GWLINK_PLUGIN).string();
    for (int i = 0; i < kCycles; ++i) ASSERT_EQ(PluginCycle(path, peer.Port()), "") << "cycle " << i;
}

}  // namespace
