// One execution of a TCP/IP device against the scripted echo peer, judged by the answer oracle.
//
// The device is the real transport (TcpTransport over the scripted line instead of a socket) on the
// real protocol, with its real communication thread. The host's side plays from the same script:
//   byte 0   bits 0-1 tries - 1; bits 2-3 the time-out (100, 250, 1000, 40 ms); bit 4 Motorola
//            byte order; bit 5 the driver sends checksums; bit 6 the peer sends checksums
//   byte 1   bits 0-1 channels in use (1 to 3); routing only: bits 2-3 the driver's block size, bits
//            4-5 the peer's (16, 64, 256, 1024 bytes); bit 6 the peer sends the closing
//            acknowledgement with the last block; bit 7 it refuses each request's last block once
//   byte 2   requests queued at the start (1 to 6)
// and then, as things happen, the peer's choices (ScriptedLine.h), one byte for each connection
// (0xFF refuses it), and three bytes for each new request:
//   size     below 192: that many bytes modulo 64; else (size - 192) * 37 bytes
//   call     bits 5-7 pick the channel; bits 0-2 the host call this request brings: 0-3 none,
//            4 queue one more request, 5 ClearQueue of its channel, 6 ClearAll, 7 Close; bits 3-4
//            where: 0 from the host's thread while the device's thread waits in a read, 1 inside a
//            trace line, 2 inside an answer or error, 3 inside FreeSendData
//   when     bits 0-3: how many such moments pass first
// Once nothing is left to do, one byte: 0 ends the execution; otherwise the host opens the device
// again when it is closed (or, with bit 2, closes and opens it anyway) and queues 1 + (bits 0-1)
// more requests. At the end the host closes the device and the oracle judges.
//
// Only one thread runs at a time, so that an execution nearly always plays the same way: the host
// acts while the device's thread is parked in a read, or waits for work, or has ended; the device's
// thread acts in its callbacks; and while the host queues requests, the device's thread waits at
// its first call of the line or the host. FreeSendData is the exception: the device makes it with
// its lock held, so it is never held at the gate (the host's Send would wait for that lock), and
// a thread winding down after a Close made inside a callback may hand back buffers, and make the
// host's calls armed there, beside the host's next Send. The oracle accepts either order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "AnswerOracle.h"
#include "ScriptedLine.h"
#include "core/DrvBase.h"
#include "transports/TcpTransport.h"

namespace tcpfuzz {

struct Setup {
    std::uint32_t tries = 1;
    std::uint32_t timeoutMs = 100;
    bool motorola = false;
    bool driverChecksum = false;
    bool peerChecksum = false;
    std::uint32_t channels = 1;
    std::uint32_t driverBlock = 16;
    std::uint32_t peerBlock = 16;
    std::uint32_t initial = 1;
    bool pipelined = false;
    bool refuseLast = false;

    static Setup Read(Script& script) {
        static const std::uint32_t kTimeouts[] = {100, 250, 1000, 40};
        static const std::uint32_t kBlocks[] = {16, 64, 256, 1024};
        Setup s;
        const std::uint8_t b0 = script.Next();
        const std::uint8_t b1 = script.Next();
        const std::uint8_t b2 = script.Next();
        s.tries = 1 + (b0 & 3u);
        s.timeoutMs = kTimeouts[(b0 >> 2) & 3u];
        s.motorola = (b0 & 0x10u) != 0;
        s.driverChecksum = (b0 & 0x20u) != 0;
        s.peerChecksum = (b0 & 0x40u) != 0;
        s.channels = 1 + (b1 & 3u) % 3;
        s.driverBlock = kBlocks[(b1 >> 2) & 3u];
        s.peerBlock = kBlocks[(b1 >> 4) & 3u];
        s.initial = 1 + b2 % 6;
        s.pipelined = (b1 & 0x40u) != 0;
        s.refuseLast = (b1 & 0x80u) != 0;
        return s;
    }
};

// What the device tells the host side about its thread.
class DeviceWatch {
  public:
    virtual ~DeviceWatch() = default;
    virtual void ThreadStarted() = 0;
    virtual void ThreadEnded() = 0;
    // The thread closes the device after a failure, handing back what it held unanswered.
    virtual void ClosingItself() = 0;
    // The thread waits for the next request (true) or has been woken (false).
    virtual void WaitsForWork(bool waits) = 0;
    virtual std::thread::id HostThread() const = 0;
};

// The transport of the real drivers over the scripted line, in the line's time.
template <class Protocol>
class ScriptedDevice : public TcpTransport<Protocol, ScriptedLink> {
    using Base = TcpTransport<Protocol, ScriptedLink>;

