// Close and Open cycled on every device type, each time with requests queued and one in flight,
// against a peer that never answers, one that answers late and one that answers at once: no cycle
// hangs, every request buffer comes back exactly once, and every answer is the one to its own
// request of the same cycle (never a late answer to an earlier one).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SimProcess.h"
#include "TcpTestSupport.h"
#include "core/DrvBase.h"
#include "frame/DrvTemplateL2RouteTcpIpInterface.h"
#include "frame/DrvTemplateL2Rs232Interface.h"
#include "frame/DrvTemplateL4TcpIpInterface.h"
#include "support/InterfacePtr.h"
#include "support/RecordingGateway.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::RecordingGateway;

constexpr int kCyclesPerDevice = 1000;
constexpr int kQueued = 3;
constexpr unsigned kSlowMs = 5;

enum class PeerKind { Silent, Slow, Answering };
enum class Device { Serial, Level4, Routing };

const char* TypeName(Device d) {
    switch (d) {
        case Device::Serial:
            return "RM7000 serial";
        case Device::Level4:
            return "Tcp/Ip Template (Level 4)";
        case Device::Routing:
            return "Tcp/Ip Template (Level 2 routing)";
    }
    return "";
}

// A request that says which one it is: cycle and place in its first bytes, then filler that
// crosses a serial block boundary.
Bytes Tagged(int cycle, int place) {
    Bytes b(300);
    b[0] = static_cast<std::uint8_t>(cycle);
    b[1] = static_cast<std::uint8_t>(cycle >> 8);
    b[2] = static_cast<std::uint8_t>(place);
    for (std::size_t i = 3; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 13 + cycle);
    return b;
}

// Reads and discards everything; answers nothing.
void SilentSession(int fd) {
    char sink[4096];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
}

// The other end of one device type, playing one kind of peer; the registry file points at it.
class PeerSide {
  public:
    PeerSide(Device device, PeerKind kind) {
        if (device == Device::Serial) {
            std::vector<std::string> args;
            if (kind == PeerKind::Silent) args = {"--silent"};
            if (kind == PeerKind::Slow) args = {"--delay", std::to_string(kSlowMs)};
            m_sim = std::make_unique<SimProcess>(args, m_dir.File("frames.log"));
            WriteSerialRegistry(m_dir.File("registry.reg"), {}, {{"COM1", m_sim->Path()}});
            m_ready = !m_sim->Path().empty();
            return;
        }
        m_registry = std::make_unique<tcptest::ScopedRegistry>(TypeName(device), std::vector<std::string>{});
        if (kind == PeerKind::Silent) {
            std::string error;
            m_ready = m_silent.Start("127.0.0.1", 0, SilentSession, error);
            m_port = m_silent.Port();
            return;
        }
        m_peer = std::make_unique<tcptest::Peer>(device == Device::Level4 ? tcppeer::Protocol::Level4
                                                                          : tcppeer::Protocol::Level2Route);
        if (kind == PeerKind::Slow) {
            m_peer->plan.fault = tcppeer::Fault::LateAnswer;
            m_peer->config.pauseMs = kSlowMs;
        }
        m_port = m_peer->Start();
        m_ready = m_port != 0;
    }
    ~PeerSide() {
        if (m_sim) ::unsetenv("GWLINK_REGISTRY");
    }
    PeerSide(const PeerSide&) = delete;
    PeerSide& operator=(const PeerSide&) = delete;

    bool Ready() const { return m_ready; }

    // The host's configured description of this device (read from the registry file).
    DeviceDescription Description(Device device) const {
        if (device == Device::Serial) {
            DeviceCatalogue catalogue;
            catalogue.Build();
            GUID guid{};
            GuidFromString("{E99546A0-C30E-4398-9C4B-C3A6A2A937E6}", guid);
            return *catalogue.EnabledDescription(guid);
        }
        return tcptest::TcpDescription(
            device == Device::Level4 ? DeviceType::TcpLevel4 : DeviceType::TcpLevel2Route, "127.0.0.1",
            m_port, false);
    }

