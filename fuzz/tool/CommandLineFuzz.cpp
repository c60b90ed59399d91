// fwflash's command line: any words (separated by NUL bytes in the input).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back().push_back(static_cast<char>(data[i]));
        }
    }
    std::string error;
    const auto cl = fwflash::ParseCommandLine(args, error);
    // Either a command or a reason, never neither.
    if (!cl && error.empty()) std::abort();
    if (cl && (cl->ports.version == 0 || cl->ports.upload == 0)) std::abort();
    return 0;
}
