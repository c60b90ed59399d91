// rm7000-sim: an RM7000 controller on a serial line, speaking the Modbus RTU function-70 tunnel.
// It serves a pseudo-terminal it creates (and prints its path) or a given tty, answers requests
// with a pluggable handler, and injects faults on request. See docs/serial.md.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "BusPeers.h"
#include "Controller.h"
#include "Faults.h"
#include "FrameAssembler.h"
#include "Line.h"

namespace {

// Set by SIGINT/SIGTERM, and by SIGUSR1 (pull the adapter) and SIGUSR2 (plug it back in); the
// loop polls them. A signal handler can reach nothing else.
volatile std::sig_atomic_t g_stop = 0;
// Serve clears this as soon as it sees it, even when there is nothing to pull, so a request is
// never saved for later.
volatile std::sig_atomic_t g_pull = 0;
// Cleared by Adapter::Pull and not when it is used: a SIGUSR2 that came while the adapter was in
// is forgotten at the next pull.
volatile std::sig_atomic_t g_plugBack = 0;

void OnSignal(int) {
    g_stop = 1;
}

void OnPull(int) {
    g_pull = 1;
}

void OnPlugBack(int) {
    g_plugBack = 1;
}

const char kUsage[] =
    "usage: rm7000-sim [options]\n"
    "\n"
    "Simulates an RM7000 controller answering Modbus RTU function-70 frames.\n"
    "Without --tty it creates a pseudo-terminal and prints its path on the first line\n"
    "of standard output; map a COM port to that path in the registry file.\n"
    "\n"
    "  --tty PATH            serve this serial device instead of a pseudo-terminal\n"
    "  --link PATH           keep a symbolic link at PATH to the pseudo-terminal; it goes\n"
    "                        away while the adapter is pulled and points to the new one after\n"
    "  --unplug-after N      pull the adapter when the Nth request frame since it was\n"
    "                        plugged in arrives (that frame gets no reply); SIGUSR1 pulls it\n"
    "                        at any time\n"
    "  --replug-after MS     plug a new pseudo-terminal in MS after a pull (default: only\n"
    "                        on SIGUSR2)\n"
    "  --other-station ADDR[:before|after]\n"
    "                        another station (0: a broadcast) sends a whole, sound frame\n"
    "                        just before (default) or just after each reply\n"
    "  --echo                send every byte received straight back, as a 2-wire RS-485\n"
    "                        adapter with local echo does"
    "  --address N           station address, 1..247 (default 1)\n"
    "  --handler NAME        echo (default), pattern:N, or sized (first two request bytes,\n"
    "                        low byte first, give the answer length)\n"
    "  --answer-block N      data bytes per answer block, 2..249 (default 244; the driver\n"
    "                        accepts at most 244)\n"
    "  --drop LIST           do not send these replies (numbers from 1, e.g. 3 or 2-5,9)\n"
    "  --corrupt LIST        damage these replies (their CRC no longer matches)\n"
    "  --wrong-address LIST  send these replies from another station address\n"
    "  --wrong-function LIST send these replies with function code 0x03\n"
    "  --silent              receive but never reply\n"
    "  --noise RATE          garble each byte sent with this probability (0..1)\n"
    "  --late LIST           send these replies --late-ms later than the others\n"
    "  --late-ms MS          how much later (default 600)\n"
    "  --twice LIST          send these replies twice, --twice-gap MS apart (default 20)\n"
    "  --pause LIST          pause --pause-ms MS in the middle of these replies (default 150)\n"
    "  --trickle LIST        send these replies one byte every --trickle-ms MS (default 2)\n"
    "  --fault-rate P        fault each reply with probability P percent (0..100, e.g. 1 or\n"
    "                        0.5), the fault drawn from --fault-kinds\n"
    "  --fault-kinds LIST    what --fault-rate draws from, of drop, corrupt, wrong-address,\n"
    "                        wrong-function, garble (one byte garbled), late, twice, pause,\n"
    "                        trickle (default: the first five)\n"
    "  --seed N              seed for the noise and the fault draw (default 1)\n"
    "  --delay MS            wait this long before each reply\n"
    "  --baud N              line speed (default 115200)\n"
    "  --format 8E1          data bits, parity (N, E, O) and stop bits (default 8E1)\n"
    "  --pace                make the pseudo-terminal take as long as the line would at\n"
    "                        --baud and --format\n"
    "  --log FILE            write one line per frame received and reply sent\n"
    "  --help                show this text\n";

// Filled by ParseOptions and then shared: Adapter keeps a reference to it, and Serve takes it
// non-const because the fault state inside (reply count, random draw) advances with each reply.
struct Options {
    std::string tty;
    std::string link;
    unsigned unplugAfter = 0;  // 0: never by count
    // A flag of its own, because a wait of 0 ms is a valid choice (back in at once) and cannot
    // also mean "only on a signal".
    bool replugByTime = false;
    unsigned replugAfterMs = 0;
    OtherStation other;
    bool echo = false;
    unsigned address = 1;
    std::string handler = "echo";
    unsigned answerBlock = 244;
    ReplyFaults faults;
    unsigned delayMs = 0;
    LineFormat format;
    bool pace = false;
    std::string log;
};

// Accepts a whole decimal number within low and high, both included. "12x" stops strtoul at the x
// and is refused, as is an empty text, where end stays at the start. On failure out keeps its
// value.
bool ParseUnsigned(const char* text, unsigned long low, unsigned long high, unsigned& out) {
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a new one.
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < low || value > high) return false;
    out = static_cast<unsigned>(value);
    return true;
}

