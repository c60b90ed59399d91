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
};

// `answers` receives the answers unless options name an --output file; `err` the messages.
// The plug-in must be initialised.
int RunSend(Plugin& plugin, const Options& options, HostGateway& gateway, std::ostream& answers,
            std::ostream& err, const SendLimits& limits = SendLimits{});

}  // namespace gwhost
