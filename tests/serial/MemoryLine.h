// A whole serial device without a serial port: the serial transport on a link whose line leads
// straight into the simulated controller (with its reply faults). Runs the real thread frame, Open
// and Close, so the exchange, the tunnel and the controller meet exactly as on a line, only faster.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Controller.h"
#include "Faults.h"
#include "support/LineClock.h"
#include "transports/SerialTransport.h"

// The line keeps its own clock, in milliseconds, which moves only when a read waits (and, with
// clock.pausesOnLine, when the device pauses): a reply late by seconds costs the test nothing, and
// what arrives when is exactly as scripted. The device runs on that clock. The controller
// serves one frame at a time, like the real one and rm7000-sim: it turns to a frame once it has
// sent what it owes, and answers replyDelayMs after that (plus the faults' lateness).
class ControllerLine final : public TunnelPort {
  public:
    ControllerLine(std::unique_ptr<AnswerHandler> handler, std::size_t answerBlock = 244)
        : controller(1, std::move(handler), answerBlock) {}

    int PortWrite(const std::uint8_t* bytes, int count) override {
        if (beforeWrite) beforeWrite();
        if (pulled) return -1;
        const Rm7000Controller::Outcome out = controller.OnFrame(Bytes(bytes, bytes + count));
        frames.push_back(out);
        if (onOutcome) onOutcome(out);
        if (out.kind == Rm7000Controller::Kind::Data || out.kind == Rm7000Controller::Kind::Repeat) {
            // The data part of the request frame: after address, function, mark, count, number, flag.
            requestData.emplace_back(bytes + 7, bytes + 7 + out.length);
        }
        if (!out.reply.empty()) {
            Bytes reply = out.reply;
            std::string what;
            ReplyFaults::Timing timing;
            if (faults.Apply(reply, what, timing) == ReplyFaults::Action::Send) {
                std::uint64_t at = std::max(m_now, m_busyUntil) + replyDelayMs + timing.lateMs;
                at = Schedule(reply, at, timing);
                if (timing.twice) at = Schedule(reply, at + faults.twiceGapMs, ReplyFaults::Timing{});
                m_busyUntil = at;
            }
        }
        return count;
    }
    int PortRead(std::uint8_t* buffer, int count) override { return PortReadFor(buffer, count, timeoutMs); }
    int PortReadFor(std::uint8_t* buffer, int count, std::uint32_t waitMs) override {
        if (beforeRead) beforeRead();
        ++reads;
        if (pulled) return -1;
        if (!Due()) {
            if (m_arrivals.empty() || m_arrivals.front().at > m_now + waitMs) {
                m_now += waitMs;
                return 0;
            }
            m_now = m_arrivals.front().at;
        }
        int n = 0;
        while (n < count && Due()) {
            Arrival& a = m_arrivals.front();
            const int take = std::min(count - n, static_cast<int>(a.bytes.size()));
            std::copy(a.bytes.begin(), a.bytes.begin() + take, buffer + n);
            a.bytes.erase(a.bytes.begin(), a.bytes.begin() + take);
            n += take;
            if (a.bytes.empty()) m_arrivals.pop_front();
        }
        return n;
    }
    // Only what has arrived goes; replies still on their way keep coming.
    void PurgeInput() override {
        while (Due()) m_arrivals.pop_front();
    }
    std::uint32_t ReplyTimeoutMs() override { return timeoutMs; }
    DrvClock& Clock() override { return clock; }

    // Bytes arriving at `at` (not before now), as a reply would: a copy of an earlier reply, say.
    void Inject(const Bytes& bytes, std::uint64_t at) {
        at = std::max(at, m_now);
        auto it = m_arrivals.begin();
        while (it != m_arrivals.end() && it->at <= at) ++it;
        m_arrivals.insert(it, Arrival{at, bytes});
        m_busyUntil = std::max(m_busyUntil, at);
    }
    // Lets the line's clock run until everything on its way has arrived, and drops it: the moment a
    // host gives the controller before it opens the device again.
    void LetItArrive() {
        if (!m_arrivals.empty()) m_now = std::max(m_now, m_arrivals.back().at);
        m_now = std::max(m_now, m_busyUntil);
        m_arrivals.clear();
    }
    // When the controller has sent all it owes.
    std::uint64_t BusyUntil() const { return m_busyUntil; }