// 0 parsed, 1 help shown, 2 usage error (message printed).
int ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 1;
        }
        // Moves i on to the value, so that the outer loop does not read it as the next option.
        // False when the command line ends first.
        auto value = [&](const char*& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // Stays null when the value is missing, which is how the message below tells "needs a
        // value" from "needs another value".
        const char* v = nullptr;
        bool ok = true;
        // Options without a value must be tested before the value(v) branch, since that one takes
        // the next argument for whatever option reaches it.
        if (arg == "--silent") {
            o.faults.silent = true;
        } else if (arg == "--echo") {
            o.echo = true;
        } else if (arg == "--pace") {
            o.pace = true;
        } else if (!value(v)) {
            ok = false;
        } else if (arg == "--tty") {
            o.tty = v;
        } else if (arg == "--link") {
            o.link = v;
            ok = !o.link.empty();
        } else if (arg == "--unplug-after") {
            // The lower limit is 1 because 0 stands for never in unplugAfter.
            ok = ParseUnsigned(v, 1, 0xFFFFFFFFul, o.unplugAfter);
        } else if (arg == "--replug-after") {
            ok = ParseUnsigned(v, 0, 600000, o.replugAfterMs);
            o.replugByTime = true;
        } else if (arg == "--other-station") {
            ok = OtherStation::Parse(v, o.other);
        } else if (arg == "--address") {
            ok = ParseUnsigned(v, 1, 247, o.address);
        } else if (arg == "--handler") {
            o.handler = v;
            // Built here only to check the name and then thrown away; main makes the handler that
            // serves.
            ok = MakeAnswerHandler(v) != nullptr;
        } else if (arg == "--answer-block") {
            // One byte is the shape of a block acknowledgement: no answer block is that short.
            ok = ParseUnsigned(v, 2, 249, o.answerBlock);
        } else if (arg == "--drop") {
            ok = ReplyFaults::ParseList(v, o.faults.drop);
        } else if (arg == "--corrupt") {
            ok = ReplyFaults::ParseList(v, o.faults.corrupt);
        } else if (arg == "--wrong-address") {
            ok = ReplyFaults::ParseList(v, o.faults.wrongAddress);
        } else if (arg == "--wrong-function") {
            ok = ReplyFaults::ParseList(v, o.faults.wrongFunction);
        } else if (arg == "--late") {
            ok = ReplyFaults::ParseList(v, o.faults.late);
        } else if (arg == "--late-ms") {
            ok = ParseUnsigned(v, 0, 600000, o.faults.lateMs);
        } else if (arg == "--twice") {
            ok = ReplyFaults::ParseList(v, o.faults.twice);
        } else if (arg == "--twice-gap") {
            ok = ParseUnsigned(v, 0, 600000, o.faults.twiceGapMs);
        } else if (arg == "--pause") {
            ok = ReplyFaults::ParseList(v, o.faults.pause);
        } else if (arg == "--pause-ms") {
            ok = ParseUnsigned(v, 0, 600000, o.faults.pauseMs);
        } else if (arg == "--trickle") {
            ok = ReplyFaults::ParseList(v, o.faults.trickle);
        } else if (arg == "--trickle-ms") {
            ok = ParseUnsigned(v, 0, 10000, o.faults.trickleMs);
        } else if (arg == "--fault-kinds") {
            ok = o.faults.ParseKinds(v);
        } else if (arg == "--noise") {
            char* end = nullptr;
            o.faults.noiseRate = std::strtod(v, &end);
            // strtod also accepts "nan", which fails both comparisons and so is refused along with
            // numbers out of range.
            ok = end != v && *end == '\0' && o.faults.noiseRate >= 0.0 && o.faults.noiseRate <= 1.0;
        } else if (arg == "--fault-rate") {
            char* end = nullptr;
            const double percent = std::strtod(v, &end);
            ok = end != v && *end == '\0' && percent >= 0.0 && percent <= 100.0;
            // Percent to a chance per reply: 0.5 becomes 0.005. A refused value is stored too, but
            // the run ends just below.
            o.faults.faultRate = percent / 100.0;
        } else if (arg == "--seed") {
            unsigned seed = 0;
            ok = ParseUnsigned(v, 0, 0xFFFFFFFFul, seed);
            o.faults.seed = seed;
        } else if (arg == "--delay") {
            ok = ParseUnsigned(v, 0, 600000, o.delayMs);
        } else if (arg == "--baud") {
            // Wider than the rates a real tty gets from OpenTty, because with a pseudo-terminal
            // the number only sets the pacing. The lower limit also keeps the division in main
            // away from zero.
            ok = ParseUnsigned(v, 300, 4000000, o.format.baud);
        } else if (arg == "--format") {
            ok = LineFormat::Parse(v, o.format);
        } else if (arg == "--log") {
            o.log = v;
        } else {
            std::cerr << "rm7000-sim: unknown option " << arg << "\n\n" << kUsage;
            return 2;
        }
        // One place reports every refused value, for example "--baud needs another value than
        // 'fast'".
        if (!ok) {
            std::cerr << "rm7000-sim: " << arg << " needs " << (v == nullptr ? "a value" : "another value")
                      << (v == nullptr ? "" : std::string(" than '") + v + "'") << "; see --help\n";
            return 2;
        }
    }
    return 0;
}

