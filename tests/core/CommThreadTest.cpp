// The communication thread's life: Open starts it, Close makes it end by itself and joins it,
// the thread's own Close and the host's release the device once, and nothing is left running.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "core/DrvClock.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

namespace {

using coretest::kDeviceName;
using coretest::MakeDescription;
using coretest::OpenDriverTest;
using testsupport::FakeLinkDriver;
using testsupport::RecordingGateway;
using Error = RecordingGateway::Error;

const std::string kEndLine = std::string("[") + kDeviceName + "] End send thread\n";

using CommThreadTest = OpenDriverTest;

TEST_F(CommThreadTest, CloseWithAnEmptyQueueLetsTheThreadEndAndCloseItself) {
    driver->Close();
    EXPECT_FALSE(driver->ThreadRunningFlag());
    EXPECT_FALSE(driver->IsOpenFlag());
    EXPECT_EQ(driver->CloseLinkCount(), 1);
    EXPECT_EQ(driver->GetDescription()->GetFlags() & DEVICE_FLAG_OPEN, 0u);
    // The end line comes from the thread inside its own trace record, after its own Close.
    const auto trace = gw.Trace();
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[trace.size() - 3].kind, RecordingGateway::TraceKind::Start);
    EXPECT_EQ(trace[trace.size() - 2].text, kEndLine);
    EXPECT_EQ(trace[trace.size() - 1].kind, RecordingGateway::TraceKind::End);
    EXPECT_EQ(gw.CountLines(kEndLine), 1u);
    EXPECT_EQ(gw.Send(*driver, 1, 0, {1}), 0);
    EXPECT_EQ(gw.Errors(), (std::vector<Error>{{1, 1, 2}}));
}

TEST_F(CommThreadTest, CloseCarriesAtMostTheHeadAndHandsTheRestBackUnanswered) {
    driver->HoldExchanges(true);
    for (std::uint8_t tag = 1; tag <= 3; ++tag) {
        ASSERT_EQ(gw.Send(*driver, 1, 0, {tag}), 1);
        if (tag == 1) {
            ASSERT_TRUE(driver->WaitAtGate(1));
        }
    }
    driver->Close();
    EXPECT_EQ(gw.ReturnedCount(), 3u);
    // The head was cut by Close, which clears it like the rest: nothing is said about any.
    EXPECT_EQ(gw.AnswerCount() + gw.ErrorCount(), 0u);
    EXPECT_EQ(driver->QueueCount(), 0);
}

TEST_F(CommThreadTest, OpenWhileOpenFailsAndOpenAfterCloseStartsAFreshThread) {
    EXPECT_EQ(driver->Open(), 0);
    driver->AddChannel(1);
    driver->Close();
    EXPECT_TRUE(driver->TerminateFlag());
    ASSERT_EQ(driver->Open(), 1);
    EXPECT_FALSE(driver->TerminateFlag());
    EXPECT_EQ(driver->QueueCount(), 0);
    EXPECT_EQ(gw.Send(*driver, 1, 0, {5, 6}), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() == 1; }));
    EXPECT_EQ(driver->ThreadStarts(), 2);
    driver->Close();
    EXPECT_EQ(driver->CloseLinkCount(), 2);
    EXPECT_EQ(gw.CountLines(kEndLine), 2u);
}

TEST_F(CommThreadTest, HostCloseAndTheThreadsOwnCloseReleaseOnce) {
    // Several host threads close at once while the thread runs its own Close.
    driver->Close();
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_EQ(driver->Open(), 1);
        gw.Send(*driver, 1, 0, {1});
        std::vector<std::thread> closers;
        for (int i = 0; i < 3; ++i) closers.emplace_back([&] { driver->Close(); });
        for (auto& t : closers) t.join();
        ASSERT_FALSE(driver->IsOpenFlag());
    }
    EXPECT_EQ(driver->CloseLinkCount(), 21);
    EXPECT_EQ(gw.CountLines(kEndLine), 21u);
}