    // Data lengths of the request blocks the controller received, in order (repeats included).
    std::vector<std::size_t> RequestBlockLengths() const {
        std::vector<std::size_t> lengths;
        for (const auto& f : frames) {
            if (f.kind == Rm7000Controller::Kind::Data || f.kind == Rm7000Controller::Kind::Repeat) {
                lengths.push_back(f.length);
            }
        }
        return lengths;
    }

    Rm7000Controller controller;
    ReplyFaults faults;
    LineClock clock{m_now};
    std::uint32_t timeoutMs = 1000;  // the channel's time-out, set by the driver
    std::uint32_t replyDelayMs = 10;
    std::vector<Rm7000Controller::Outcome> frames;
    // The data bytes of each request block the controller took, in order.
    std::vector<Bytes> requestData;
    int reads = 0;
    // The adapter was pulled out: every read and write fails at once, as a lost port's do.
    std::atomic<bool> pulled{false};
    // Hooks for a harness that schedules the host by the line, all on the device's thread: before a
    // frame is taken, before each read, and once the controller's outcome for a frame is known (its
    // reply's faults not yet drawn, so the hook may still set them).
    std::function<void()> beforeWrite;
    std::function<void()> beforeRead;
    std::function<void(const Rm7000Controller::Outcome&)> onOutcome;

  private:
    struct Arrival {
        std::uint64_t at;
        Bytes bytes;
    };
    bool Due() const { return !m_arrivals.empty() && m_arrivals.front().at <= m_now; }
    // Queues the reply's bytes from `at` on; the time its last byte arrives.
    std::uint64_t Schedule(const Bytes& reply, std::uint64_t at, const ReplyFaults::Timing& timing) {
        if (timing.trickle) {
            for (std::size_t i = 0; i < reply.size(); ++i) {
                if (i > 0) at += faults.trickleMs;
                m_arrivals.push_back({at, Bytes{reply[i]}});
            }
        } else if (timing.pause) {
            const auto half = reply.begin() + static_cast<long>(reply.size() / 2);
            m_arrivals.push_back({at, Bytes(reply.begin(), half)});
            at += faults.pauseMs;
            m_arrivals.push_back({at, Bytes(half, reply.end())});
        } else {
            m_arrivals.push_back({at, reply});
        }
        return at;
    }

    std::deque<Arrival> m_arrivals;
    std::uint64_t m_now = 0;
    std::uint64_t m_busyUntil = 0;
};

// Takes SerialLink's place in SerialTransport: the same operations, on the controller's line. A
// pulled adapter's port cannot be opened; a released port reads and writes nothing.
class ControllerLink {
  public:
    void Attach(ControllerLine* line) { m_line = line; }

    bool Connect(DeviceDescription& /*desc*/, std::uint32_t /*quietMs*/,
                 const SerialLink::SettingsHook& /*hook*/) {
        m_bOpen = !m_line->pulled;
        return m_bOpen;
    }
    const std::string& FailureText() const { return m_failure; }
    bool IsOpen() const { return m_bOpen; }
    void SetReplyTimeout(std::uint32_t ms) { m_line->timeoutMs = ms; }
    void Purge() {
        if (m_bOpen) m_line->PurgeInput();
    }
    bool Lost() const { return m_line->pulled; }
    std::string LossText() const { return "COM1 is gone: the adapter was pulled out"; }
    void Wake() {}
    void Release() { m_bOpen = false; }
    // The line keeps its own time, and the device runs on it (MemoryRs232).
    void RunOn(DrvClock& /*clock*/) {}
    TunnelPort& Line() { return *m_line; }

  private:
    ControllerLine* m_line = nullptr;
    std::atomic<bool> m_bOpen{false};
    const std::string m_failure;
};

// The serial transport of the real driver on the controller's line.
class MemoryRs232 final : public SerialTransport<ControllerLink> {
  public:
    MemoryRs232(GatewayInterface* gateway, DeviceDescription* desc, ControllerLine& line)
        : SerialTransport<ControllerLink>(gateway, nullptr, desc) {
        m_Link.Attach(&line);
        line.clock.Attach(OwnClock(), [this] { return StopRequested(); });
        UseClock(line.clock);
    }
    ~MemoryRs232() override { Close(); }

    std::uint32_t BlockSize() const { return m_ulBlockSize; }
    const ModbusTunnel& Tunnel() const { return m_Tunnel; }
};