// Without a path the file stays closed and Line does nothing, so callers log without asking
// whether a log was wanted.
class FrameLog {
  public:
    bool Open(const std::string& path) {
        if (path.empty()) return true;
        m_file.open(path, std::ios::out | std::ios::trunc);
        return m_file.is_open();
    }
    void Line(const std::string& text) {
        if (!m_file.is_open()) return;
        m_file << text << '\n';
        m_file.flush();  // tests and users read it while the simulator runs
    }

  private:
    std::ofstream m_file;
};

void SleepMs(unsigned ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The USB adapter the pseudo-terminal stands for: pulled out (the terminal closed, its link
// removed) and plugged back in (a new terminal, the link pointing to it).
class Adapter {
  public:
    // Both are kept by reference and must outlive the adapter; main declares them before it.
    Adapter(const Options& o, FrameLog& log) : m_o(o), m_log(log) {}

    // Used for the first plug-in by main and for later ones by Serve. When the link cannot be made
    // the new terminal is closed again, so a failure leaves the line unplugged.
    bool PlugIn(SimLine& line, std::string& path, std::string& error) {
        if (!line.OpenPty(path, error)) return false;
        // The count starts anew with each terminal, so --unplug-after 3 pulls at the third frame
        // after every plug-in, not just once per run.
        m_frames = 0;
        if (!m_o.link.empty()) {
            // A new link beside the old one, renamed over it: the path never points nowhere while
            // the adapter is in.
            const std::string temporary = m_o.link + ".new";
            (void)::unlink(temporary.c_str());
            // symlink refuses a name that exists, which is why a leftover temporary link is
            // removed first; rename then replaces the old link in one step.
            if (::symlink(path.c_str(), temporary.c_str()) != 0 ||
                ::rename(temporary.c_str(), m_o.link.c_str()) != 0) {
                // The message is made before Unplug, whose close calls could change errno.
                error = "cannot make the link " + m_o.link + ": " + std::strerror(errno);
                line.Unplug();
                return false;
            }
        }
        m_log.Line("plugged in " + path);
        return true;
    }
    // Called with the terminal open. It starts the clock that DueBack reads and leaves the line
    // unplugged until PlugIn succeeds.
    void Pull(SimLine& line) {
        line.Unplug();
        if (!m_o.link.empty()) (void)::unlink(m_o.link.c_str());
        m_pulledAt = std::chrono::steady_clock::now();
        // Only a SIGUSR2 sent after this pull may bring the adapter back.
        g_plugBack = 0;
        m_log.Line("unplugged");
    }
    // Counts a request frame; true when it is the one the adapter is pulled at.
    bool PullAt() { return m_o.unplugAfter != 0 && ++m_frames == m_o.unplugAfter; }
    // With --replug-after 500 this turns true 500 ms after the pull, or sooner on SIGUSR2. Without
    // that option only the signal does it, and the adapter may stay out for good.
    bool DueBack() const {
        return g_plugBack != 0 ||
               (m_o.replugByTime && std::chrono::steady_clock::now() >=
                                        m_pulledAt + std::chrono::milliseconds(m_o.replugAfterMs));
    }
    // Removes the link at the end of the run, as it would point to a terminal that goes away with
    // the process. If a pull has already removed it, unlink fails and that is ignored.
    void Leave() {
        if (!m_o.link.empty()) (void)::unlink(m_o.link.c_str());
    }

  private:
    const Options& m_o;
    FrameLog& m_log;
    unsigned long m_frames = 0;
    std::chrono::steady_clock::time_point m_pulledAt;
};

// Puts one reply on the line as its timing faults say.
bool SendReply(SimLine& line, const Bytes& reply, const ReplyFaults::Timing& timing,
               const ReplyFaults& faults) {
    // When a reply is due for both, trickle wins over pause. The second copy of a doubled reply
    // goes out in one piece, however the first was sent.
    bool sent = true;
    if (timing.trickle) {
        for (std::size_t i = 0; i < reply.size() && sent; ++i) {
            // No wait before the first byte: 10 bytes at 2 ms have 9 gaps, 18 ms in all.
            if (i > 0) SleepMs(faults.trickleMs);
            sent = line.Send(
                Bytes(reply.begin() + static_cast<long>(i), reply.begin() + static_cast<long>(i) + 1));
        }
    } else if (timing.pause) {
        // Rounded down, so a reply of 7 bytes goes out as 3 and then 4.
        const auto half = reply.begin() + static_cast<long>(reply.size() / 2);
        sent = line.Send(Bytes(reply.begin(), half));
        SleepMs(faults.pauseMs);
        sent = sent && line.Send(Bytes(half, reply.end()));
    } else {
        sent = line.Send(reply);
    }
    if (timing.twice && sent) {
        SleepMs(faults.twiceGapMs);
        sent = line.Send(reply);
    }
    return sent;
}

// Runs until a stop signal or a failed plug-in. Each pass deals with the adapter first, then waits
// for bytes, adds them to the assembler and answers every whole frame in it. The controller is not
// reset by a pull, so its block state carries over to the next terminal.
void Serve(SimLine& line, Rm7000Controller& controller, Options& o, FrameLog& log, Adapter& adapter) {
    FrameAssembler frames;
    std::uint8_t buffer[4096];
    // When the first byte of the frame being collected came in; the pacing below counts from it.
    auto firstByte = std::chrono::steady_clock::now();
    // A frame cut off for this long is given up: the driver has moved on.
    constexpr int kGapMs = 100;
    while (g_stop == 0) {
        if (g_pull != 0) {
            g_pull = 0;
            // A real tty cannot be pulled: nothing here could open it again, since PlugIn makes
            // pseudo-terminals.
            if (line.Plugged() && o.tty.empty()) adapter.Pull(line);
        }
        if (!line.Plugged()) {
            std::string path;
            std::string error;
            // Short naps rather than one long sleep, so that the stop and plug-in signals are
            // noticed while the adapter is out.
            if (!adapter.DueBack()) {
                SleepMs(10);
            } else if (!adapter.PlugIn(line, path, error)) {
                std::cerr << "rm7000-sim: " << error << "\n";
                return;
            }
            // Bytes left from the old terminal must not be joined to the first ones of the new
            // terminal into one frame.
            frames.Discard();
            continue;
        }
        pollfd pfd{line.Fd(), POLLIN, 0};
        // The wait is limited even when nothing is pending, so that a signal arriving just before
        // poll is still noticed within 200 ms.
        const int ready = ::poll(&pfd, 1, frames.Pending() ? kGapMs : 200);
        // A signal broke the wait: go back to the top, where its flag is read.
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (frames.Pending()) {
                log.Line("discard partial frame");
                frames.Discard();
            }
            continue;
        }
        // poll returns at once for a hang-up, so without the sleep this loop would use a whole
        // processor while no driver is there.
        if ((pfd.revents & POLLIN) == 0) {
            // No driver on the other end (a pseudo-terminal reports a hang-up then): wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const ssize_t n = ::read(line.Fd(), buffer, sizeof buffer);
        // Nothing to read after all, or the other end has closed: the next poll sorts it out.
        if (n <= 0) continue;
        // The echo goes out before frames are cut from the bytes, so noise and frames for other
        // stations come back too, and ahead of the reply.
        if (o.echo) line.Send(Bytes(buffer, buffer + n));
        // Has to be asked before Feed, after which the assembler holds bytes in any case.
        if (!frames.Pending()) firstByte = std::chrono::steady_clock::now();
        frames.Feed(buffer, static_cast<std::size_t>(n));
        Bytes frame;
        // One read may bring several frames, or only part of one; the part stays in the assembler
        // for the next read.
        while (line.Plugged() && frames.Next(frame)) {
            // Counted before the controller sees the frame, so the frame that triggers the pull
            // changes no block state. Frames still waiting behind it are discarded at the top of
            // the loop.
            if (adapter.PullAt()) {
                log.Line("rx frame, then the adapter is pulled");
                adapter.Pull(line);
                break;
            }
            // On a paced line the frame is only complete once its last byte has crossed the wire.
            std::this_thread::sleep_until(firstByte + line.CharTime() * frame.size());
            const Rm7000Controller::Outcome out = controller.OnFrame(frame);
            char text[160];
            std::snprintf(text, sizeof text, "rx %s block=%u flag=%u len=%zu",
                          Rm7000Controller::KindName(out.kind), out.block, out.flag, out.length);
            log.Line(text);
            // A frame already waiting behind this one has its time on the wire counted from here,
            // not from the read that brought both.
            firstByte = std::chrono::steady_clock::now();
            // Leaves before Apply, so a frame without a reply does not use up a number in the
            // fault lists.
            if (out.reply.empty()) continue;
            Bytes reply = out.reply;
            std::string what;
            ReplyFaults::Timing timing;
            // Apply counts replies and may draw at random, so it is called exactly once for each,
            // in the order they are made; otherwise the lists and the seed would pick different
            // ones.
            const bool send = o.faults.Apply(reply, what, timing) == ReplyFaults::Action::Send;
            // The length is the controller's count of data bytes, taken before the faults, so it
            // stays the same for a damaged reply.
            std::snprintf(text, sizeof text, "tx last=%d len=%zu fault=%s%s", out.replyLast ? 1 : 0,
                          out.replyData, what.c_str(), send ? "" : " (not sent)");
            log.Line(text);
            // A dropped reply takes the delay and the other station's frame with it: the line
            // stays silent.
            if (!send) continue;
            // One frame at a time, as the controller serves them: frames that come meanwhile wait.
            SleepMs(o.delayMs + timing.lateMs);
            const Bytes other = o.other.on ? o.other.Frame() : Bytes{};
            if (o.other.on && o.other.before) line.Send(other);
            // A failed write is logged and the loop goes on, so a driver that closes its port does
            // not end the simulator.
            if (!SendReply(line, reply, timing, o.faults)) log.Line("write failed");
            if (o.other.on && !o.other.before) line.Send(other);
        }
    }
}

}  // namespace

// Exit codes: 0 after help or a finished run, 1 when the log or the line cannot be opened, 2 for a
// usage error.
int main(int argc, char** argv) {
    Options o;
    const int parsed = ParseOptions(argc, argv, o);
    if (parsed != 0) return parsed == 1 ? 0 : 2;

    FrameLog log;
    // Opened ahead of the line, because PlugIn already writes its first entry.
    if (!log.Open(o.log)) {
        std::cerr << "rm7000-sim: cannot write the log file " << o.log << "\n";
        return 1;
    }
    if (!o.tty.empty() && (!o.link.empty() || o.unplugAfter != 0 || o.replugByTime)) {
        std::cerr
            << "rm7000-sim: --link, --unplug-after and --replug-after need the pseudo-terminal, not --tty\n";
        return 2;
    }
    SimLine line;
    Adapter adapter(o, log);
    std::string error;
    // Kept as it is for a real tty; PlugIn overwrites it with the new terminal's device.
    std::string path = o.tty;
    const bool opened =
        o.tty.empty() ? adapter.PlugIn(line, path, error) : line.OpenTty(o.tty, o.format, error);
    if (!opened) {
        std::cerr << "rm7000-sim: " << error << "\n";
        return 1;
    }
    if (o.pace) {
        // Nanoseconds per character: 8E1 has 11 bits, so 9600 baud gives 1145833 ns. The ull
        // matters, as 11 times 1000000000 does not fit in 32 bits.
        line.SetCharTime(std::chrono::nanoseconds(1000000000ull * o.format.BitsPerChar() / o.format.baud));
    }
    // The handlers are in place before the path is printed: a script may send SIGUSR1 as soon as
    // it has read that line, and the default action would end the process.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    struct sigaction pull {};
    pull.sa_handler = OnPull;
    ::sigaction(SIGUSR1, &pull, nullptr);
    struct sigaction plugBack {};
    plugBack.sa_handler = OnPlugBack;
    ::sigaction(SIGUSR2, &plugBack, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // The link is preferred because it stays valid across a replug, while the device path may
    // change. endl flushes, so a program reading through a pipe gets the line before Serve starts.
    std::cout << (o.link.empty() ? path : o.link) << std::endl;
    // The address fits in a byte, having been limited to 1 to 247, and the handler name was
    // checked while parsing, so the handler is not null.
    Rm7000Controller controller(static_cast<std::uint8_t>(o.address), MakeAnswerHandler(o.handler),
                                o.answerBlock);
    Serve(line, controller, o, log, adapter);
    // Reached after a stop signal and after a failed replug alike, so the link is removed and the
    // summary printed in both cases.
    adapter.Leave();
    std::cout << o.faults.Summary() << std::endl;
    return 0;
}
