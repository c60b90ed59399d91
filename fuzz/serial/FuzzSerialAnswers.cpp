// The "RM7000 serial" device against a hostile line, judged by the answer oracle. The input is a
// script, not reply bytes: the simulated controller echoes every request, and the script decides
// how each of its replies travels (at once, late, twice, paused, a byte at a time, damaged, lost, or
// after a copy of an earlier reply) and what the host does meanwhile (queue more, ClearQueue,
// ClearAll, Close and Open), from its own thread or from inside a callback of the device's thread.
//
// The line's clock moves only while a read waits, so seconds of line time cost microseconds, and
// the run is the same every time: the host thread acts only while the device's thread is idle or
// held at the line (a gate in the line's write and read), and every script byte is read either by
// the host in its turn or by the line while it takes a frame, never by both at once.
//
// Script: byte 0 sets the channels' tries and the controller's reply time, byte 1 the channels'
// time-outs; then host turns and frame plans, read in the order they happen.
//   host turn: ops until "run" (or six ops): send (channel, size), ClearQueue, ClearAll,
//              Close and Open, run.
//   frame plan (one per frame the controller answers): how its reply travels, and optionally a
//              copy of an earlier acknowledgement first, or a host call armed for this frame: at
//              once from the host thread, or from inside the next "Send Ack for block" trace
//              line, DataReceived, NotifyError or FreeSendData.
// A script that begins with the two bytes FF 4C plays the adapter too: a frame plan whose bits 5-7
// are all set pulls the adapter out at that frame (the device must fail its request, close itself
// and refuse to open until the port is back), and host op 7 plugs it back in (without the prefix
// op 7 is "run", as in the scripts kept before the adapter could be pulled).
// The faults stay within what the line can tell apart (a late reply arrives before the line has
// been quiet for the wait after a missed reply; only acknowledgements come twice or as a copy of
// an earlier one; a reopen comes after a moment for the controller): beyond that a copy of an
// answer that fits the frame in service cannot be told from its answer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "AnswerOracle.h"
#include "ExecutionWatchdog.h"
#include "serial/MemoryLine.h"

