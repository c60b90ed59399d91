// Round trip (64 bytes) and throughput (4 MiB answers) of the two TCP/IP devices on loopback,
// next to a plain TCP ping-pong of the same sizes with a 4-byte length prefix: the protocols'
// and the driver's own cost is the difference.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "PeerConfig.h"
#include "PeerIo.h"
#include "Sessions.h"
#include "frame/DeviceCatalogue.h"
#include "frame/DrvTemplateL2RouteTcpIpInterface.h"
#include "frame/DrvTemplateL4TcpIpInterface.h"
#include "host/GatewayInterface.h"

namespace {

// Each benchmark starts a PeerServer inside the process on a loopback port and sends it 64-byte
// requests, one at a time, so the time per iteration is that of a whole exchange. RunDevice drives
// a device interface against a peer speaking its protocol; the answer comes back through
// BenchGateway's callbacks, and the loop sleeps until the gateway has counted it. RunPlain makes
// the same exchange over a bare socket and gives the baseline. Both count payload bytes alike, so
// their rates can be compared directly.
constexpr std::size_t kSmall = 64;
constexpr std::size_t kLarge = 4u << 20;

// Counts answers and hands them straight back; traces go nowhere, as with a host that writes none.
class BenchGateway : public GatewayInterface {
  public:
    virtual ~BenchGateway() = default;
    void StartDebugOut() override {}
    void EndDebugOut() override {}
    void Reserved() override {}
    void DebugOut(const char*, va_list) override {}
    void DebugOutData(const void*, std::uint32_t) override {}
    void DataReceived(std::uint32_t, std::uint8_t* data, std::uint32_t, DrvInterface* source) override {
        // The buffer is released before the count goes up, so its release falls inside the
        // measured exchange and is over before the benchmark thread can move on to Close.
        source->Delete(data);
        Bump();
    }
    void NotifyError(std::uint32_t, std::uint32_t, std::int32_t) override {
        // Set before Bump, whose mutex makes this plain bool visible to the thread that wakes in
        // WaitForDone. An error counts as an outcome too, so the waiting loop is released.
        failed = true;
        Bump();
    }
    void NotifyProgress(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    // Nothing to free: the request bytes belong to RunDevice's vector, which is sent again in each
    // iteration.
    void FreeSendData(std::uint8_t*) override {}

    // Waits on a running total that is never reset, so an outcome that arrives before the wait
    // begins is not lost: for the third request n is 3, and the call returns at once if m_done is
    // already 3.
    void WaitForDone(std::uint64_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_done >= n; });
    }
    bool failed = false;

  private:
    void Bump() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_done;
        m_cv.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::uint64_t m_done = 0;
};

DeviceDescription Describe(std::size_t type, std::uint16_t port) {
    DeviceCatalogue catalogue;
    catalogue.Build();
    // The description is copied out because the catalogue is destroyed when this function returns.
    DeviceDescription desc = *catalogue.EnabledDescription(DEVICE_TYPES[type]->guid);
    desc.GetParameterById(tcp_param::ADDRESS, PARAM_TYPE_TEXT)->GetParameter()->SetStringValue("127.0.0.1");
    desc.GetParameterById(tcp_param::PORT, PARAM_TYPE_ANY)->GetParameter()->SetNumber(port);
    return desc;
}

// Interface and protocol must name the same device: protocol selects both the peer's session and
// the entry of DEVICE_TYPES, 1 for Level4 and 2 for the routed Level 2.
template <class Interface>
void RunDevice(benchmark::State& state, tcppeer::Protocol protocol, std::size_t answerSize) {
    // Has to precede Describe, which builds the catalogue; the final 1 replaces a value already in
    // the environment.
    setenv("GWLINK_REGISTRY", "/nonexistent/gwlink-bench.reg", 1);  // every setting at its default
    tcppeer::PeerConfig config;
    config.blockSize = 131072;
    // A 64-byte answer leaves the peer's default answer in place; the large run has the peer
    // generate 4 MiB from the same small request.
    if (answerSize != kSmall) {
        config.answer.kind = tcppeer::AnswerKind::Pattern;
        config.answer.size = answerSize;
    }
    tcppeer::FaultPlan plan;
    tcppeer::PeerServer server;
    std::string error;
    // Port 0 lets the system pick a free port, read back through server.Port(). The session lambda
    // holds config and plan by reference, so both are declared before the server and outlive it.
    const bool started = server.Start(
        "127.0.0.1", 0,
        [&](int fd) {
            if (protocol == tcppeer::Protocol::Level4) {
                tcppeer::RunLevel4Session(fd, config, plan);
            } else {
                tcppeer::RunLevel2RouteSession(fd, config, plan);
            }
        },
        error);
    if (!started) {
        state.SkipWithError(error.c_str());
        return;
    }
    BenchGateway gw;
    DeviceDescription desc = Describe(protocol == tcppeer::Protocol::Level4 ? 1 : 2, server.Port());
    Interface iface(&gw, &desc);
    if (iface.Open() == 0) {
        state.SkipWithError("the device did not open");
        return;
    }
    iface.AddChannel(1);
    iface.SetDWord(1, 2, 10000);
    std::vector<std::uint8_t> request(kSmall, 0x5A);
    std::uint64_t sent = 0;
    for (auto _ : state) {
        iface.Send(1, 0, request.data(), static_cast<std::uint32_t>(request.size()));
        gw.WaitForDone(++sent);
    }
    if (gw.failed) state.SkipWithError("an exchange failed");
    iface.Close();
    server.Stop();
    // Payload only, without protocol overhead: 64 + 4194304 = 4194368 bytes per iteration in the 4
    // MiB run.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kSmall + answerSize)));
}

