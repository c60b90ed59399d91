// Open and Close of the TCP/IP devices: Close stops an exchange at its next attempt whatever
// DWord 1 says, and two Opens at the same moment leave one working device.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <memory>
#include <thread>

#include "TcpTestSupport.h"
#include "support/RecordingGateway.h"
#include "transports/DrvTemplateL2RouteTcpIp.h"
#include "transports/DrvTemplateL4TcpIp.h"

namespace {

using namespace tcptest;
using testsupport::RecordingGateway;

std::unique_ptr<DrvBase> MakeDriver(DeviceType type, RecordingGateway& gw, DeviceDescription& desc) {
    if (type == DeviceType::TcpLevel4) return std::make_unique<DrvTemplateL4TcpIp>(&gw, nullptr, &desc);
    return std::make_unique<DrvTemplateL2RouteTcpIp>(&gw, nullptr, &desc);
}

const char* TypeName(DeviceType type) {
    return type == DeviceType::TcpLevel4 ? TCP_LEVEL4_TYPE_NAME : TCP_LEVEL2_ROUTE_TYPE_NAME;
}

// Failed attempts the driver has shown so far: Level 4 counts them in DWord 8, the routing
// device sends a negative acknowledgement after each block it could not read.
std::size_t FailedAttempts(DeviceType type, DrvBase& drv, const RecordingGateway& gw) {
    if (type == DeviceType::TcpLevel4) return drv.GetDWord(1, DW_ERRORS);
    return gw.CountLines(std::string("[") + TypeName(type) + "(1)] Send Ack for block 1");
}

class TcpLifecycle : public ::testing::TestWithParam<DeviceType> {};

TEST_P(TcpLifecycle, CloseEndsTheRetriesAgainstASilentPeerWhateverTheTries) {
    const DeviceType type = GetParam();
    ScopedRegistry registry(TypeName(type), {});
    SilentListener silent;  // takes the request, never answers
    RecordingGateway gw;
    DeviceDescription desc = TcpDescription(type, "127.0.0.1", silent.Port(), false);
    auto drv = MakeDriver(type, gw, desc);
    ASSERT_EQ(drv->Open(), 1);
    drv->AddChannel(1);
    drv->SetDWord(1, DW_TRIES, 0xFFFFFFFFu);
    drv->SetDWord(1, DW_TIMEOUT, 500);
    ASSERT_EQ(gw.Send(*drv, 1, 0, Bytes(64, 0x11)), 1);
    // Polled, not waited for with the gateway: reading the driver takes its lock.
    for (int i = 0; i < 1000 && FailedAttempts(type, *drv, gw) < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(FailedAttempts(type, *drv, gw), 2u);

    const std::size_t before = FailedAttempts(type, *drv, gw);
    const auto start = std::chrono::steady_clock::now();
    drv->Close();
    const auto took = std::chrono::steady_clock::now() - start;
    // A bound that only a loop going on with its tries would pass, however loaded the machine.
    EXPECT_LT(took, std::chrono::seconds(5));
    // The loop stopped at its next attempt: at most the attempt under way failed since. (A time-out
    // of half a second keeps a test thread that the machine holds back from seeing a later one.)
    EXPECT_LE(FailedAttempts(type, *drv, gw) - before, 1u);
    EXPECT_EQ(gw.ReturnedCount(), 1u);  // the request went back, cleared by Close
    EXPECT_EQ(gw.ErrorCount(), 0u);
    EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
    // Nothing failed, and the trace says what ended the read (the routing device may have been in
    // the pause before a negative acknowledgement instead, which it then leaves out).
    const std::string prefix = std::string("[") + TypeName(type) + "(1)] Receive: ";
    const std::size_t stopped = gw.CountLines(prefix + "the read was stopped by Close\n");
    if (type == DeviceType::TcpLevel4) {
        EXPECT_EQ(stopped, 1u);
    } else {
        EXPECT_LE(stopped, 1u);
    }
    for (const std::string& line : gw.Lines()) {
        EXPECT_EQ(line.find("Read error"), std::string::npos) << line;
        EXPECT_EQ(line.find("Receive: Error"), std::string::npos) << line;
    }
}

TEST_P(TcpLifecycle, TwoOpensAtTheSameMomentLeaveOneWorkingDevice) {
    const DeviceType type = GetParam();
    ScopedRegistry registry(TypeName(type), {});
    Peer peer(type == DeviceType::TcpLevel4 ? tcppeer::Protocol::Level4 : tcppeer::Protocol::Level2Route);
    RecordingGateway gw;
    DeviceDescription desc = TcpDescription(type, "127.0.0.1", peer.Start(), false);
    auto drv = MakeDriver(type, gw, desc);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::latch go(2);
        int results[2] = {-1, -1};
        std::thread first([&] {
            go.arrive_and_wait();
            results[0] = drv->Open();
        });
        go.arrive_and_wait();
        results[1] = drv->Open();
        first.join();
        ASSERT_EQ(results[0] + results[1], 1) << results[0] << " " << results[1];
        drv->AddChannel(1);
        const Bytes request(10, static_cast<std::uint8_t>(round));
        ASSERT_EQ(gw.Send(*drv, 1, 0, request), 1);
        ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() == std::size_t(round) + 1; }));
        ASSERT_EQ(gw.ErrorCount(), 0u);
        EXPECT_EQ(gw.Answers().back().data, request);
        drv->Close();
        for (auto& [buffer, size] : gw.TakeKeptAnswers()) drv->Delete(buffer);
    }
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Devices, TcpLifecycle,
                         ::testing::Values(DeviceType::TcpLevel4, DeviceType::TcpLevel2Route),
                         [](const ::testing::TestParamInfo<DeviceType>& device) {
                             return device.param == DeviceType::TcpLevel4 ? std::string("Level4")
                                                                          : std::string("Level2Route");
                         });

}  // namespace
