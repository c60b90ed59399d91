// Payload throughput of the serial device: DrvTemplateL2Rs232 against rm7000-sim pacing its
// pseudo-terminal like a 115200 baud 8E1 line, for 4 KiB requests and answers. Beside each figure
// stands the bound the frames allow at that line rate: the bytes of every request and reply frame
// the exchange puts on the line, at 11 bits per character, with no gap between them.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "frame/DeviceCatalogue.h"
#include "serial/SimProcess.h"
#include "transports/DrvTemplateL2Rs232.h"
#include "transports/ModbusFrames.h"

namespace {

constexpr double kBaud = 115200.0;
constexpr double kBitsPerChar = 11.0;  // start, 8 data, even parity, stop
constexpr std::size_t kBlock = 244;    // request and answer blocks once the block size has grown

// Characters on the line for one exchange of `request` bytes out and `answer` bytes back.
double LineChars(std::size_t request, std::size_t answer) {
    const std::size_t requestBlocks = (request + kBlock - 1) / kBlock;
    const std::size_t answerBlocks = answer == 0 ? 1 : (answer + kBlock - 1) / kBlock;
    double chars = 0;
    chars += static_cast<double>(request + requestBlocks * TUNNEL_REQUEST_OVERHEAD);   // request blocks
    chars += static_cast<double>((requestBlocks - 1) * (1 + TUNNEL_REPLY_OVERHEAD));   // their replies
    chars += static_cast<double>(answer + answerBlocks * TUNNEL_REPLY_OVERHEAD);       // answer blocks
    chars += static_cast<double>((answerBlocks - 1) * (1 + TUNNEL_REQUEST_OVERHEAD));  // next-block requests
    return chars;
}

class BenchGateway : public GatewayInterface {
  public:
    void StartDebugOut() override {}
    void EndDebugOut() override {}
    void Reserved() override {}
    void DebugOut(const char*, va_list) override {}
    void DebugOutData(const void*, std::uint32_t) override {}
    void DataReceived(std::uint32_t, std::uint8_t* data, std::uint32_t size, DrvInterface*) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = data;
        m_size = size;
        m_done = true;
        m_changed.notify_all();
    }
    void NotifyError(std::uint32_t, std::uint32_t, std::int32_t) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failed = m_done = true;
        m_changed.notify_all();
    }
    void NotifyProgress(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void FreeSendData(std::uint8_t*) override {}

    // Carries one request; the answer's size, or -1 when it failed.
    long Exchange(DrvTemplateL2Rs232& drv, std::vector<std::uint8_t>& request) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = m_failed = false;
        }
        if (drv.Send(1, 0, request.data(), static_cast<std::uint32_t>(request.size())) == 0) return -1;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done; });
        if (m_failed) return -1;
        drv.Delete(m_answer);
        return m_size;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_failed = false;
    std::uint8_t* m_answer = nullptr;
    std::uint32_t m_size = 0;
};

// The "RM7000 serial" description with COM1 mapped to the simulator's pseudo-terminal.
DeviceDescription* SerialDescription(DeviceCatalogue& catalogue, ScratchDir& dir, const std::string& port) {
    WriteSerialRegistry(dir.File("registry.reg"), {}, {{"COM1", port}});
    catalogue.Build();
    GUID guid{};
    GuidFromString("{E99546A0-C30E-4398-9C4B-C3A6A2A937E6}", guid);
    return catalogue.EnabledDescription(guid);
}