TEST_F(CommThreadTest, CloseFromACallbackOnTheThreadDoesNotWaitForItself) {
    driver->AddChannel(1);
    // From the answer, and from FreeSendData (made with the driver's lock held on the thread).
    for (bool fromFreeSendData : {false, true}) {
        SCOPED_TRACE(fromFreeSendData ? "FreeSendData" : "DataReceived");
        gw.ClearRecords();
        const int linksBefore = driver->CloseLinkCount();
        const std::size_t returnedBefore = gw.ReturnedCount();
        std::atomic<bool> closed{false};
        auto closeOnce = [&] {
            if (!closed.exchange(true)) driver->Close();
        };
        gw.OnDataReceived([&](std::uint32_t, std::uint8_t* data, std::uint32_t, DrvInterface*) {
            driver->Delete(data);
            if (!fromFreeSendData) closeOnce();
        });
        gw.OnFreeSendData([&](std::uint8_t*) {
            if (fromFreeSendData) closeOnce();
        });
        driver->HoldExchanges(true);
        ASSERT_EQ(gw.Send(*driver, 1, 0, {1}), 1);
        ASSERT_TRUE(driver->WaitAtGate(fromFreeSendData ? 2 : 1));
        ASSERT_EQ(gw.Send(*driver, 1, 0, {2}), 1);
        driver->HoldExchanges(false);
        ASSERT_TRUE(gw.WaitFor([&] { return gw.CountLines(kEndLine) == 1; }));
        EXPECT_FALSE(driver->IsOpenFlag());
        EXPECT_EQ(driver->CloseLinkCount(), linksBefore + 1);
        EXPECT_EQ(gw.AnswerCount(), 1u);  // the second request went back unserved
        EXPECT_EQ(gw.ReturnedCount(), returnedBefore + 2);
        gw.OnDataReceived(nullptr);
        gw.OnFreeSendData(nullptr);
        // The ended thread is joined by the next Open.
        ASSERT_EQ(driver->Open(), 1);
    }
}

TEST_F(CommThreadTest, CloseFromFreeSendDataOnAHostThreadLetsTheThreadRelease) {
    driver->HoldExchanges(true);
    ASSERT_EQ(gw.Send(*driver, 1, 0, {1}), 1);
    ASSERT_TRUE(driver->WaitAtGate(1));
    ASSERT_EQ(gw.Send(*driver, 2, 0, {2}), 1);
    // The host holds the driver's lock inside FreeSendData; waiting for the thread there could
    // deadlock, so Close only asks it to stop and the thread's own Close releases the device.
    gw.OnFreeSendData([&](std::uint8_t* data) {
        if (data[0] == 2) driver->Close();
    });
    driver->ClearQueue(2);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.CountLines(kEndLine) == 1; }));
    gw.OnFreeSendData(nullptr);
    EXPECT_FALSE(driver->IsOpenFlag());
    EXPECT_EQ(driver->CloseLinkCount(), 1);
    EXPECT_EQ(gw.ReturnedCount(), 2u);
}

TEST_F(CommThreadTest, SleepsOfTheThreadEndAtClose) {
    std::atomic<int> result{-1};
    std::thread sleeper([&] { result = driver->Clock().PauseMs(20000) ? 1 : 0; });
    EXPECT_EQ(result.load(), -1);
    driver->Close();
    sleeper.join();
    EXPECT_EQ(result.load(), 0);
    // Once stopping, the wait for the next request does not block either (a hang here is the fault).
    driver->Clock().WaitForRequest();
    ASSERT_EQ(driver->Open(), 1);
    EXPECT_TRUE(driver->Clock().PauseMs(1));  // a new Open clears the stop
}

TEST_F(CommThreadTest, TheOwnClockIsThePlatformsMonotonicClock) {
    const std::uint64_t before = platform::TickCountMs();
    const std::uint64_t now = driver->Clock().NowMs();
    EXPECT_LE(before, now);
    EXPECT_LE(now, platform::TickCountMs());
}

// The time of the thread is one seam: a clock put in the driver's place serves every pause and
// every wait for a request, and what its pause says is what the exchange sees.
class CountingClock final : public DrvClock {
  public:
    explicit CountingClock(DrvClock& own) : m_own(own) {}
    std::uint64_t NowMs() override { return m_own.NowMs(); }
    bool PauseMs(std::uint32_t ms) override {
        pauses.push_back(ms);
        return pauseResult;
    }
    void WaitForRequest() override {
        ++waits;
        m_own.WaitForRequest();
    }

    std::vector<std::uint32_t> pauses;  // on the thread only, read after Close
    std::atomic<int> waits{0};
    bool pauseResult = true;

  private:
    DrvClock& m_own;
};

TEST(CommThreadClock, AClockPutInPlaceServesThePausesAndWaitsOfTheThread) {
    for (const bool pauseEnds : {true, false}) {
        DeviceDescription desc = MakeDescription();
        RecordingGateway gw;
        FakeLinkDriver driver(&gw, nullptr, &desc);
        CountingClock clock(driver.Clock());
        clock.pauseResult = pauseEnds;
        driver.UseClock(clock);
        driver.SetExchangeDelay(20000);
        ASSERT_EQ(driver.Open(), 1);
        driver.AddChannel(1);
        ASSERT_EQ(gw.Send(driver, 1, 0, {1, 2}), 1);
        // A pause cut short fails the exchange, at once: the driver's own clock never slept.
        ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() == 1; }));
        EXPECT_EQ(gw.AnswerCount(), pauseEnds ? 1u : 0u) << "pause ends: " << pauseEnds;
        EXPECT_GE(clock.waits.load(), 1);  // the request was waited for on the clock in place
        driver.Close();
        EXPECT_EQ(clock.pauses, std::vector<std::uint32_t>{20000});
        for (auto& [buffer, size] : gw.TakeKeptAnswers()) driver.Delete(buffer);
        EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
    }
}

