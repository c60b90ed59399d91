// gwhost's command line: the words it accepts and what they ask for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gwhost {

enum class Command { None, List, Send };

// Requests of a random size from `min` to `max` bytes (both included).
struct RandomSizes {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
};

struct Options {
    std::string plugin;    // empty: libgwlink.so beside the binary
    std::string registry;  // empty: leave GWLINK_REGISTRY as it is
    bool trace = false;
    bool help = false;
    Command command = Command::None;

    // list
    bool json = false;

    // send
    std::string device;
    std::vector<std::pair<std::string, std::string>> params;  // name, value text
    std::uint32_t channel = 1;
    std::optional<std::uint32_t> tries;
    std::optional<std::uint32_t> timeoutMs;
    std::optional<std::string> dataHex;
    std::optional<std::string> dataFile;
    std::uint32_t repeat = 1;
    std::string output;                      // empty: standard output
    bool reopen = false;                     // re-open the device when it reports no connection
    std::uint32_t window = 1;                // requests queued at once, 1 to 100
    std::optional<RandomSizes> randomSizes;  // instead of --data / --data-file
    std::uint32_t seed = 1;                  // of the random requests
    bool expectEcho = false;                 // every answer must equal its request
    bool stats = false;                      // summary on standard error
    bool statsJson = false;                  // the summary as one JSON object on standard error
};

struct ParseResult {
    Options options;
    std::string error;  // non-empty: a usage error, said in plain words
};

// argv[0] is not part of `args`.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace gwhost
