/*
 * Turns the words of the command line into options or into one error text. Run takes the words
 * from left to right and hands each to Word, which deals with the general options and the command
 * and passes the rest of a send line to SendWord. The helpers Value, Flag and Number fetch what an
 * option needs and may move the shared position past the next word. An empty string means success
 * throughout, and the first error ends the reading. Rules that span several options wait for
 * Check, once all words are known.
 */
#include "CommandLine.h"

#include <charconv>
#include <string>

namespace gwhost {

namespace {

constexpr std::uint32_t kMaxRepeat = 1000000;
constexpr std::uint32_t kMaxWindow = 100;  // the driver's queue holds 100 requests
constexpr std::uint32_t kMaxRandomSize = 16 * 1024 * 1024;

// A decimal (or 0x-prefixed hex) 32-bit number, nothing else.
std::optional<std::uint32_t> ParseNumber(const std::string& text) {
    int base = 10;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // A bare 0x is too short for this test, is read as decimal and fails at the x. With digits
    // behind it the prefix is skipped, as from_chars does not accept one: 0x1F gives 31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    std::uint32_t value = 0;
    const auto [stop, ec] = std::from_chars(begin, end, value, base);
    // Refuses empty text, a number beyond 32 bits such as 4294967296, and anything left over
    // behind the digits.
    if (begin == end || ec != std::errc() || stop != end) return std::nullopt;
    return value;
}

constexpr const char* kRequestOnce =
    "give the request once: --data HEX, --data-file PATH or --random-sizes MIN-MAX";

// Serves for one pass over the words: the position and the seed mark are not set back, so each
// command line needs a parser of its own.
class Parser {
  public:
    explicit Parser(const std::vector<std::string>& args) : m_args(args) {}

    ParseResult Run() {
        ParseResult result;
        Options& o = result.options;
        while (m_pos < m_args.size() && result.error.empty()) {
            std::string word = m_args[m_pos++];
            // Must be cleared for each word, or the value of an earlier --name=value would be
            // taken for this one.
            m_inlineValue.reset();
            if (word.starts_with("--")) {
                const std::size_t eq = word.find('=');
                // Splits at the first equals sign only, so --param=speed=9 becomes the word
                // --param with the value speed=9.
                if (eq != std::string::npos) {
                    m_inlineValue = word.substr(eq + 1);
                    word.resize(eq);
                }
            }
            result.error = Word(word, o);
        }
        // Help is let through without Check, so that it works without a command or a device. An
        // error in any word, before or after it, still wins.
        if (!result.error.empty() || o.help) return result;
        result.error = Check(o);
        return result;
    }

  private:
    std::string Word(const std::string& word, Options& o) {
        if (word == "--help" || word == "-h") {
            o.help = true;
            return {};
        }
        if (word == "--plugin") return Value(word, o.plugin);
        if (word == "--registry") return Value(word, o.registry);
        if (word == "--trace") return Flag(word, o.trace);
        // A command is recognised only while none is chosen; a second one, as in list send, ends
        // as an unexpected word. Options of a command must follow it, while those above may stand
        // on either side.
        if (o.command == Command::None) {
            if (word == "list") {
                o.command = Command::List;
                return {};
            }
            if (word == "send") {
                o.command = Command::Send;
                return {};
            }
        }
        if (o.command == Command::List && word == "--json") return Flag(word, o.json);
        if (o.command == Command::Send) return SendWord(word, o);
        if (word.starts_with('-')) return "unknown option '" + word + "'";
        return o.command == Command::None ? "unknown command '" + word + "'"
                                          : "unexpected word '" + word + "'";
    }

