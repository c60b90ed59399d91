/*
 * Turns the command line into a SimOptions, starting from the defaults in its member initializers.
 * ParseSimOptions() walks the words from left to right, handling options without a value first and
 * then pairs of name and value, with Number() checking the numeric ones. The first bad word ends
 * the parse with a message, so a caller never gets a half-filled configuration.
 */
#include "SimOptions.h"

#include <charconv>

namespace rm7402 {
namespace {

// Equals kStreamSize in UploadStream.h (6 + 520192 + 1) and must follow it. It limits --stall-at
// as well as upload-close-after.
constexpr unsigned long long kMaxCloseAfter = 520199;

// Accepts plain decimal digits only: from_chars takes no leading space, plus sign or 0x, and for
// an unsigned type no minus sign. `out` keeps its value on failure. `max` must fit into T, or the
// cast would cut the number.
template <typename T>
bool Number(const std::string& text, T& out, unsigned long long min, unsigned long long max) {
    unsigned long long v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    // An empty text or an overflow sets ec, while p != end catches trailing characters, as in
    // "80x".
    if (ec != std::errc() || p != end || v < min || v > max) return false;
    out = static_cast<T>(v);
    return true;
}

}  // namespace

// The defaults and fault names in this text are written by hand, so they must be changed together
// with SimOptions.h and kModes.
const char* SimUsage() {
    return "usage: rm7402-sim [options]\n"
           "  Plays an RM7402 processor module: the version service (one Modbus TCP read of register\n"
           "  0xF797) and the firmware upload service. After a valid upload it restarts: both services\n"
           "  stay silent for --restart-ms, then the version service answers with the new version.\n"
           "  --bind ADDR            address to listen on (default 127.0.0.1)\n"
           "  --version-port N       version service port (default 800; 0 picks a free one)\n"
           "  --upload-port N        upload service port (default 1200; 0 picks a free one)\n"
           "  --version V            version answered before an upload (default 76)\n"
           "  --new-version V        version answered after an upload (default: one more than it ran)\n"
           "  --restart-ms N         how long the restart takes (default 1500)\n"
           "  --silent-ms N          how long the silent faults hold a connection (default 35000)\n"
           "  --store FILE           keep each received stream (520199 bytes, header included) in FILE\n"
           "  --rcvbuf BYTES         the upload connection's receive buffer (default 4096, as a small\n"
           "                         embedded stack's; 0 leaves the system's)\n"
           "  --stall-at BYTES       stop reading the stream once BYTES have arrived ...\n"
           "  --stall-ms MS          ... for MS milliseconds, then read on\n"
           "  --take-rate N          take the stream at N bytes a second at most (a slow line)\n"
           "  --no-restart           after a valid upload close the connection but keep running:\n"
           "                         the old version stays and keeps answering\n"
           "  --restart-refuses      refuse connections at once while restarting (default: leave\n"
           "                         them unanswered)\n"
           "  --fail MODE            misbehave: refuse-version, version-silent, version-short,\n"
           "                         version-close, refuse-upload, upload-close-after=N, upload-answer,\n"
           "                         upload-silent, no-restart (never answers again after an upload)\n"
           "  --help                 this text\n"
           "  Prints \"listening version=PORT upload=PORT\" when ready, then one line per event; an\n"
           "  upload's line \"timing: ...\" tells how the stream was paced.\n";
}

std::optional<SimOptions> ParseSimOptions(const std::vector<std::string>& args, std::string& error) {
    SimOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            // Returns at once: words after --help are not checked, but an error before it has
            // already ended the parse.
            o.help = true;
            return o;
        }
        // These options take no value, so they must be handled before the next word is required
        // and consumed.
        if (a == "--no-restart" || a == "--restart-refuses") {
            (a == "--no-restart" ? o.noRestart : o.restartRefuses) = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            error = "missing value after " + a;
            return std::nullopt;
        }
        // The next word is taken whatever it looks like: "--bind --help" sets the address to
        // "--help".
        const std::string& v = args[++i];
        bool ok = true;
        if (a == "--bind") {
            // Not checked here; an address that is not IPv4 makes Module::Listen() fail later.
            o.bind = v;
        } else if (a == "--version-port") {
            ok = Number(v, o.versionPort, 0, 65535);
        } else if (a == "--upload-port") {
            ok = Number(v, o.uploadPort, 0, 65535);
        } else if (a == "--version") {
            ok = Number(v, o.version, 0, 65535);
        } else if (a == "--new-version") {
            std::uint16_t n = 0;
            ok = Number(v, n, 0, 65535);
            // Assigned even when Number() failed, which does no harm because the !ok test below
            // then discards `o`.
            o.newVersion = n;
        } else if (a == "--restart-ms") {
            ok = Number(v, o.restartMs, 0, 600000);
        } else if (a == "--silent-ms") {
            ok = Number(v, o.silentMs, 0, 600000);
        } else if (a == "--rcvbuf") {
            ok = Number(v, o.rcvbuf, 0, 16 << 20);
        } else if (a == "--stall-at") {
            std::size_t n = 0;
            ok = Number(v, n, 0, kMaxCloseAfter);
            // Being optional, stallAt tells 0, a stall before the first byte is read, from no
            // stall at all.
            o.stallAt = n;
        } else if (a == "--stall-ms") {
            ok = Number(v, o.stallMs, 0, 600000);
        } else if (a == "--take-rate") {
            ok = Number(v, o.takeRate, 0, 1ULL << 30);
        } else if (a == "--store") {
            o.store = v;
        } else if (a == "--fail") {
            static const std::pair<const char*, Fault> kModes[] = {
                {"refuse-version", Fault::RefuseVersion}, {"version-silent", Fault::VersionSilent},
                {"version-short", Fault::VersionShort},   {"version-close", Fault::VersionClose},
                {"refuse-upload", Fault::RefuseUpload},   {"upload-answer", Fault::UploadAnswer},
                {"upload-silent", Fault::UploadSilent},   {"no-restart", Fault::NoRestart}};
            // Stays false unless a name matches, so an unknown mode is reported as a bad value.
            ok = false;
            for (const auto& [name, fault] : kModes) {
                if (v == name) {
                    // There is a single fault field, so a later --fail replaces an earlier one.
                    o.fault = fault;
                    ok = true;
                }
            }
            const std::string prefix = "upload-close-after=";
            // rfind() with position 0 can match only at the start, which makes it a prefix test.
            // For "upload-close-after=1286" the 19 characters of the prefix are cut off and
            // closeAfter becomes 1286; with nothing after the equals sign Number() fails.
            if (v.rfind(prefix, 0) == 0) {
                o.fault = Fault::UploadCloseAfter;
                ok = Number(v.substr(prefix.size()), o.closeAfter, 0, kMaxCloseAfter);
            }
        } else {
            error = "unknown option " + a;
            return std::nullopt;
        }
        if (!ok) {
            error = "bad value \"" + v + "\" for " + a;
            return std::nullopt;
        }
    }
    return o;
}

}  // namespace rm7402