void SerialExchange(benchmark::State& state, const char* handler, std::size_t request, std::size_t answer) {
    ScratchDir dir;
    SimProcess sim({"--pace", "--baud", "115200", "--format", "8E1", "--handler", handler},
                   dir.File("frames.log"));
    if (sim.Path().empty()) {
        state.SkipWithError("rm7000-sim did not start");
        return;
    }
    DeviceCatalogue catalogue;
    BenchGateway gateway;
    DrvTemplateL2Rs232 drv(&gateway, nullptr, SerialDescription(catalogue, dir, sim.Path()));
    if (drv.Open() == 0) {
        state.SkipWithError("cannot open the simulator's pseudo-terminal");
        return;
    }
    drv.AddChannel(1);
    drv.SetDWord(1, DW_NO_PROGRESS, 1);
    std::vector<std::uint8_t> data(request);
    if (request >= 2 && answer > 0 && std::string(handler) == "sized") {
        data[0] = static_cast<std::uint8_t>(answer & 0xFF);
        data[1] = static_cast<std::uint8_t>(answer >> 8);
    }
    // One untimed exchange lets the block size grow to its largest, as on a line in service.
    if (gateway.Exchange(drv, data) != static_cast<long>(answer)) {
        state.SkipWithError("the warm-up exchange failed");
        drv.Close();
        return;
    }
    for (auto _ : state) {
        if (gateway.Exchange(drv, data) != static_cast<long>(answer)) {
            state.SkipWithError("an exchange failed");
            break;
        }
    }
    drv.Close();
    const double payload = static_cast<double>(request + answer);
    const double boundSeconds = LineChars(request, answer) * kBitsPerChar / kBaud;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (request + answer)));
    state.counters["payload_Bps"] =
        benchmark::Counter(payload * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bound_Bps"] = payload / boundSeconds;
    state.counters["bound_ms"] = boundSeconds * 1000.0;
}

BENCHMARK_CAPTURE(SerialExchange, request_and_answer_4KiB, "echo", 4096, 4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(SerialExchange, request_4KiB_answer_1B, "pattern:1", 4096, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(SerialExchange, request_2B_answer_4KiB, "sized", 2, 4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// What keeping the line in step costs: 100-byte requests, echoed at once by an unpaced simulator,
// channel time-out 100 ms. On the happy path no frame waits for a quiet line. With the controller
// answering the first copy of every request's frame 300 ms late (after the time-out), the frame goes
// out again only once the line has been quiet for a second after that late reply: the time per
// request is the cost of one late reply.
void QuietLine(benchmark::State& state, bool lateFirstReply) {
    ScratchDir dir;
    std::vector<std::string> args;
    if (lateFirstReply) {
        // Each request takes two replies: the late one to its first copy, then the one to its repeat.
        std::string odd = "1";
        for (int reply = 3; reply < 400; reply += 2) odd += "," + std::to_string(reply);
        args = {"--late", odd, "--late-ms", "300"};
    }
    SimProcess sim(args, dir.File("frames.log"));
    if (sim.Path().empty()) {
        state.SkipWithError("rm7000-sim did not start");
        return;
    }
    DeviceCatalogue catalogue;
    BenchGateway gateway;
    DrvTemplateL2Rs232 drv(&gateway, nullptr, SerialDescription(catalogue, dir, sim.Path()));
    if (drv.Open() == 0) {
        state.SkipWithError("cannot open the simulator's pseudo-terminal");
        return;
    }
    drv.AddChannel(1);
    drv.SetDWord(1, DW_NO_PROGRESS, 1);
    drv.SetDWord(1, DW_TIMEOUT, 100);
    drv.SetDWord(1, DW_TRIES, 3);
    std::vector<std::uint8_t> data(100, 0x5A);
    for (auto _ : state) {
        if (gateway.Exchange(drv, data) != static_cast<long>(data.size())) {
            state.SkipWithError("an exchange failed");
            break;
        }
    }
    drv.Close();
}

BENCHMARK_CAPTURE(QuietLine, happy_path, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK_CAPTURE(QuietLine, first_reply_300ms_late, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The frame work itself, without a line: a full request block built (checksum appended) and
// checked as the controller checks it. Every block costs this on each side.
void TunnelFrame(benchmark::State& state) {
    std::vector<std::uint8_t> data(TUNNEL_MAX_REQUEST_DATA);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    std::uint8_t frame[TUNNEL_FRAME_BUFFER];
    for (auto _ : state) {
        const std::size_t size = BuildTunnelRequest(1, 0, 7, data.data(), data.size(), frame);
        benchmark::DoNotOptimize(TunnelCrcMatches(frame, size));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK(TunnelFrame);

}  // namespace

BENCHMARK_MAIN();