namespace {

using answers::AnswerOracle;

constexpr std::uint32_t kChannels = 2;
constexpr int kMaxRequests = 14;
constexpr int kMaxTurns = 12;
constexpr int kMaxOpsPerTurn = 6;
constexpr std::chrono::seconds kHang{20};

// The bytes of the script, read front to back; past the end every read is 0 (the plain choice).
class Script {
  public:
    Script(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t Next() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    bool Done() const { return m_pos >= m_size; }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

enum class Call : std::uint8_t { Send, ClearQueue, ClearAll, Close };
enum class Where : std::uint8_t { HostNow, AckLine, DataReceived, NotifyError, FreeSendData };

struct Armed {
    bool set = false;
    Where where = Where::HostNow;
    Call call = Call::Send;
    std::uint32_t channel = 1;
    std::size_t size = 0;
    std::thread::id thread;  // the device's thread, the only one it fires on
};

std::size_t RequestSize(std::uint8_t pick) {
    static constexpr std::size_t kSizes[] = {1, 20, 121, 244, 245, 300, 600, 0};
    return kSizes[pick % 8];
}

std::uint32_t Timeout(std::uint8_t pick) {
    static constexpr std::uint32_t kTimeouts[] = {100, 50, 150, 300, 1000, 20, 2000, 0};
    return kTimeouts[pick % 8];
}

// A request that says which one it is in every byte, so that another's answer cannot pass for it.
Bytes Tagged(std::size_t size, int tag) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(tag * 37 + i * 11 + (i >> 8));
    return b;
}

[[noreturn]] void Hang(const char* what) {
    std::fprintf(stderr, "serial answers: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// The oracle, plus a count of the device's callbacks in progress: the host thread waits until none
// is (an armed call may still run in one), so that it never acts beside the device's thread.
class Host : public AnswerOracle {
  public:
    void DataReceived(std::uint32_t c, std::uint8_t* d, std::uint32_t s, DrvInterface* src) override {
        Inside in(*this, true);
        AnswerOracle::DataReceived(c, d, s, src);
    }
    void NotifyError(std::uint32_t c, std::uint32_t k, std::int32_t code) override {
        Inside in(*this, true);
        AnswerOracle::NotifyError(c, k, code);
    }
    void FreeSendData(std::uint8_t* d) override {
        Inside in(*this, true);
        AnswerOracle::FreeSendData(d);
    }
    void DebugOut(const char* format, va_list args) override {
        Inside in(*this, false);
        // The device's thread, at the first step of its own (not inside another callback, where it
        // may hold its lock), waits while the host acts, as at the line.
        if (s_depth == 1 && std::this_thread::get_id() != hostThread && gate) gate();
        AnswerOracle::DebugOut(format, args);
    }

    std::thread::id hostThread = std::this_thread::get_id();
    std::function<void()> gate;
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool reported = false;  // something the host may wait for happened since it last looked

  private:
    // The host thread waits for "no callback under way and nothing left to report": only an
    // outcome, a returned buffer or a host call made from a callback can bring that about, so
    // only the outermost callback after one wakes it (until the host has looked: see
    // WaitForIdleOrPark). Waking it on every trace line would cost two thread switches a line.
    struct Inside {
        Inside(Host& h, bool reports) : host(h) {
            ++s_depth;
            std::lock_guard<std::mutex> lock(host.mutex);
            ++host.inside;
            host.reported = host.reported || reports;
        }
        ~Inside() {
            --s_depth;
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(host.mutex);
                wake = --host.inside == 0 && host.reported;
            }
            if (wake) host.changed.notify_all();
        }
        Host& host;
    };
    // Callbacks of this oracle the calling thread is inside.
    static thread_local int s_depth;
};

thread_local int Host::s_depth = 0;

// The prefix of a script that plays the adapter as well.
constexpr std::uint8_t kLineEvents[] = {0xFF, 0x4C};

bool PlaysTheAdapter(const std::uint8_t* data, std::size_t size) {
    return size >= sizeof kLineEvents && data[0] == kLineEvents[0] && data[1] == kLineEvents[1];
}

class Run {
  public:
    Run(const std::uint8_t* data, std::size_t size)
        : m_lineEvents(PlaysTheAdapter(data, size)),
          m_script(m_lineEvents ? data + sizeof kLineEvents : data,
                   m_lineEvents ? size - sizeof kLineEvents : size),
          m_line(MakeAnswerHandler("echo")),
          m_device(&m_host, &m_desc, m_line) {}

    void Play() {
        m_line.clock.pausesOnLine = true;
        Configure();
        m_line.beforeWrite = [this] { Gate(); };
        m_line.beforeRead = [this] { Gate(); };
        m_host.gate = [this] { Gate(); };
        m_line.onOutcome = [this](const Rm7000Controller::Outcome& out) { PlanReply(out); };
        m_host.OnLine([this](const std::string& line) {
            if (line.find("Send Ack for block") != std::string::npos) Fire(Where::AckLine);
            // A device that lost its port closes itself and hands back, without an outcome, what it
            // holds (the loss goes to every channel in use instead).
            if (m_line.pulled && line.find("] Port: Error, ") != std::string::npos) m_host.ExcuseUnanswered();
        });
        m_host.onAnswer = [this](std::uint32_t) { Fire(Where::DataReceived); };
        m_host.onError = [this](std::uint32_t) { Fire(Where::NotifyError); };
        m_host.onReturned = [this](int) { Fire(Where::FreeSendData); };

        if (m_host.Open(m_device) != 1) Hang("the device did not open");
        for (int turn = 0;; ++turn) {
            const bool parked = WaitForIdleOrPark();
            const bool over = turn >= kMaxTurns || m_script.Done();
            if (over && !parked) break;
            // A parked line is always let go, with no more calls once the script is over.
            HostTurn(parked, over);
        }
        {
            std::lock_guard<std::mutex> lock(m_host.mutex);
            m_armed = Armed{};
        }
        m_host.Close(m_device);
        for (auto& [buffer, bytes] : m_host.TakeKeptAnswers()) m_device.Delete(buffer);
        m_host.Check("after Close");
    }

  private:
    void Configure() {
        const std::uint8_t tries = m_script.Next();
        const std::uint8_t timeouts = m_script.Next();
        static constexpr std::uint32_t kReplyMs[] = {10, 0, 40, 90};
        m_line.replyDelayMs = kReplyMs[(tries >> 4) & 3];
        for (std::uint32_t channel = 1; channel <= kChannels; ++channel) {
            m_device.AddChannel(channel);
            const unsigned shift = channel == 1 ? 0 : 3;
            m_device.SetDWord(channel, DW_TRIES, 1 + ((tries >> (channel == 1 ? 0 : 2)) & 3) % 3);
            m_device.SetDWord(channel, DW_TIMEOUT, Timeout(static_cast<std::uint8_t>(timeouts >> shift)));
        }
    }

    // ---- The host thread ----

    void HostTurn(bool parked, bool over) {
        std::unique_lock<std::mutex> lock(m_host.mutex);
        m_hostTurn = true;
        lock.unlock();
        bool closeInPark = false;
        for (int op = 0; op < kMaxOpsPerTurn && !over && !m_script.Done(); ++op) {
            const std::uint8_t b = m_script.Next();
            const int kind = b % 8;
            if (kind <= 2) {
                SendOne(1 + ((b >> 3) & 1), RequestSize(static_cast<std::uint8_t>(b >> 4)));
            } else if (kind == 3) {
                m_host.ClearQueue(m_device, 1 + ((b >> 3) & 1));
            } else if (kind == 4) {
                m_host.ClearAll(m_device);
            } else if (kind == 5) {
                if (parked) {
                    closeInPark = true;
                    break;
                }
                Reopen();
            } else if (kind == 7 && m_lineEvents) {
                PlugBackIn();
            } else {
                break;  // run
            }
        }
        lock.lock();
        m_hostTurn = false;
        m_parked = false;
        m_closing = closeInPark;
        lock.unlock();
        m_host.changed.notify_all();
        if (closeInPark) {
            // The device's thread is held in the line until the stop request is seen, so that it
            // takes the same steps whenever this thread gets to run.
            m_host.Close(m_device);
            lock.lock();
            m_closing = false;
            lock.unlock();
            Reopen();
        }
    }

    void SendOne(std::uint32_t channel, std::size_t size) {
        if (m_sent >= kMaxRequests) return;
        ++m_sent;
        m_host.Send(m_device, channel, Tagged(size, m_sent));
    }

    // Close (also after a Close from a callback, which does not wait), a moment for the controller
    // to send what it still owes, and Open again: which must fail while the adapter is out.
    void Reopen() {
        m_host.Close(m_device);
        m_line.LetItArrive();
        const int opened = m_host.Open(m_device);
        if (m_line.pulled && opened != 0) Hang("the device opened a port whose adapter is pulled out");
        if (!m_line.pulled && opened != 1) Hang("the device did not open again after Close");
    }

    // The adapter comes back, once the device has closed itself: its thread, which may still be
    // telling every channel of the loss, is waited for first.
    void PlugBackIn() {
        if (!m_line.pulled || m_device.Connection() != 0) return;
        m_host.Close(m_device);
        m_line.pulled = false;
        m_host.looseErrors = false;
        Reopen();
    }

    // True when the line is parked for the host; otherwise the device is idle (and open again).
    bool WaitForIdleOrPark() {
        std::unique_lock<std::mutex> lock(m_host.mutex);
        const bool ok = m_host.changed.wait_for(lock, kHang, [this] {
            if (m_parked) return true;
            // The outermost callback wakes this thread again if anything was reported meanwhile.
            if (m_host.inside != 0) return false;
            if (m_host.Idle()) return true;
            m_host.reported = false;  // seen: nothing to wake for until the next report
            return false;
        });
        if (!ok) Hang("the device neither finished nor reached the line within the bound");
        if (m_parked) return true;
        lock.unlock();
        // Closed from a callback: open it again for the next turn.
        if (m_device.Connection() == 0) Reopen();
        return false;
    }

    // ---- The device's thread ----

    // The line waits while the host acts, unless the host is closing the device (Close waits for
    // this thread); and after a Close from a parked turn, until the device has seen the stop
    // request, so that the thread takes the same steps whenever the host thread gets to run.
    void Gate() {
        std::unique_lock<std::mutex> lock(m_host.mutex);
        const auto until = std::chrono::steady_clock::now() + kHang;
        for (;;) {
            const bool stopping = m_device.Connection() == 0;
            if (m_hostTurn ? stopping : (!m_closing || stopping)) return;
            if (std::chrono::steady_clock::now() > until) Hang("the line gate was never opened");
            m_host.changed.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    // Hands the turn to the host thread and waits until it is over.
    void Park() {
        std::unique_lock<std::mutex> lock(m_host.mutex);
        // Not while the host is busy already (closing, which waits for this thread) or the device
        // is stopping: the host would never come.
        if (m_hostTurn || m_device.Connection() == 0) return;
        m_parked = true;
        m_host.changed.notify_all();
        if (!m_host.changed.wait_for(lock, kHang, [this] { return !m_parked; }))
            Hang("the parked line was never let go");
    }

    void PlanReply(const Rm7000Controller::Outcome& out) {
        if (out.reply.empty()) return;
        const unsigned long reply = ++m_replies;
        const std::uint8_t plan = m_script.Next();
        const std::uint8_t amount = m_script.Next();
        const bool acknowledgement = out.kind != Rm7000Controller::Kind::Next && out.flag == 0;
        const std::uint32_t timeout = m_line.timeoutMs;
        // The quiet wait after a missed reply: a reply that comes within it of the last sign of life
        // on the line is dropped. That is the frame itself, or the end of what the controller still
        // owes; on a line with nothing on its way the try also waits its whole time-out first.
        const std::uint32_t quiet = std::max<std::uint32_t>(timeout, 1000);
        // Not so when a host call may give the exchange up right after the frame, or a copy of an
        // earlier reply may end the try early.
        const int extra = (plan >> 3) & 3;
        bool armed = false;
        {
            std::lock_guard<std::mutex> lock(m_host.mutex);
            armed = m_armed.set;
        }
        const bool waitsWholeTry = m_line.BusyUntil() <= m_line.clock.NowMs() && !armed && extra < 2;
        const std::uint32_t idle = waitsWholeTry ? timeout : 0;
        const std::uint32_t latest = idle + quiet - 1 - std::min(m_line.replyDelayMs, quiet - 1);
        ReplyFaults& f = m_line.faults;
        switch (plan & 7) {
            case 2:
                f.late.insert(reply);
                f.lateMs = static_cast<unsigned>((amount & 15u) * latest / 15u);
                break;
            case 3:
                if (acknowledgement) {
                    f.twice.insert(reply);
                    // The copy, and the controller's next reply behind it, within the quiet
                    // time of the reply before: a longer silence lets the next frame go out with
                    // the copy still to come, and a copy that fits that frame cannot be told apart.
                    f.twiceGapMs = static_cast<unsigned>(
                        (amount & 15u) *
                        std::min(2 * timeout, quiet - 1 - std::min(m_line.replyDelayMs, quiet - 1)) / 15u);
                }
                break;
            case 4:
                f.pause.insert(reply);
                f.pauseMs = static_cast<unsigned>((amount & 15u) * (quiet - 1) / 15u);
                break;
            case 5:
                f.trickle.insert(reply);
                f.trickleMs = static_cast<unsigned>((amount & 15u) * std::min(2 * timeout, quiet - 1) / 15u);
                break;
            case 6:
                (amount & 1 ? f.corrupt : f.wrongAddress).insert(reply);
                break;
            case 7:
                f.drop.insert(reply);
                break;
            default:
                break;  // at once
        }
        if (extra == 2 && acknowledgement) {
            // A copy of an earlier acknowledgement comes before this frame's reply.
            for (auto it = m_line.frames.rbegin(); it != m_line.frames.rend(); ++it) {
                if (it != m_line.frames.rbegin() && !it->reply.empty() &&
                    it->kind != Rm7000Controller::Kind::Next && it->flag == 0) {
                    m_line.Inject(it->reply, m_line.clock.NowMs() + (amount >> 4));
                    break;
                }
            }
        } else if (extra == 3) {
            Arm(m_script.Next());
        }
        if (m_lineEvents && (plan >> 5) == 7) {
            // Pulled out with this frame on its way: it gets no reply, and every read and write
            // fails from now on. The loss goes to every channel in use, also those with nothing in
            // service.
            m_host.looseErrors = true;
            m_line.pulled = true;
        }
    }

    void Arm(std::uint8_t b) {
        Armed a;
        a.set = true;
        a.where = static_cast<Where>(b % 5);
        a.call = static_cast<Call>((b / 5) % 4);
        a.channel = 1 + ((b / 20) & 1);
        a.size = RequestSize(static_cast<std::uint8_t>(b >> 5));
        if (a.where == Where::HostNow) {
            Park();
            return;
        }
        a.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> lock(m_host.mutex);
        m_armed = a;
    }

    // Makes the armed call if it is due at this callback; on the device's thread only.
    void Fire(Where where) {
        Armed a;
        {
            std::lock_guard<std::mutex> lock(m_host.mutex);
            if (!m_armed.set || m_armed.where != where || m_armed.thread != std::this_thread::get_id())
                return;
            a = m_armed;
            m_armed = Armed{};
            // The call may settle the device without an outcome (a Send refused, say): the host
            // looks again once this callback is over.
            m_host.reported = true;
        }
        switch (a.call) {
            case Call::Send:
                SendOne(a.channel, a.size);
                break;
            case Call::ClearQueue:
                m_host.ClearQueue(m_device, a.channel);
                break;
            case Call::ClearAll:
                m_host.ClearAll(m_device);
                break;
            case Call::Close:
                m_host.Close(m_device);
                break;
        }
    }

    const bool m_lineEvents;
    Script m_script;
    Host m_host;
    DeviceDescription m_desc{"RM7000 serial"};
    ControllerLine m_line;
    MemoryRs232 m_device;
    unsigned long m_replies = 0;
    std::atomic<int> m_sent{0};
    // Under m_host.mutex.
    bool m_hostTurn = false;
    bool m_parked = false;
    bool m_closing = false;
    Armed m_armed;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const answers::ExecutionWatchdog::Execution execution(answers::TargetWatchdog());
    Run run(data, size);
    run.Play();
    return 0;
}