  public:
    ScriptedDevice(GatewayInterface* gateway, DeviceDescription* desc, ScriptedLine& line, DeviceWatch& watch)
        : Base(gateway, nullptr, desc), m_line(line), m_watch(watch) {
        this->m_Link.Attach(&line);
        line.clock.Attach(this->OwnClock(), [this] { return this->StopRequested(); });
        line.clock.pausesOnLine = true;
        line.clock.waitWatch = [&watch](bool waits) { watch.WaitsForWork(waits); };
        this->UseClock(line.clock);
    }
    ~ScriptedDevice() override { Base::Close(); }

    void SendMessageA() override {
        m_watch.ThreadStarted();
        Protocol::SendMessageA();
        // However Close was reached, the thread took no more line time after it than Close allows.
        if (m_line.SinceWake() > kCloseBoundMs) {
            HarnessFault("the device's thread went on for " + std::to_string(m_line.SinceWake()) +
                         " ms of line time after Close");
        }
        m_watch.ThreadEnded();
    }
    void Close() override {
        if (std::this_thread::get_id() != m_watch.HostThread() && this->m_bThreadRunning == 0 &&
            this->m_bTerminate == 0) {
            m_watch.ClosingItself();
        }
        Base::Close();
    }

    static constexpr std::uint64_t kCloseBoundMs = 100;

  private:
    ScriptedLine& m_line;
    DeviceWatch& m_watch;
};

enum class Act { None, QueueMore, ClearQueue, ClearAll, Close };
enum class Place { HostAtRead, InTrace, InOutcome, InReturn };

struct Action {
    Act act = Act::None;
    Place place = Place::HostAtRead;
    unsigned countdown = 0;
    std::uint32_t channel = 0;
};

template <class Device>
class HostRun;

// The oracle, with the bookkeeping of whose turn it is: every callback is a moment that may bring a
// host call, and the host waits until none is under way.
template <class Device>
class TurnOracle final : public answers::AnswerOracle {
  public:
    explicit TurnOracle(HostRun<Device>& run) : m_run(run) {}

    void StartDebugOut() override {
        const Turn turn(m_run);
        AnswerOracle::StartDebugOut();
    }
    void EndDebugOut() override {
        const Turn turn(m_run);
        AnswerOracle::EndDebugOut();
    }
    void DebugOut(const char* format, va_list args) override {
        const Turn turn(m_run);
        if (Tracing()) {
            va_list copy;
            va_copy(copy, args);
            std::fputs("tcpfuzz: trace: ", stderr);
            std::vfprintf(stderr, format, copy);
            std::fputc('\n', stderr);
            va_end(copy);
        }
        AnswerOracle::DebugOut(format, args);
        m_run.Moment(Place::InTrace);
    }
    void DebugOutData(const void* data, std::uint32_t size) override {
        const Turn turn(m_run);
        AnswerOracle::DebugOutData(data, size);
    }
    void DataReceived(std::uint32_t channel, std::uint8_t* data, std::uint32_t size,
                      DrvInterface* source) override {
        const Turn turn(m_run);
        TCPFUZZ_TRACE("host: answer of %u bytes on channel %u", size, channel);
        AnswerOracle::DataReceived(channel, data, size, source);
        m_run.Moment(Place::InOutcome);
    }
    void NotifyError(std::uint32_t channel, std::uint32_t errorClass, std::int32_t code) override {
        const Turn turn(m_run);
        TCPFUZZ_TRACE("host: error code %d on channel %u", code, channel);
        if (code == GW_ERR_TRANSFER) m_run.TransferFailed();
        AnswerOracle::NotifyError(channel, errorClass, code);
        m_run.Moment(Place::InOutcome);
    }
    void NotifyProgress(std::uint32_t channel, std::uint32_t kind, std::uint32_t offset) override {
        const Turn turn(m_run);
        AnswerOracle::NotifyProgress(channel, kind, offset);
    }
    // Made with the driver's lock held: never held at the gate.
    void FreeSendData(std::uint8_t* data) override {
        const Turn turn(m_run, false);
        TCPFUZZ_TRACE("host: a request buffer came back");
        AnswerOracle::FreeSendData(data);
        m_run.Moment(Place::InReturn);
    }

