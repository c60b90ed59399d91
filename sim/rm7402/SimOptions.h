// The command line of rm7402-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rm7402 {

// Ways the simulated module can misbehave, one per failure the tool must survive.
enum class Fault {
    None,
    RefuseVersion,     // no version service: connections refused
    VersionSilent,     // takes the request, never answers
    VersionShort,      // answers with a 9-byte exception answer
    VersionClose,      // closes right after the request
    RefuseUpload,      // no upload service: connections refused
    UploadCloseAfter,  // resets the connection after `closeAfter` bytes of the stream
    UploadAnswer,      // answers 8 bytes after the stream instead of restarting
    UploadSilent,      // keeps the connection open without a word after the stream, then restarts
    NoRestart,         // after an upload the version service never answers again
};

struct SimOptions {
    std::string bind = "127.0.0.1";
    std::uint16_t versionPort = 800;  // 0: any free port
    std::uint16_t uploadPort = 1200;  // 0: any free port
    std::uint16_t version = 76;
    std::optional<std::uint16_t> newVersion;  // default: version + 1
    int restartMs = 1500;
    int silentMs = 35000;  // how long UploadSilent and VersionSilent hold a connection
    std::string store;     // where to keep the received stream
    Fault fault = Fault::None;
    std::size_t closeAfter = 0;
    bool help = false;
};

// Nothing (and the reason in `error`) when the words make no configuration.
std::optional<SimOptions> ParseSimOptions(const std::vector<std::string>& args, std::string& error);

const char* SimUsage();

}  // namespace rm7402
