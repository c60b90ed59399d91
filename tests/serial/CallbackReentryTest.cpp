// Host calls from inside the callbacks of the serial device's thread (the table of
// support/CallbackReentry.h): the Level 2 exchange and the Modbus tunnel against the simulated
// controller, which keeps the data bytes of every request block it takes.
#include <gtest/gtest.h>

#include "AnswerHandlers.h"
#include "MemoryLine.h"
#include "support/CallbackReentry.h"

namespace {

using testsupport::ReentrantGateway;
using testsupport::ReentryRow;

class SerialReentry : public ::testing::TestWithParam<ReentryRow> {};

TEST_P(SerialReentry, EveryBufferBackOnceNothingStaleOnTheWireNoAnswerForACleared) {
    ControllerLine line(MakeAnswerHandler("echo"));
    DeviceDescription desc;
    desc.SetName("RM7000 serial");
    ReentrantGateway gw;
    MemoryRs232 drv(&gw, &desc, line);
    ASSERT_EQ(drv.Open(), 1);
    // Three blocks of 128 bytes for the large requests; the thread is the only user of the line
    // until Close has joined it, when the test reads what the controller took.
    testsupport::RunReentryRow(gw, drv, GetParam(), {300, 20}, [&] { return line.requestData; });
}

std::string Name(const ::testing::TestParamInfo<ReentryRow>& row) {
    return testsupport::RowName(row.param);
}

INSTANTIATE_TEST_SUITE_P(Table, SerialReentry, ::testing::ValuesIn(testsupport::ReentryRows(true)), Name);

}  // namespace
