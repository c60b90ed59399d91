/*
 * Checks the event and clock wrappers with real threads: an auto-reset event gives one signal to
 * one wait, while a manual-reset event stays set for its waiters until Reset. The thread tests
 * hold whether Set runs before or after the waiter blocks.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"
#include "platform/Event.h"

namespace {

TEST(AutoResetEvent, OneWaitConsumesTheSignalAndSetsDoNotAccumulate) {
    platform::AutoResetEvent event;
    EXPECT_FALSE(event.WaitFor(0));
    event.Set();
    event.Set();
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_FALSE(event.WaitFor(1));
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.WaitFor(0));
}

TEST(AutoResetEvent, WakesAWaiterOnAnotherThread) {
    platform::AutoResetEvent event;
    std::thread waiter([&] { event.Wait(); });
    event.Set();
    waiter.join();
    EXPECT_FALSE(event.WaitFor(0));
}

TEST(ManualResetEvent, StaysSetForEveryWaiterUntilReset) {
    platform::ManualResetEvent event;
    EXPECT_FALSE(event.WaitFor(1));
    std::thread first([&] { event.Wait(); });
    std::thread second([&] { event.Wait(); });
    event.Set();
    first.join();
    second.join();
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_TRUE(event.IsSet());
    event.Reset();
    EXPECT_FALSE(event.IsSet());
}

TEST(Clock, TickCountNeverGoesBack) {
    const std::uint64_t before = platform::TickCountMs();
    platform::SleepMs(2);
    // One millisecond of progress is enough after the 2 ms sleep, which leaves room for rounding.
    EXPECT_GE(platform::TickCountMs(), before + 1);
}

}  // namespace
