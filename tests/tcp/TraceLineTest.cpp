// What the TCP/IP devices' trace lines show of a request: the host's channel word as the 32-bit
// signed number its own traces show, in the queue's line and in the exchange's.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TcpTestSupport.h"
#include "support/RecordingGateway.h"
#include "transports/DrvTemplateL2RouteTcpIp.h"
#include "transports/DrvTemplateL4TcpIp.h"

namespace {

using namespace tcptest;
using testsupport::RecordingGateway;

struct TraceCase {
    DeviceType type;
    const char* typeName;
    const char* firstExchangeLine;  // after "[type(channel)] "
};

void PrintTo(const TraceCase& c, std::ostream* os) {
    *os << c.typeName;
}

std::unique_ptr<DrvBase> MakeDriver(DeviceType type, RecordingGateway& gw, DeviceDescription& desc) {
    if (type == DeviceType::TcpLevel4) return std::make_unique<DrvTemplateL4TcpIp>(&gw, nullptr, &desc);
    return std::make_unique<DrvTemplateL2RouteTcpIp>(&gw, nullptr, &desc);
}

class TcpTraceLines : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TcpTraceLines, AChannelWithTheTopBitSetShowsAsNegative) {
    const TraceCase& c = GetParam();
    ScopedRegistry registry(c.typeName, {});
    Peer peer(c.type == DeviceType::TcpLevel4 ? tcppeer::Protocol::Level4 : tcppeer::Protocol::Level2Route);
    RecordingGateway gw;
    DeviceDescription desc = TcpDescription(c.type, "127.0.0.1", peer.Start(), false);
    auto drv = MakeDriver(c.type, gw, desc);
    ASSERT_EQ(drv->Open(), 1);
    const std::uint32_t channel = 0x80000001u;
    drv->AddChannel(channel);
    ASSERT_EQ(gw.Send(*drv, channel, 0, Counting(5, 1)), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() == 1; }));
    drv->Close();
    EXPECT_EQ(gw.AnswerCount(), 1u);
    EXPECT_EQ(gw.CountLines("DrvBase::Send(C=-2147483647, m_iSendQueue=1)\n"), 1u);
    EXPECT_EQ(gw.CountLines(std::string("[") + c.typeName + "(-2147483647)] " + c.firstExchangeLine), 1u);
    for (auto& [buffer, size] : gw.TakeKeptAnswers()) drv->Delete(buffer);
}

INSTANTIATE_TEST_SUITE_P(Devices, TcpTraceLines,
                         ::testing::Values(TraceCase{DeviceType::TcpLevel4, TCP_LEVEL4_TYPE_NAME,
                                                     "Send 11 bytes"},
                                           TraceCase{DeviceType::TcpLevel2Route, TCP_LEVEL2_ROUTE_TYPE_NAME,
                                                     "Send block header 1"}),
                         [](const auto& p) {
                             return std::string(p.param.type == DeviceType::TcpLevel4 ? "Level4"
                                                                                      : "Level2Route");
                         });

}  // namespace
