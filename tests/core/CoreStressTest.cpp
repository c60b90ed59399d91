// Host threads hammer one driver (Send, ClearQueue, ClearAll, channels, DWords) while its thread
// serves requests and another host thread opens and closes it. Under ThreadSanitizer this finds
// races; everywhere it checks that no request buffer is lost or returned twice, no answer is
// corrupted or doubled, and nothing hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"

namespace {

using testsupport::FakeLinkDriver;
using testsupport::RecordingGateway;

constexpr auto kRunTime = std::chrono::milliseconds(1500);
constexpr int kHostThreads = 4;

std::vector<std::uint8_t> IdBytes(std::uint32_t id) {
    return {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)};
}

TEST(CoreStress, ConcurrentHostCallsWhileTheThreadServesAndTheDeviceCycles) {
    DeviceDescription desc = coretest::MakeDescription(false, 2);
    RecordingGateway gw;
    FakeLinkDriver driver(&gw, nullptr, &desc);
    driver.SetExchangeDelay(1);  // clearing often meets a request in service

    std::mutex answeredMutex;
    std::set<std::uint32_t> answered;
    std::atomic<int> badAnswers{0};
    gw.OnDataReceived([&](std::uint32_t, std::uint8_t* data, std::uint32_t size, DrvInterface*) {
        if (size == 4) {
            // The answer is the request reversed: its id read back to front.
            const std::uint32_t id = std::uint32_t{data[3]} | std::uint32_t{data[2]} << 8 |
                                     std::uint32_t{data[1]} << 16 | std::uint32_t{data[0]} << 24;
            std::lock_guard<std::mutex> lock(answeredMutex);
            if (!answered.insert(id).second) ++badAnswers;
        } else {
            ++badAnswers;
        }
        driver.Delete(data);
    });
    gw.OnFreeSendData([&](std::uint8_t*) { (void)driver.GetDWord(1, DW_TIMEOUT); });

    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> nextId{1};
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kHostThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(1000u + static_cast<unsigned>(t));
            auto next = [&rng] { return static_cast<std::uint32_t>(rng()); };
            while (!stop) {
                const std::uint32_t channel = next() % 8;
                const std::uint32_t op = next() % 64;
                if (op == 0) {
                    driver.ClearAll();
                } else if (op < 3) {
                    driver.ClearQueue(channel);
                } else if (op < 5) {
                    driver.AddChannel(channel + (next() % 2 == 0 ? 0u : 0x01000000u));
                } else if (op < 6) {
                    driver.RemoveChannel(channel);
                } else if (op < 10) {
                    driver.SetDWord(next() % 4 == 0 ? ALL_CHANNELS : channel, next() % 14, next());
                } else if (op < 12) {
                    driver.SetUserDWord(ALL_CHANNELS, next() % 3, next());
                    (void)driver.GetUserDWord(channel, 1);
                } else {
                    const std::uint32_t kind = next() % 10 == 0 ? 1u : 0u;
                    const int result = gw.Send(driver, channel, kind, IdBytes(nextId++));
                    accepted += result;
                    // Closed or full: give the thread and the cycling a moment.
                    if (result == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int cycle = 0; !stop; ++cycle) {
            driver.Open();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (cycle % 4 == 0) {
                // Two host threads close at once, while the thread runs its own Close.
                std::thread other([&] { driver.Close(); });
                driver.Close();
                other.join();
            } else {
                driver.Close();
            }
        }
    });

    std::this_thread::sleep_for(kRunTime);
    stop = true;
    for (auto& t : threads) t.join();
    driver.Close();

    EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_EQ(gw.ReturnedCount(), static_cast<std::size_t>(accepted.load()));
    EXPECT_EQ(badAnswers.load(), 0);
    EXPECT_GT(accepted.load(), 0);
    EXPECT_LE(gw.AnswerCount(), static_cast<std::size_t>(accepted.load()));
}

}  // namespace