  private:
    ScratchDir m_dir;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<tcptest::ScopedRegistry> m_registry;
    tcppeer::PeerServer m_silent;
    std::unique_ptr<tcptest::Peer> m_peer;
    std::uint16_t m_port = 0;
    bool m_ready = false;
};

testsupport::InterfacePtr MakeInterface(Device device, RecordingGateway& gw, DeviceDescription& desc) {
    switch (device) {
        case Device::Serial:
            return testsupport::InterfacePtr(new DrvTemplateL2Rs232Interface(&gw, &desc));
        case Device::Level4:
            return testsupport::InterfacePtr(new DrvTemplateL4TcpIpInterface(&gw, &desc));
        case Device::Routing:
            return testsupport::InterfacePtr(new DrvTemplateL2RouteTcpIpInterface(&gw, &desc));
    }
    return nullptr;
}

class CloseOpenCycle : public ::testing::TestWithParam<Device> {};

TEST_P(CloseOpenCycle, WithRequestsQueuedAndOneInFlight) {
    const Device device = GetParam();
    for (const PeerKind kind : {PeerKind::Silent, PeerKind::Slow, PeerKind::Answering}) {
        SCOPED_TRACE(static_cast<int>(kind));
        PeerSide peer(device, kind);
        ASSERT_TRUE(peer.Ready());
        DeviceDescription desc = peer.Description(device);
        RecordingGateway gw;
        const testsupport::InterfacePtr iface = MakeInterface(device, gw, desc);
        std::size_t answersBefore = 0;
        const int cycles = kCyclesPerDevice / 3 + 1;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            ASSERT_EQ(iface->Open(), 1) << "cycle " << cycle;
            iface->AddChannel(1);
            iface->SetDWord(1, DW_TRIES, 2);
            iface->SetDWord(1, DW_TIMEOUT, 2000);
            for (int place = 0; place < kQueued; ++place)
                ASSERT_EQ(gw.Send(*iface, 1, 0, Tagged(cycle, place)), 1);
            // Close meets the head request at every stage: not yet taken, being written, waiting
            // for its answer, answered. The last cycle with an answering peer waits for an answer,
            // which shows the device still works after all the cycles, however slow the machine.
            if (kind == PeerKind::Answering && cycle == cycles - 1) {
                ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() > answersBefore; }));
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds((cycle % 4) * 700));
            }
            iface->Close();

            const auto answers = gw.Answers();
            int lastPlace = -1;
            for (std::size_t i = answersBefore; i < answers.size(); ++i) {
                const Bytes& data = answers[i].data;
                ASSERT_EQ(data.size(), 300u) << "cycle " << cycle;
                const int place = data[2];
                EXPECT_EQ(data, Tagged(cycle, place))
                    << "cycle " << cycle << ": an answer from another request";
                EXPECT_GT(place, lastPlace) << "cycle " << cycle;
                lastPlace = place;
            }
            answersBefore = answers.size();
            ASSERT_EQ(gw.OutstandingCount(), 0u) << "cycle " << cycle;
        }
        EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
        if (kind == PeerKind::Silent) {
            EXPECT_EQ(gw.AnswerCount(), 0u);
        } else if (kind == PeerKind::Answering) {
            EXPECT_GT(gw.AnswerCount(), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryDevice, CloseOpenCycle,
                         ::testing::Values(Device::Serial, Device::Level4, Device::Routing),
                         [](const ::testing::TestParamInfo<Device>& param) {
                             switch (param.param) {
                                 case Device::Serial:
                                     return std::string("Serial");
                                 case Device::Level4:
                                     return std::string("Level4");
                                 case Device::Routing:
                                     return std::string("Routing");
                             }
                             return std::string();
                         });

}  // namespace
