// The send queue and the ownership of request buffers: every request Send accepted comes back
// through exactly one FreeSendData (served, refused, cleared, dropped by Close), and a refused
// Send keeps nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "transports/DrvTemplateCustom.h"

namespace {

using coretest::OpenDriverTest;
using Error = testsupport::RecordingGateway::Error;

using SendQueueTest = OpenDriverTest;

TEST_F(SendQueueTest, ServedRequestIsAnsweredAfterItsBufferWentBack) {
    driver->AddChannel(1);
    driver->SetDWord(1, DW_TIMEOUT, 250);
    std::atomic<bool> returnedBeforeAnswer{false};
    gw.OnDataReceived([&](std::uint32_t, std::uint8_t* data, std::uint32_t, DrvInterface*) {
        returnedBeforeAnswer = gw.ReturnedCount() == 1;
        driver->Delete(data);
    });
    ASSERT_EQ(gw.Send(*driver, 1, 0, {1, 2, 3}), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.HandledAnswerCount() == 1; }));
    EXPECT_TRUE(returnedBeforeAnswer);
    EXPECT_EQ(gw.Answers()[0].data, (std::vector<std::uint8_t>{3, 2, 1}));
    EXPECT_EQ(driver->LastTimeout(), 250u);  // the channel's time-out applied before the request
    EXPECT_EQ(driver->GetDWord(1, DW_TRANSFERS_LOW), 1u);
    EXPECT_EQ(gw.CountLines("DrvBase::Send(C=1, m_iSendQueue=1)\n"), 1u);
}

TEST_F(SendQueueTest, RequestOfAnotherKindIsRefusedAndItsBufferStillGoesBack) {
    driver->AddChannel(2);
    ASSERT_EQ(gw.Send(*driver, 2, 3, {9}), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.ErrorCount() == 1; }));
    EXPECT_EQ(gw.Errors()[0], (Error{2, 1, 1}));
    EXPECT_EQ(gw.ReturnedCount(), 1u);
    EXPECT_EQ(gw.AnswerCount(), 0u);
}

TEST_F(SendQueueTest, HundredAcceptedTheNextRefusedSilentlyUntilOneIsServed) {
    driver->HoldExchanges(true);
    for (int i = 0; i < SEND_QUEUE_SIZE; ++i) {
        ASSERT_EQ(gw.Send(*driver, 1, 0, {static_cast<std::uint8_t>(i)}), 1) << i;
        if (i == 0) {
            ASSERT_TRUE(driver->WaitAtGate(1));  // the head is in service, still queued
        }
    }
    EXPECT_EQ(driver->QueueCount(), 100);
    EXPECT_EQ(gw.CountLines("DrvBase::Send(C=1, m_iSendQueue=100)\n"), 1u);
    const std::size_t linesBefore = gw.Lines().size();

    EXPECT_EQ(gw.Send(*driver, 1, 0, {0xEE}), 0);
    EXPECT_EQ(gw.ErrorCount(), 0u);
    EXPECT_EQ(gw.ReturnedCount(), 0u);
    EXPECT_EQ(gw.Lines().size(), linesBefore);

    driver->PassOne();
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() == 1; }));
    ASSERT_TRUE(driver->WaitAtGate(2));
    EXPECT_EQ(gw.Send(*driver, 1, 0, {0xEF}), 1);
    // Close drops the remaining 100 (the one in service is woken and fails).
}

TEST_F(SendQueueTest, ClearQueueRemovesOnlyThatChannelKeepsOrderAndMarksTheServedHead) {
    driver->HoldExchanges(true);
    struct Req {
        std::uint32_t channel;
        std::uint8_t tag;
    };
    const Req requests[] = {{7, 1}, {7, 2}, {8, 3}, {0x01000007u, 4}, {7, 5}, {8, 6}};
    for (const Req& r : requests) {
        ASSERT_EQ(gw.Send(*driver, r.channel, 0, {r.tag}), 1);
        if (r.tag == 1) {
            ASSERT_TRUE(driver->WaitAtGate(1));
        }
    }
    EXPECT_EQ(driver->ClearQueue(7), 1);
    // Walked from the last entry to the head; the head (tag 1) is being served: it is only marked
    // and stays queued, so its data stays valid while the thread may still read it.
    EXPECT_EQ(gw.ReturnedTags(), (std::vector<std::uint8_t>{5, 2}));
    EXPECT_EQ(driver->QueuedChannels(), (std::vector<std::uint32_t>{7, 8, 0x01000007u, 8}));

    driver->ClearAll();  // everything but the head, from the head on
    EXPECT_EQ(gw.ReturnedTags(), (std::vector<std::uint8_t>{5, 2, 3, 4, 6}));
    EXPECT_EQ(driver->QueuedChannels(), (std::vector<std::uint32_t>{7}));

    // The thread drops the cleared head at its next step: back once, no answer and no error.
    driver->PassOne();
    ASSERT_TRUE(gw.WaitFor([&] { return gw.ReturnedCount() == 6; }));
    EXPECT_EQ(gw.ReturnedTags(), (std::vector<std::uint8_t>{5, 2, 3, 4, 6, 1}));
    ASSERT_EQ(gw.Send(*driver, 9, 0, {7}), 1);  // and the device serves the next one
    driver->PassOne();
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() == 1; }));
    EXPECT_EQ(gw.Answers()[0].data, (std::vector<std::uint8_t>{7}));
    EXPECT_EQ(gw.ErrorCount(), 0u);
}