TEST(CommThreadOpen, FailedLinkOrThreadStartLeavesTheDriverClosed) {
    DeviceDescription desc = MakeDescription(true);
    RecordingGateway gw;
    FakeLinkDriver driver(&gw, nullptr, &desc);

    driver.FailLinkOpen(true);
    EXPECT_EQ(driver.Open(), 0);
    EXPECT_EQ(driver.ThreadStarts(), 0);
    driver.FailLinkOpen(false);

    platform::testing::FailNextThreadStarts(1);
    EXPECT_EQ(driver.Open(), 0);
    EXPECT_FALSE(driver.IsOpenFlag());
    EXPECT_FALSE(driver.ThreadRunningFlag());
    EXPECT_EQ(driver.SwapValue(), 0u);  // the byte order taken at Open is undone too
    EXPECT_EQ(driver.GetDescription()->GetFlags() & DEVICE_FLAG_OPEN, 0u);
    EXPECT_EQ(driver.CloseLinkCount(), 1);  // the transport dropped its link
    EXPECT_EQ(gw.Send(driver, 1, 0, {1}), 0);
    driver.Close();
    EXPECT_EQ(driver.CloseLinkCount(), 1);  // nothing left to release

    ASSERT_EQ(driver.Open(), 1);
    EXPECT_EQ(driver.SwapValue(), 1u);
    EXPECT_NE(driver.GetDescription()->GetFlags() & DEVICE_FLAG_OPEN, 0u);
    driver.Close();
    EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
}

TEST(CommThreadDestroy, DestroyingAnOpenDriverEndsItsThreadAndReturnsEveryBuffer) {
    DeviceDescription desc = MakeDescription();
    RecordingGateway gw;
    {
        FakeLinkDriver driver(&gw, nullptr, &desc);
        ASSERT_EQ(driver.Open(), 1);
        driver.HoldExchanges(true);
        gw.Send(driver, 1, 0, {1});
        ASSERT_TRUE(driver.WaitAtGate(1));
        gw.Send(driver, 1, 0, {2});
    }
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
}

// On Windows the flag comes from the system registry; the Windows platform tests cover it there.
#ifndef _WIN32
TEST(DebugFlag, ComesFromTheRegistryAndLeavesTheTraceAlone) {
    const std::string file = ::testing::TempDir() + "core_debug.reg";
    struct Case {
        const char* content;
        int expected;
    };
    const Case cases[] = {
        {"", 0},
        {"[HKEY_LOCAL_MACHINE\\Software\\" GWLINK_HOST_VENDOR
         "\\Gateway Server\\Drivers]\n\"Debug\"=dword:00000001\n",
         1},
        {"[HKEY_LOCAL_MACHINE\\Software\\" GWLINK_HOST_VENDOR
         "\\Gateway Server\\Drivers]\n\"debug\"=dword:00000100\n",
         1},
        {"[HKEY_LOCAL_MACHINE\\Software\\" GWLINK_HOST_VENDOR
         "\\Gateway Server\\Drivers]\n\"Debug\"=dword:00000000\n",
         0},
    };
    const char* previous = std::getenv("GWLINK_REGISTRY");
    const std::string saved = previous != nullptr ? previous : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        {
            std::ofstream out(file, std::ios::trunc);
            out << "Windows Registry Editor Version 5.00\n\n" << c.content;
        }
        ::setenv("GWLINK_REGISTRY", file.c_str(), 1);
        DeviceDescription desc = MakeDescription();
        RecordingGateway gw;
        FakeLinkDriver driver(&gw, nullptr, &desc);
        EXPECT_EQ(driver.DebugMode(), c.expected);
        driver.DebugOut("[%s] x %d\n", driver.DeviceName(), 3);
        EXPECT_EQ(gw.Lines(), std::vector<std::string>{"[Fake device] x 3\n"});
    }
    if (previous != nullptr) {
        ::setenv("GWLINK_REGISTRY", saved.c_str(), 1);
    } else {
        ::unsetenv("GWLINK_REGISTRY");
    }
}
#endif

TEST(ByteOrder, SwapTurnsHeaderFieldsOnlyWithMotorolaOrder) {
    RecordingGateway gw;
    for (bool motorola : {false, true}) {
        DeviceDescription desc = MakeDescription(motorola);
        FakeLinkDriver driver(&gw, nullptr, &desc);
        ASSERT_EQ(driver.Open(), 1);
        std::uint8_t word[4] = {1, 2, 3, 4};
        driver.Swap(word, 4);
        const std::uint8_t turned[4] = {4, 3, 2, 1};
        const std::uint8_t same[4] = {1, 2, 3, 4};
        EXPECT_EQ(std::memcmp(word, motorola ? turned : same, 4), 0);
        driver.Close();
    }
}

}  // namespace