  private:
    class Turn {
      public:
        explicit Turn(HostRun<Device>& run, bool gate = true) : m_run(run) { m_run.EnterCallback(gate); }
        ~Turn() { m_run.LeaveCallback(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

      private:
        HostRun<Device>& m_run;
    };

    HostRun<Device>& m_run;
};

template <class Device>
class HostRun final : public Turns, public DeviceWatch {
  public:
    static constexpr std::size_t kMaxRequests = 32;
    static constexpr int kMaxPhases = 4;
    // A hang bound, not a measure: a device that neither settles nor waits in a read by then is stuck.
    static constexpr std::chrono::seconds kStuckBound{30};

    HostRun(Script& script, const Setup& setup, bool excuseOnFailure)
        : m_script(script), m_setup(setup), m_excuse(excuseOnFailure), m_host(std::this_thread::get_id()) {}

    void Attach(Device& device, TurnOracle<Device>& oracle) {
        m_device = &device;
        m_oracle = &oracle;
        // A device that reports a failure to every channel in use, rather than to its request.
        oracle.looseErrors = m_excuse;
        oracle.OnDataReceived(
            [](std::uint32_t, std::uint8_t* data, std::uint32_t, DrvInterface*) { std::free(data); });
    }

    void Execute() {
        Device& device = *m_device;
        for (std::uint32_t ch = 1; ch <= m_setup.channels; ++ch) {
            device.AddChannel(ch);
            device.SetDWord(ch, DW_TRIES, m_setup.tries);
            device.SetDWord(ch, DW_TIMEOUT, m_setup.timeoutMs);
        }
        SetBusy(true);
        Open();
        for (std::uint32_t i = 0; i < m_setup.initial; ++i) NewRequest();
        SetBusy(false);
        for (int phase = 0;;) {
            Action parked;
            if (WaitForTurn(parked)) {
                RunAction(parked);
                Unpark();
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_actions.clear();
            }
            // Nothing more will come of what happened so far: a request handed back while a clear
            // was under way and left without an outcome was cleared, and no later outcome is its.
            m_oracle->Check("settled");
            const std::uint8_t next = m_script.Next();
            TCPFUZZ_TRACE("host: settled; next step 0x%02x", next);
            if (next == 0 || ++phase > kMaxPhases || m_requests >= kMaxRequests) break;
            if (device.Connection() == 0 || (next & 4u) != 0) m_oracle->Close(device);
            SetBusy(true);
            if (device.Connection() == 0) Open();
            for (unsigned i = 0; i <= (next & 3u); ++i) NewRequest();
            SetBusy(false);
        }
        m_oracle->Close(device);
        m_oracle->Check("end of the script");
    }

    // ---- Callbacks (TurnOracle) ----