TEST_F(SendQueueTest, FreeSendDataRunsUnderTheLockAndMayCallBackIntoTheDriver) {
    driver->AddChannel(1);
    driver->HoldExchanges(true);
    ASSERT_EQ(gw.Send(*driver, 1, 0, {1}), 1);
    ASSERT_TRUE(driver->WaitAtGate(1));
    ASSERT_EQ(gw.Send(*driver, 2, 0, {2}), 1);
    ASSERT_EQ(gw.Send(*driver, 2, 0, {3}), 1);

    std::vector<bool> lockHeld;
    std::vector<int> nestedSends;
    gw.OnFreeSendData([&](std::uint8_t* data) {
        lockHeld.push_back(driver->LockHeldElsewhere());
        if (data[0] == 3) {
            // Back into the driver on the same thread: a getter, a Send, another clear.
            EXPECT_EQ(driver->GetDWord(1, DW_TIMEOUT), 1000u);
            nestedSends.push_back(gw.Send(*driver, 3, 0, {4}));
            EXPECT_EQ(driver->ClearQueue(3), 1);
        }
    });
    driver->ClearQueue(2);
    EXPECT_EQ(gw.ReturnedTags(), (std::vector<std::uint8_t>{3, 4, 2}));
    EXPECT_EQ(nestedSends, (std::vector<int>{1}));
    EXPECT_EQ(lockHeld, (std::vector<bool>{true, true, true}));
    gw.OnFreeSendData(nullptr);
}

// A clear hands back the entries queued when it was called, and nothing queued later, whatever
// its FreeSendData callbacks clear and queue meanwhile. Requests 2 to 4 wait behind request 1,
// which is in service; the callback for request 2 clears again and then queues request 9.
struct NestedClearCase {
    const char* name;
    bool outerAll;  // ClearAll, else ClearQueue(1)
    bool innerAll;  // ClearAll, else ClearQueue(1)
};

class NestedClear : public OpenDriverTest, public ::testing::WithParamInterface<NestedClearCase> {};

TEST_P(NestedClear, ARequestQueuedFromItsCallbackStaysQueuedAndIsServed) {
    const NestedClearCase& c = GetParam();
    driver->HoldExchanges(true);
    ASSERT_EQ(gw.Send(*driver, 1, 0, {1}), 1);
    ASSERT_TRUE(driver->WaitAtGate(1));
    for (std::uint8_t tag = 2; tag <= 4; ++tag) ASSERT_EQ(gw.Send(*driver, 1, 0, {tag}), 1);
    gw.OnFreeSendData([&](std::uint8_t* data) {
        if (data[0] != (c.outerAll ? 2 : 4)) return;
        if (c.innerAll) {
            driver->ClearAll();
        } else {
            driver->ClearQueue(1);
        }
        EXPECT_EQ(gw.Send(*driver, 1, 0, {9}), 1);
    });
    if (c.outerAll) {
        driver->ClearAll();
    } else {
        driver->ClearQueue(1);
    }
    gw.OnFreeSendData(nullptr);
    EXPECT_EQ(gw.ReturnedCount(), 3u);
    ASSERT_EQ(driver->QueuedChannels(), (std::vector<std::uint32_t>{1, 1}));  // the head and request 9

    driver->HoldExchanges(false);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() == 1; }));
    EXPECT_EQ(gw.Answers()[0].data, (std::vector<std::uint8_t>{9}));
    EXPECT_EQ(gw.ErrorCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Clears, NestedClear,
                         ::testing::Values(NestedClearCase{"ClearAllInsideClearAll", true, true},
                                           NestedClearCase{"ClearQueueInsideClearAll", true, false},
                                           NestedClearCase{"ClearAllInsideClearQueue", false, true},
                                           NestedClearCase{"ClearQueueInsideClearQueue", false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SendQueueTest, SendFromFreeSendDataDuringCloseIsRefusedAsNotConnected) {
    driver->HoldExchanges(true);
    ASSERT_EQ(gw.Send(*driver, 1, 0, {1}), 1);
    ASSERT_TRUE(driver->WaitAtGate(1));
    ASSERT_EQ(gw.Send(*driver, 5, 0, {2}), 1);
    std::vector<int> results;
    gw.OnFreeSendData([&](std::uint8_t*) { results.push_back(gw.Send(*driver, 6, 0, {9})); });
    driver->Close();
    gw.OnFreeSendData(nullptr);
    EXPECT_EQ(results, (std::vector<int>{0, 0}));
    EXPECT_EQ(gw.ReturnedCount(), 2u);
    // Close clears: the request in service and the queued one went back without a word.
    const std::vector<Error> expected = {{6, 1, 2}, {6, 1, 2}};
    EXPECT_EQ(gw.Errors(), expected);
}

TEST(SendQueueClosed, SendOnAClosedDeviceIsRefusedAndKeepsNothing) {
    DeviceDescription desc = coretest::MakeDescription();
    testsupport::RecordingGateway gw;
    DrvTemplateCustom custom(&gw, nullptr, &desc);
    EXPECT_EQ(gw.Send(custom, 0xFFFFFFFFu, 0, {1}), 0);
    testsupport::FakeLinkDriver fake(&gw, nullptr, &desc);
    EXPECT_EQ(gw.Send(fake, 4, 0, {1}), 0);
    EXPECT_EQ(fake.QueueCount(), 0);
    EXPECT_EQ(gw.Errors(), (std::vector<Error>{{0xFFFFFFFFu, 1, 2}, {4, 1, 2}}));
    EXPECT_EQ(gw.ReturnedCount(), 0u);
    EXPECT_EQ(gw.Lines(), std::vector<std::string>{});
}

}  // namespace