// The plain reference: 4-byte length, then the bytes, each way.
void RunPlain(benchmark::State& state, std::size_t answerSize) {
    tcppeer::PeerServer server;
    std::string error;
    const bool started = server.Start(
        "127.0.0.1", 0,
        [answerSize](int fd) {
            std::vector<std::uint8_t> in;
            std::vector<std::uint8_t> out(4 + answerSize, 0xA5);
            const auto n = static_cast<std::uint32_t>(answerSize);
            // The prefix is copied in host byte order, which works because both ends run in this
            // process.
            std::memcpy(out.data(), &n, 4);
            for (;;) {
                std::uint32_t len = 0;
                // The length is checked before the buffer is resized to it; anything above 16 MiB
                // ends the session.
                if (!tcppeer::ReadExact(fd, &len, 4) || len > (1u << 24)) return;
                in.resize(len);
                if (len != 0 && !tcppeer::ReadExact(fd, in.data(), len)) return;
                if (!tcppeer::WriteAll(fd, out.data(), out.size())) return;
            }
        },
        error);
    if (!started) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(server.Port());
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    // Without this, Nagle's algorithm could hold back small writes and add delay to the baseline.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        state.SkipWithError("connect failed");
        close(fd);
        return;
    }
    std::vector<std::uint8_t> request(4 + kSmall, 0x5A);
    const auto n = static_cast<std::uint32_t>(kSmall);
    std::memcpy(request.data(), &n, 4);
    std::vector<std::uint8_t> answer(answerSize);
    for (auto _ : state) {
        std::uint32_t len = 0;
        if (!tcppeer::WriteAll(fd, request.data(), request.size()) || !tcppeer::ReadExact(fd, &len, 4) ||
            !tcppeer::ReadExact(fd, answer.data(), len)) {
            state.SkipWithError("plain exchange failed");
            break;
        }
    }
    // Closing the client's end first makes the session's next ReadExact fail, which ends its loop.
    close(fd);
    server.Stop();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kSmall + answerSize)));
}

void BM_PlainTcp_RoundTrip64(benchmark::State& s) {
    RunPlain(s, kSmall);
}
void BM_PlainTcp_Answer4MiB(benchmark::State& s) {
    RunPlain(s, kLarge);
}
void BM_Level4_RoundTrip64(benchmark::State& s) {
    RunDevice<DrvTemplateL4TcpIpInterface>(s, tcppeer::Protocol::Level4, kSmall);
}
void BM_Level4_Answer4MiB(benchmark::State& s) {
    RunDevice<DrvTemplateL4TcpIpInterface>(s, tcppeer::Protocol::Level4, kLarge);
}
void BM_Level2Route_RoundTrip64(benchmark::State& s) {
    RunDevice<DrvTemplateL2RouteTcpIpInterface>(s, tcppeer::Protocol::Level2Route, kSmall);
}
void BM_Level2Route_Answer4MiB(benchmark::State& s) {
    RunDevice<DrvTemplateL2RouteTcpIpInterface>(s, tcppeer::Protocol::Level2Route, kLarge);
}

// Wall-clock time is used because the benchmark thread mostly sleeps while other threads work,
// which its own CPU time would not show.
BENCHMARK(BM_PlainTcp_RoundTrip64)->UseRealTime();
BENCHMARK(BM_Level4_RoundTrip64)->UseRealTime();
BENCHMARK(BM_Level2Route_RoundTrip64)->UseRealTime();
BENCHMARK(BM_PlainTcp_Answer4MiB)->UseRealTime();
BENCHMARK(BM_Level4_Answer4MiB)->UseRealTime();
BENCHMARK(BM_Level2Route_Answer4MiB)->UseRealTime();

}  // namespace

// Defines main, so it must stand outside the unnamed namespace.
BENCHMARK_MAIN();