    std::string SendWord(const std::string& word, Options& o) {
        std::string text;
        if (word == "--device") return Value(word, o.device);
        if (word == "--output") return Value(word, o.output);
        if (word == "--data" || word == "--data-file") {
            // The value is fetched before the test for a second request, so a missing value is
            // reported first.
            if (auto error = Value(word, text); !error.empty()) return error;
            // Covers all three sources of the request, so giving the same option twice is refused
            // as well.
            if (o.dataHex || o.dataFile || o.randomSizes) return kRequestOnce;
            (word == "--data" ? o.dataHex : o.dataFile) = text;
            return {};
        }
        if (word == "--random-sizes") {
            if (auto error = Value(word, text); !error.empty()) return error;
            if (o.dataHex || o.dataFile || o.randomSizes) return kRequestOnce;
            o.randomSizes = ParseSizes(text);
            if (!o.randomSizes)
                return "--random-sizes needs MIN-MAX in bytes (at most 16777216), got '" + text + "'";
            return {};
        }
        if (word == "--seed") {
            // The seed has a default, so its value cannot show whether it was given; Check needs
            // to know that.
            m_seedGiven = true;
            return Number(word, o.seed);
        }
        if (word == "--window") {
            if (auto error = Number(word, o.window); !error.empty()) return error;
            if (o.window == 0 || o.window > kMaxWindow) return "--window must be from 1 to 100";
            return {};
        }
        if (word == "--expect") {
            if (auto error = Value(word, text); !error.empty()) return error;
            if (text != "echo")
                return "--expect knows only 'echo' (every answer equals its request), got '" + text + "'";
            o.expectEcho = true;
            return {};
        }
        if (word == "--reopen") return Flag(word, o.reopen);
        if (word == "--stats") return Flag(word, o.stats);
        if (word == "--stats-json") return Flag(word, o.statsJson);
        if (word == "--param") {
            if (auto error = Value(word, text); !error.empty()) return error;
            const std::size_t eq = text.find('=');
            // The name must not be empty but the value may be: mode= passes, =5 does not. A
            // further equals sign belongs to the value.
            if (eq == std::string::npos || eq == 0) return "--param needs NAME=VALUE, got '" + text + "'";
            // Repeated parameters are all kept, in the order given, even when they share a name.
            o.params.emplace_back(text.substr(0, eq), text.substr(eq + 1));
            return {};
        }
        if (word == "--channel") return Number(word, o.channel);
        if (word == "--repeat") {
            // Fetched as text and not through Number, so that one message naming the limits serves
            // for both a malformed and an out-of-range number.
            if (auto error = Value(word, text); !error.empty()) return error;
            const auto repeat = ParseNumber(text);
            if (!repeat || *repeat == 0 || *repeat > kMaxRepeat)
                return "--repeat needs a number from 1 to " + std::to_string(kMaxRepeat) + ", got '" + text +
                       "'";
            o.repeat = *repeat;
            return {};
        }
        if (word == "--tries" || word == "--timeout") {
            std::uint32_t value = 0;
            if (auto error = Number(word, value); !error.empty()) return error;
            (word == "--tries" ? o.tries : o.timeoutMs) = value;
            return {};
        }
        if (word.starts_with('-')) return "unknown option '" + word + "'";
        return "unexpected word '" + word + "'";
    }

    // An attached value comes first, and an empty one counts as given. Otherwise the next word is
    // taken whatever it looks like, even with a leading dash, and the position moves on so that
    // Run does not read it as an option.
    std::string Value(const std::string& word, std::string& out) {
        if (m_inlineValue) {
            out = *m_inlineValue;
            return {};
        }
        if (m_pos >= m_args.size()) return word + " needs a value";
        out = m_args[m_pos++];
        return {};
    }

    // Refuses an attached value, so --trace=0 is an error and cannot switch the option on by
    // mistake.
    std::string Flag(const std::string& word, bool& out) {
        if (m_inlineValue) return word + " takes no value";
        out = true;
        return {};
    }

    // Leaves the target untouched on failure, so a default stays in place.
    std::string Number(const std::string& word, std::uint32_t& out) {
        std::string text;
        if (auto error = Value(word, text); !error.empty()) return error;
        const auto value = ParseNumber(text);
        if (!value) return word + " needs a number from 0 to 4294967295, got '" + text + "'";
        out = *value;
        return {};
    }

