// gwhost send: opens one device through the plug-in, sends the request, prints each answer.
#pragma once

#include <chrono>
#include <ostream>

#include "CommandLine.h"
#include "HostGateway.h"
#include "PluginLoader.h"

namespace gwhost {

// Exit status of gwhost.
enum ExitCode : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

struct SendLimits {
    // The longest wait for one request beyond what its tries and time-outs allow, so that a
    // plug-in that never answers cannot hold gwhost for ever.
    std::chrono::milliseconds extraBound{60000};
    // How long an answer may lag its request buffer's return (or the buffer the answer).
    std::chrono::milliseconds grace{2000};
    // The longest wait for one request whatever its tries and time-outs say: a day is longer
    // than anyone watches a request, and keeps the deadline's arithmetic far from overflow.
    std::chrono::milliseconds longestWait{std::chrono::hours(24)};
};

// How long gwhost waits for one request: the extra bound plus twice the tries times the time-out
// per try (the driver's own values when they are not given), at most `longestWait`.
std::chrono::milliseconds WaitBound(const Options& options, const SendLimits& limits);

// `answers` receives the answers unless options name an --output file; `err` the messages.
// The plug-in must be initialised.
int RunSend(Plugin& plugin, const Options& options, HostGateway& gateway, std::ostream& answers,
            std::ostream& err, const SendLimits& limits = SendLimits{});

}  // namespace gwhost
