// The answer targets' watchdog: an execution that never ends is reported, and only such a one.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ExecutionWatchdog.h"

namespace {

using answers::ExecutionWatchdog;
using namespace std::chrono_literals;

TEST(ExecutionWatchdog, AnExecutionHeldPastTheLimitIsReportedOnce) {
    std::promise<ExecutionWatchdog::Clock::duration> reported;
    int reports = 0;
    {
        ExecutionWatchdog watchdog(50ms, [&](ExecutionWatchdog::Clock::duration ran) {
            ++reports;
            reported.set_value(ran);
        });
        const ExecutionWatchdog::Execution stuck(watchdog);
        auto report = reported.get_future();
        // A hang bound only: the report comes 50 ms after the start.
        ASSERT_EQ(report.wait_for(60s), std::future_status::ready);
        EXPECT_GE(report.get(), 50ms);
    }
    EXPECT_EQ(reports, 1);
}

// Each execution is timed from its own start: executions that end, together longer than the limit,
// with idle time between them, are never reported.
TEST(ExecutionWatchdog, ExecutionsThatEndAreNeverReported) {
    int reports = 0;
    {
        ExecutionWatchdog watchdog(2s, [&](ExecutionWatchdog::Clock::duration) { ++reports; });
        for (int i = 0; i < 5; ++i) {
            const ExecutionWatchdog::Execution quick(watchdog);
            std::this_thread::sleep_for(500ms);
        }
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(reports, 0);
}

}  // namespace