    // "MIN-MAX", both decimal, MIN <= MAX <= 16 MiB.
    static std::optional<RandomSizes> ParseSizes(const std::string& text) {
        // The first dash divides the bounds. 100-200 gives 100 and 200; in 1-2-3 the upper part is
        // 2-3, which is no number, and in -5 the lower part is empty, so both are refused.
        const std::size_t dash = text.find('-');
        if (dash == std::string::npos) return std::nullopt;
        const auto low = ParseNumber(text.substr(0, dash));
        const auto high = ParseNumber(text.substr(dash + 1));
        // Equal bounds are allowed and give a fixed size.
        if (!low || !high || *low > *high || *high > kMaxRandomSize) return std::nullopt;
        return RandomSizes{*low, *high};
    }

    // Runs after the last word, because the options may come in any order: --seed may stand before
    // the --random-sizes it belongs to.
    std::string Check(const Options& o) const {
        switch (o.command) {
            case Command::None:
                return "say what to do: list or send";
            case Command::List:
                return {};
            case Command::Send:
                if (o.device.empty()) return "send needs --device NAME (gwhost list shows the names)";
                if (!o.dataHex && !o.dataFile && !o.randomSizes)
                    return "send needs the request: --data HEX, --data-file PATH or --random-sizes MIN-MAX";
                if (m_seedGiven && !o.randomSizes) return "--seed goes with --random-sizes";
                return {};
        }
        return {};
    }

    // Held by reference, so the words must outlive the parser.
    const std::vector<std::string>& m_args;
    // Index of the next unread word; both Run and Value move it.
    std::size_t m_pos = 0;
    // What stood behind the equals sign of the current word. No value and an empty value differ:
    // without one, Value turns to the next word.
    std::optional<std::string> m_inlineValue;
    bool m_seedGiven = false;
};

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    // The parser is a temporary that ends with this statement, while the caller's words live on,
    // so its reference holds.
    return Parser(args).Run();
}

std::string UsageText() {
    return R"(usage:
  gwhost [--plugin PATH] [--registry FILE] [--trace] list [--json]
  gwhost [--plugin PATH] [--registry FILE] [--trace] send --device NAME
         [--param NAME=VALUE]... [--channel N] [--tries N] [--timeout MS]
         (--data HEX | --data-file PATH | --random-sizes MIN-MAX [--seed S])
         [--repeat N] [--window K] [--reopen] [--expect echo]
         [--stats] [--stats-json] [--output PATH]

Loads a gateway driver plug-in and drives it as the gateway host does.

  --plugin PATH      the plug-in (default: ../lib/libgwlink.so beside gwhost)
  --registry FILE    registry file the plug-in reads its settings from (sets GWLINK_REGISTRY)
  --trace            write the plug-in's trace lines to standard error
  list               show every enabled device type, its GUID and its parameters
    --json           as one JSON document
  send               open a device of the type NAME and send a request
    --param N=V      set a parameter by name (an enumeration takes one of its choices)
    --channel N      channel to use (default 1)
    --tries N        tries per request (channel DWord 1)
    --timeout MS     time-out per try in milliseconds (channel DWord 2)
    --data HEX       the request as hex bytes, e.g. 0102ff
    --data-file PATH the request as the bytes of a file
    --random-sizes MIN-MAX
                     each request of a random size from MIN to MAX bytes, random bytes
    --seed S         seed of the random requests (default 1), to repeat a run exactly
    --repeat N       send N requests (default 1); a failed one does not stop the run
    --window K       keep up to K requests queued in the driver at once, 1 to 100 (default 1)
    --reopen         before each request, close and open the device again when it
                     reports that it is not connected
    --expect echo    every answer must equal its request; a different one is a wrong
                     answer and fails the run
    --stats          at the end, a summary on standard error: outcomes, re-opens,
                     buffer-rule breaches, latency, throughput
    --stats-json     the same summary as one line of JSON on standard error
    --output PATH    write the answers there instead of standard output

Each answer is one line of lowercase hex, in the order of the requests; a failed
request says why on standard error. Exit status: 0 every request answered, 1 a
request failed or got a wrong answer, or the device did not open, 2 usage error,
unknown device or parameter, or a plug-in that cannot be loaded.
)";
}

}  // namespace gwhost
