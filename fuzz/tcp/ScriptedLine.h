// The connection of a TCP/IP device played from a script, in virtual time: what the driver writes
// goes to an echo peer, what the peer sends arrives when the script says, and the line's clock moves
// only when a read waits or the driver pauses. One execution covers seconds of line time in
// microseconds, and the same script always plays the same way.
//
// The script is the fuzzer's input, read byte by byte as decisions come up; past its end every byte
// reads as 0, the quiet choice (answer at once, no host call). The peer decides, for each unit it
// sends (an answer frame, an answer block, an acknowledgement), with one byte:
//   bits 0-2  0, 1 at once; 2 late by (bits 3-5 + 1) half time-outs; 3 in 2 + (bits 3-4) pieces,
//             (bits 5-7) quarter time-outs apart; 4 twice, back to back; 5 one byte damaged (the next
//             script byte picks which); 6 not at all, or (bit 3) the peer closes the connection;
//             7 earlier units again (the last (bits 3-4) + 1 sent), with this one.
// The peer serves one thing at a time: what it owes goes out before anything it sends later.
//
// A peer that says more than it is asked can only be told apart by what the stream shows: bytes
// that wait before a request goes out, or that follow a complete exchange, a block number, a
// channel. Extra units therefore travel together with a genuine one (a copy right behind it, an
// earlier one in the same burst), never alone after the driver's next request, where nothing in a
// Level 4 frame or a routing block of the same channel could give them away.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "support/LineClock.h"
#include "transports/TcpLink.h"

