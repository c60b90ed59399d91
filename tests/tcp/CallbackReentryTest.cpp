// Host calls from inside the callbacks of the TCP/IP devices' threads (the table of
// support/CallbackReentry.h), against peers that report every request byte they receive.
//
// The routing row NotifyProgress_ClearQueue is the case that first showed the fault: blocks of
// 16 bytes, a 64-byte request, a clear inside the first progress callback, and the returned
// buffer overwritten at once; the rest of the request went out from the overwritten buffer.
#include <gtest/gtest.h>

#include "TcpTestSupport.h"
#include "support/CallbackReentry.h"
#include "transports/DrvTemplateL2RouteTcpIp.h"
#include "transports/DrvTemplateL4TcpIp.h"

namespace {

using namespace tcptest;
using testsupport::ReentrantGateway;
using testsupport::ReentryRow;

std::string Name(const ::testing::TestParamInfo<ReentryRow>& row) {
    return testsupport::RowName(row.param);
}

class Level4Reentry : public ::testing::TestWithParam<ReentryRow> {};

TEST_P(Level4Reentry, EveryBufferBackOnceNothingStaleOnTheWireNoAnswerForACleared) {
    tcppeer::RequestJournal wire;
    Peer peer(tcppeer::Protocol::Level4);
    peer.config.journal = &wire;
    ReentrantGateway gw;
    DeviceDescription desc = TcpDescription(DeviceType::TcpLevel4, "127.0.0.1", peer.Start(), false);
    DrvTemplateL4TcpIp drv(&gw, nullptr, &desc);
    ASSERT_EQ(drv.Open(), 1);
    testsupport::RunReentryRow(gw, drv, GetParam(), {64, 10}, [&] { return wire.Data(); });
}

INSTANTIATE_TEST_SUITE_P(Table, Level4Reentry, ::testing::ValuesIn(testsupport::ReentryRows(false)), Name);

class RouteReentry : public ::testing::TestWithParam<ReentryRow> {};

TEST_P(RouteReentry, EveryBufferBackOnceNothingStaleOnTheWireNoAnswerForACleared) {
    ScopedRegistry registry(TCP_LEVEL2_ROUTE_TYPE_NAME, {Dword("Blocksize", 16)});
    tcppeer::RequestJournal wire;
    Peer peer(tcppeer::Protocol::Level2Route);
    peer.config.blockSize = 16;  // answers in blocks the driver takes
    peer.config.journal = &wire;
    ReentrantGateway gw;
    DeviceDescription desc = TcpDescription(DeviceType::TcpLevel2Route, "127.0.0.1", peer.Start(), false);
    DrvTemplateL2RouteTcpIp drv(&gw, nullptr, &desc);
    ASSERT_EQ(drv.Open(), 1);
    testsupport::RunReentryRow(gw, drv, GetParam(), {64, 10}, [&] { return wire.Data(); });
}

INSTANTIATE_TEST_SUITE_P(Table, RouteReentry, ::testing::ValuesIn(testsupport::ReentryRows(true)), Name);

}  // namespace
