// The cost of the driver core itself: queuing and clearing requests, the channel words, and one
// request's round trip through the communication thread (over a fake link that answers at once).
#include <benchmark/benchmark.h>

#include <vector>

#include "support/FakeLinkDriver.h"

namespace {

// A host that does nothing, so that only the driver's work is measured.
class QuietGateway : public GatewayInterface {
  public:
    void StartDebugOut() override {}
    void EndDebugOut() override {}
    void Reserved() override {}
    void DebugOut(const char*, va_list) override {}
    void DebugOutData(const void*, std::uint32_t) override {}
    void DataReceived(std::uint32_t, std::uint8_t* data, std::uint32_t, DrvInterface*) override {
        delete[] data;
        answered.fetch_add(1);
    }
    void NotifyError(std::uint32_t, std::uint32_t, std::int32_t) override {}
    void NotifyProgress(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void FreeSendData(std::uint8_t*) override {}
    std::atomic<long> answered{0};
};

DeviceDescription Description() {
    DeviceDescription desc;
    desc.SetName("bench");
    desc.SetNumOfDWords(4);
    return desc;
}

// 100 requests queued while the thread holds the first, then all cleared.
void BM_FillAndClearQueue(benchmark::State& state) {
    QuietGateway gw;
    DeviceDescription desc = Description();
    testsupport::FakeLinkDriver driver(&gw, nullptr, &desc);
    driver.Open();
    driver.HoldExchanges(true);
    std::uint8_t byte = 0;
    driver.Send(1, 0, &byte, 1);
    driver.WaitAtGate(1);
    for (auto _ : state) {
        for (int i = 1; i < SEND_QUEUE_SIZE; ++i) driver.Send(static_cast<std::uint32_t>(i % 8), 0, &byte, 1);
        driver.ClearAll();
    }
    state.SetItemsProcessed(state.iterations() * (SEND_QUEUE_SIZE - 1));
    driver.Close();
}
BENCHMARK(BM_FillAndClearQueue);

void BM_ChannelWords(benchmark::State& state) {
    QuietGateway gw;
    DeviceDescription desc = Description();
    testsupport::FakeLinkDriver driver(&gw, nullptr, &desc);
    for (std::uint32_t c = 0; c < 64; ++c) driver.AddChannel(c);
    std::uint32_t c = 0;
    for (auto _ : state) {
        driver.SetDWord(c, DW_TIMEOUT, c);
        benchmark::DoNotOptimize(driver.GetDWord(c, DW_TIMEOUT));
        driver.CountTransfer(c);
        c = (c + 1) & 63;
    }
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_ChannelWords);

// Send, the thread wakes, serves, answers: the latency the core adds to every request.
void BM_RoundTrip(benchmark::State& state) {
    QuietGateway gw;
    DeviceDescription desc = Description();
    testsupport::FakeLinkDriver driver(&gw, nullptr, &desc);
    driver.Open();
    driver.AddChannel(1);
    std::vector<std::uint8_t> request(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        const long before = gw.answered.load();
        driver.Send(1, 0, request.data(), static_cast<std::uint32_t>(request.size()));
        while (gw.answered.load() == before) {
        }
    }
    state.SetItemsProcessed(state.iterations());
    driver.Close();
}
BENCHMARK(BM_RoundTrip)->Arg(16)->Arg(4096)->UseRealTime();

}  // namespace
