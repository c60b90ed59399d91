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
    std::optional<std::uint16_t> newVersion;  // default: one more than it ran before the upload
    int restartMs = 1500;
    int silentMs = 35000;  // how long UploadSilent and VersionSilent hold a connection
    std::string store;     // where to keep the received stream
    Fault fault = Fault::None;
    std::size_t closeAfter = 0;
    // The module's receive buffer: a small embedded stack offers a window of a few kilobytes, so
    // that a sender's data waits on the sender's side until the module reads it.
    int rcvbuf = 4096;
    // The module stops reading the stream once it has `stallAt` bytes, for `stallMs`.
    std::optional<std::size_t> stallAt;
    int stallMs = 0;
    // How fast the module takes the stream, in bytes per second (a slow line); 0: as it comes.
    std::size_t takeRate = 0;
    // After a valid upload the module closes the connection as a restarting one does, but keeps
    // running: it stays reachable and answers its old version.
    bool noRestart = false;
    // While it restarts the module refuses connections at once (its network is up, its services
    // are not), instead of leaving them unanswered.
    bool restartRefuses = false;
    bool help = false;
};

// Nothing (and the reason in `error`) when the words make no configuration.
std::optional<SimOptions> ParseSimOptions(const std::vector<std::string>& args, std::string& error);

const char* SimUsage();

}  // namespace rm7402