namespace tcpfuzz {

using Bytes = std::vector<std::uint8_t>;

// With TCPFUZZ_TRACE set, an execution tells on standard error what the line, the peer and the host
// do, in line time: for reading a minimised script.
inline bool Tracing() {
    static const bool on = std::getenv("TCPFUZZ_TRACE") != nullptr;
    return on;
}

#define TCPFUZZ_TRACE(...)                                 \
    do {                                                   \
        if (::tcpfuzz::Tracing()) {                        \
            std::fprintf(stderr, "tcpfuzz: " __VA_ARGS__); \
            std::fputc('\n', stderr);                      \
        }                                                  \
    } while (0)

[[noreturn]] inline void HarnessFault(const std::string& what) {
    std::fprintf(stderr, "tcp answer harness: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// The fuzzer's input, read in order by whichever thread has the turn.
class Script {
  public:
    Script(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t Next() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pos < m_size ? m_data[m_pos++] : 0;
    }
    bool Exhausted() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pos >= m_size;
    }

  private:
    std::mutex m_mutex;
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// What the line asks of the host side: the communication thread's turns (see HostRun).
class Turns {
  public:
    virtual ~Turns() = default;
    // Every call of the link from the communication thread passes here first.
    virtual void Gate() = 0;
    // A read is about to wait: the host may take its turn now.
    virtual void ReadWaits() = 0;
    // The connection was woken by Close; true when the caller is the host thread acting at top level.
    virtual bool WakeFromHost() = 0;
    // Lets a parked read go on.
    virtual void Unpark() = 0;
};

class ScriptedLine;

// The peer's side of the connection.
class EchoPeer {
  public:
    virtual ~EchoPeer() = default;
    // A new connection: nothing received, nothing owed.
    virtual void Reset() = 0;
    // Bytes the driver wrote.
    virtual void Receive(const std::uint8_t* bytes, std::size_t count) = 0;
    // Which byte of a unit a damage may hit (pick is a script byte); npos when none may. Only bytes
    // whose damage the protocol can show are offered: a Level 4 frame has no checksum over its data.
    virtual std::size_t DamageAt(const Bytes& unit, std::uint8_t pick) const = 0;
    // Whether an earlier unit sent again goes before the unit it travels with (else after it).
    virtual bool ReplayFirst() const = 0;

    ScriptedLine* line = nullptr;
};

class ScriptedLine {
  public:
    ScriptedLine(Script& script, Turns& turns, EchoPeer& peer)
        : m_script(script), m_turns(turns), m_peer(peer) {
        m_peer.line = this;
    }

    // ---- The driver's side (through ScriptedLink) ----

    bool Prepare() {
        m_turns.Gate();
        DropConnection();
        m_bSocket = true;
        m_bWoken = false;
        m_ulTimeout = 0;
        return true;
    }
    // The script refuses a connection with 0xFF.
    bool Connect() {
        m_turns.Gate();
        if (!m_bSocket || m_bWoken) return false;
        if (m_script.Next() == 0xFF) {
            TCPFUZZ_TRACE("%llu ms: connection refused", static_cast<unsigned long long>(m_now));
            return false;
        }
        TCPFUZZ_TRACE("%llu ms: connected", static_cast<unsigned long long>(m_now));
        m_peer.Reset();
        m_arrivals.clear();
        m_history.clear();
        m_busyUntil = m_now;
        m_closeAt = kNever;
        m_bConnected = true;
        ++m_connections;
        return true;
    }
    void Release() {
        DropConnection();
        m_bSocket = false;
    }
    // Close shuts the socket down: reads end, writes fail, and a parked read goes on.
    void Wake() {
        if (!m_bSocket) return;
        if (!m_bWoken.exchange(true)) m_wokenAt = m_now;
        if (m_turns.WakeFromHost()) m_turns.Unpark();
    }
    int SetTimeout(std::uint32_t ms) {
        m_turns.Gate();
        if (!m_bSocket || ms == m_ulTimeout) return 0;
        m_ulTimeout = ms;
        return 1;
    }
    long Read(void* buffer, long count) {
        m_turns.Gate();
        if (!m_bSocket || count <= 0) return -1;
        for (;;) {
            if (m_bWoken) return 0;
            if (!m_bConnected) return -1;
            if (Due()) {
                const long n = Take(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(count));
                TCPFUZZ_TRACE("%llu ms: read %ld of %ld bytes", static_cast<unsigned long long>(m_now), n,
                              count);
                return n;
            }
            if (m_now >= m_closeAt) return 0;  // the peer closed and everything it sent is read
            m_turns.ReadWaits();
            if (m_bWoken || Due()) continue;
            const std::uint64_t next =
                std::min(m_arrivals.empty() ? kNever : m_arrivals.front().at, m_closeAt);
            if (m_ulTimeout == 0) {
                if (next == kNever) HarnessFault("a read without a time-out would wait for ever");
                m_now = next;
                continue;
            }
            if (next <= m_now + m_ulTimeout) {
                m_now = next;
                continue;
            }
            m_now += m_ulTimeout;
            TCPFUZZ_TRACE("%llu ms: read timed out", static_cast<unsigned long long>(m_now));
            return -1;  // the receive time-out
        }
    }
    long Write(const void* bytes, long count) {
        m_turns.Gate();
        if (!m_bSocket || !m_bConnected || m_bWoken || m_now >= m_closeAt || count < 0) return -1;
        m_written += static_cast<std::size_t>(count);
        TCPFUZZ_TRACE("%llu ms: wrote %ld bytes", static_cast<unsigned long long>(m_now), count);
        m_peer.Receive(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(count));
        return count;
    }
    // Drops what has arrived, not what is still on its way.
    std::size_t Purge() {
        m_turns.Gate();
        std::size_t dropped = 0;
        while (Due()) {
            dropped += m_arrivals.front().bytes.size();
            m_arrivals.pop_front();
        }
        if (dropped != 0)
            TCPFUZZ_TRACE("%llu ms: dropped %zu bytes", static_cast<unsigned long long>(m_now), dropped);
        return dropped;
    }

    // What has arrived and not been read.
    std::size_t Waiting() {
        m_turns.Gate();
        std::size_t n = 0;
        for (const Arrival& a : m_arrivals) {
            if (a.at > m_now) break;
            n += a.bytes.size();
        }
        return n;
    }

    // ---- The clock ----

    // The device's clock: the line's time, in which its pauses pass too.
    LineClock clock{m_now};
    // Line time that passed since Close woke the connection (0 when it did not).
    std::uint64_t SinceWake() const { return m_bWoken ? m_now - m_wokenAt : 0; }
    std::size_t Connections() const { return m_connections; }

    // ---- The peer's side ----

    // Sends one unit as the script says.
    void Emit(const Bytes& unit) {
        const std::uint8_t r = m_script.Next();
        const std::uint64_t timeout = m_ulTimeout != 0 ? m_ulTimeout : 1000;
        std::uint64_t at = std::max(m_now, m_busyUntil);
        static const char* const kKinds[] = {"at once", "at once", "late",     "in pieces",
                                             "twice",   "damaged", "not sent", "with earlier units"};
        TCPFUZZ_TRACE("%llu ms: peer sends %zu bytes %s (script byte 0x%02x)",
                      static_cast<unsigned long long>(m_now), unit.size(),
                      (r & 7) == 6 && (r & 8) != 0 ? "no more: it closes" : kKinds[r & 7], r);
        switch (r & 7) {
            case 2:
                Schedule(at + timeout * (1 + ((r >> 3) & 7)) / 2, unit);
                break;
            case 3: {
                const std::size_t pieces = 2 + ((r >> 3) & 3);
                const std::uint64_t gap = timeout * ((r >> 5) & 7) / 4;
                const std::size_t step = std::max<std::size_t>(1, (unit.size() + pieces - 1) / pieces);
                for (std::size_t from = 0; from < unit.size(); from += step, at += gap) {
                    const std::size_t to = std::min(unit.size(), from + step);
                    Schedule(at, Bytes(unit.begin() + static_cast<long>(from),
                                       unit.begin() + static_cast<long>(to)));
                }
                break;
            }
            case 4: {
                Bytes both = unit;
                both.insert(both.end(), unit.begin(), unit.end());
                Schedule(at, both);
                break;
            }
            case 5: {
                Bytes damaged = unit;
                const std::size_t pos = m_peer.DamageAt(unit, m_script.Next());
                if (pos < damaged.size()) damaged[pos] ^= static_cast<std::uint8_t>(1u << ((r >> 3) & 7));
                Schedule(at, damaged);
                break;
            }
            case 6:
                if ((r & 8) != 0) {
                    m_closeAt = std::min(m_closeAt, at);
                    m_busyUntil = at;
                }
                break;
            case 7: {
                // The last `back` units sent, in their order, with this one.
                const std::size_t back = std::min<std::size_t>(1 + ((r >> 3) & 3), m_history.size());
                Bytes earlier;
                for (std::size_t i = m_history.size() - back; i < m_history.size(); ++i)
                    earlier.insert(earlier.end(), m_history[i].begin(), m_history[i].end());
                Bytes burst = unit;
                burst.insert(m_peer.ReplayFirst() ? burst.begin() : burst.end(), earlier.begin(),
                             earlier.end());
                Schedule(at, burst);
                break;
            }
            default:
                Schedule(at, unit);
                break;
        }
        m_history.push_back(unit);
        if (m_history.size() > 4) m_history.pop_front();
    }

    std::uint8_t ScriptByte() { return m_script.Next(); }

  private:
    struct Arrival {
        std::uint64_t at;
        Bytes bytes;
    };
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

    bool Due() const { return !m_arrivals.empty() && m_arrivals.front().at <= m_now; }

    // Everything that has arrived, as one receive call returns it.
    long Take(std::uint8_t* out, std::size_t count) {
        std::size_t n = 0;
        while (n < count && Due()) {
            Arrival& a = m_arrivals.front();
            const std::size_t take = std::min(count - n, a.bytes.size());
            std::copy(a.bytes.begin(), a.bytes.begin() + static_cast<long>(take), out + n);
            a.bytes.erase(a.bytes.begin(), a.bytes.begin() + static_cast<long>(take));
            n += take;
            if (a.bytes.empty()) m_arrivals.pop_front();
        }
        return static_cast<long>(n);
    }

    void Schedule(std::uint64_t at, Bytes bytes) {
        if (at >= m_closeAt || bytes.empty()) return;
        m_arrivals.push_back(Arrival{at, std::move(bytes)});
        m_busyUntil = std::max(m_busyUntil, at);
    }

    void DropConnection() {
        m_bConnected = false;
        m_arrivals.clear();
        m_history.clear();
    }

    Script& m_script;
    Turns& m_turns;
    EchoPeer& m_peer;
    std::uint64_t m_now = 0;
    std::uint64_t m_busyUntil = 0;
    std::uint64_t m_closeAt = kNever;
    std::uint64_t m_wokenAt = 0;
    std::uint32_t m_ulTimeout = 0;
    bool m_bSocket = false;
    bool m_bConnected = false;
    std::atomic<bool> m_bWoken{false};
    std::deque<Arrival> m_arrivals;
    std::deque<Bytes> m_history;
    std::size_t m_connections = 0;
    std::size_t m_written = 0;
};

// Takes TcpLink's place in TcpTransport: the same operations, on the scripted line.
class ScriptedLink {
  public:
    void Attach(ScriptedLine* line) { m_line = line; }

    bool Connect(DeviceDescription& /*desc*/, const TcpLinkOptions& options) {
        if (!Prepare(options) || !ConnectAgain()) {
            m_line->Release();
            return false;
        }
        return true;
    }
    bool Prepare(const TcpLinkOptions& /*options*/) { return m_line->Prepare(); }
    bool ConnectAgain(std::uint32_t /*boundMs*/ = 0) { return m_line->Connect(); }
    int SetTimeout(std::uint32_t ms) { return m_line->SetTimeout(ms); }
    long Read(void* buffer, long count) { return m_line->Read(buffer, count); }
    long Write(const void* buffer, long count) { return m_line->Write(buffer, count); }
    std::size_t Purge() { return m_line->Purge(); }
    std::size_t Waiting() { return m_line->Waiting(); }
    void Wake() {
        if (m_line != nullptr) m_line->Wake();
    }
    void Release() {
        if (m_line != nullptr) m_line->Release();
    }
    const std::string& FailureText() const { return m_failure; }

  private:
    ScriptedLine* m_line = nullptr;
    std::string m_failure = "the script refused the connection";
};

}  // namespace tcpfuzz