    // Counted before anything that may block, so that the host never takes a thread that is
    // entering a callback for one that waits for work. Only the outermost callback of a thread waits
    // at the gate: one nested in another (the error or a trace line of a Send the host makes from
    // inside FreeSendData) may run with the device's lock held by the outer one, and the host, in
    // its turn, may be waiting for that lock.
    void EnterCallback(bool gate) {
        ++m_inCallbacks;
        if (gate && s_depth == 0) Gate();
        ++s_depth;
        if (std::this_thread::get_id() == m_host) ++m_hostDepth;
    }
    // No wake-up for the host here: a callback on the device's thread is followed by that thread's
    // wait for work or its end, which wake the host; one on the host's thread has no one waiting.
    void LeaveCallback() {
        if (std::this_thread::get_id() == m_host) --m_hostDepth;
        --s_depth;
        --m_inCallbacks;
    }
    // A callback is a moment of its place: the next scripted call there may be due.
    void Moment(Place place) {
        Action action;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!TakeDue(place, action)) return;
        }
        RunAction(action);
    }

    // ---- Turns (the line) ----

    void Gate() override {
        if (std::this_thread::get_id() == m_host) return;
        if (!m_bBusy || m_bHostJoins) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_bBusy || m_bHostJoins; });
    }
    void ReadWaits() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        Action action;
        if (!TakeDue(Place::HostAtRead, action)) return;
        m_parkedAction = action;
        m_bParked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_bParked; });
    }
    // Only the host thread reads its own depth.
    bool WakeFromHost() override { return std::this_thread::get_id() == m_host && m_hostDepth == 0; }
    void Unpark() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bParked = false;
        }
        m_changed.notify_all();
    }

    // ---- DeviceWatch ----

    // A new thread starts inside the host's Open: it waits until the host has queued what goes
    // with the Open, as it would, had it been slower to start.
    void ThreadStarted() override {
        ++m_started;
        Gate();
    }
    void ThreadEnded() override {
        m_bFailurePending = false;  // however it came to close, it did
        Wake([this] { ++m_ended; });
    }
    void WaitsForWork(bool waits) override {
        Wake([this, waits] { m_bWaitsForWork = waits; });
    }
    void ClosingItself() override {
        m_bFailurePending = false;
        if (m_excuse) m_oracle->ExcuseUnanswered();
    }
    // A device that reports failures to every channel closes itself after each: one that went on
    // would leave the requests queued behind the failure to a stream it no longer trusts.
    void TransferFailed() {
        if (m_excuse) m_bFailurePending = true;
    }
    std::thread::id HostThread() const override { return m_host; }

  private:
    // Makes a change the host may be waiting for under the lock it waits with, so that the wake-up
    // cannot fall between its look and its wait.
    template <class Change>
    void Wake(Change change) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            change();
        }
        m_changed.notify_all();
    }

    void SetBusy(bool busy) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bBusy = busy;
        }
        m_changed.notify_all();
    }

    void Open() {
        if (m_oracle->Open(*m_device) != 0) ++m_opened;
    }

    // Caller holds m_mutex.
    bool TakeDue(Place place, Action& action) {
        if (m_actions.empty() || m_actions.front().place != place) return false;
        if (m_actions.front().countdown != 0) {
            --m_actions.front().countdown;
            return false;
        }
        action = m_actions.front();
        m_actions.pop_front();
        return true;
    }

    // Waits until the device's thread is parked in a read with a host call due (true, the call in
    // `parked`), or has nothing left to do (false).
    bool WaitForTurn(Action& parked) {
        const auto until = std::chrono::steady_clock::now() + kStuckBound;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_bParked) {
                parked = m_parkedAction;
                return true;
            }
            if (Settled()) return false;
            if (m_changed.wait_until(lock, until) == std::cv_status::timeout && !m_bParked && !Settled()) {
                HarnessFault("the device neither settled nor waited in a read");
            }
        }
    }

    // No request is left, and the thread has ended or waits for the next request: it blocks nowhere
    // else while the host waits (the line lets it pass, and the host holds no lock it needs).
    // Caller holds m_mutex.
    bool Settled() {
        if (m_inCallbacks != 0 || m_started != m_opened || !m_oracle->Idle()) return false;
        if (m_ended == m_started) return true;
        if (!m_bWaitsForWork) return false;
        if (m_bFailurePending) HarnessFault("the device reported a transfer failure and went on");
        return true;
    }

    void NewRequest() {
        if (m_requests >= kMaxRequests) return;
        const std::uint8_t sizeByte = m_script.Next();
        const std::uint8_t call = m_script.Next();
        const std::uint8_t when = m_script.Next();
        const int id = static_cast<int>(++m_requests);
        const std::size_t size =
            sizeByte < 192 ? sizeByte % 64u : static_cast<std::size_t>(sizeByte - 192) * 37u;
        const std::uint32_t channel = 1 + ((call >> 5) % m_setup.channels);
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(id * 37 + i * 11 + (i >> 8));
        if (size != 0) bytes[0] = static_cast<std::uint8_t>(id);
        static const Act kActs[] = {Act::None,      Act::None,       Act::None,     Act::None,
                                    Act::QueueMore, Act::ClearQueue, Act::ClearAll, Act::Close};
        const Act act = kActs[call & 7u];
        if (act != Act::None) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_actions.push_back(Action{act, static_cast<Place>((call >> 3) & 3u), when & 15u, channel});
        }
        TCPFUZZ_TRACE("host: request #%d, %zu bytes on channel %u", id, size, channel);
        m_oracle->Send(*m_device, channel, bytes);
    }

    void RunAction(const Action& action) {
        static const char* const kActs[] = {"nothing", "queue one more", "ClearQueue", "ClearAll", "Close"};
        static const char* const kPlaces[] = {"from the host while the device reads", "inside a trace line",
                                              "inside an outcome", "inside FreeSendData"};
        TCPFUZZ_TRACE("host: %s (channel %u) %s", kActs[static_cast<int>(action.act)], action.channel,
                      kPlaces[static_cast<int>(action.place)]);
        switch (action.act) {
            case Act::QueueMore:
                NewRequest();
                break;
            case Act::ClearQueue:
                m_oracle->ClearQueue(*m_device, action.channel);
                break;
            case Act::ClearAll:
                m_oracle->ClearAll(*m_device);
                break;
            case Act::Close:
                CloseFromCall();
                break;
            case Act::None:
                break;
        }
    }

    // A Close on the host thread waits for the device's thread: while it does, the gate lets that
    // thread through, or neither could go on. The host does nothing else meanwhile.
    void CloseFromCall() {
        const bool host = std::this_thread::get_id() == m_host;
        if (host) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_bHostJoins = true;
            }
            m_changed.notify_all();
        }
        m_oracle->Close(*m_device);
        if (host) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bHostJoins = false;
        }
    }

    Script& m_script;
    Setup m_setup;
    bool m_excuse;
    std::thread::id m_host;
    Device* m_device = nullptr;
    TurnOracle<Device>* m_oracle = nullptr;
    std::atomic<std::size_t> m_requests{0};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Action> m_actions;  // under m_mutex
    Action m_parkedAction;         // under m_mutex
    bool m_bParked = false;        // under m_mutex
    std::atomic<bool> m_bBusy{false};
    std::atomic<bool> m_bHostJoins{false};
    std::atomic<int> m_inCallbacks{0};
    inline static thread_local int s_depth = 0;  // callbacks under way on this thread
    int m_hostDepth = 0;                         // the host thread's own
    std::atomic<bool> m_bFailurePending{false};
    std::atomic<bool> m_bWaitsForWork{false};  // changed under m_mutex
    std::atomic<int> m_started{0};
    std::atomic<int> m_ended{0};
    std::atomic<int> m_opened{0};
};

}  // namespace tcpfuzz
