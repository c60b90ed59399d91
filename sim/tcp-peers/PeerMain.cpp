/*
 * Turns the command line into a config and a fault plan, serves connections with the session of
 * the chosen protocol and waits in sigwait for a stop signal. The exit code is 0 after help or a
 * normal stop, 1 when listening fails and 2 for a bad command line. The session threads share
 * config and plan by reference.
 */
#include "PeerMain.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "PeerIo.h"
#include "Sessions.h"

namespace tcppeer {

int PeerMain(Protocol protocol, int argc, char** argv) {
    // Block the stop signals before any thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    FaultPlan plan;
    const ParsedCommandLine cl = ParseCommandLine(protocol, argc, argv, plan);
    if (cl.help) {
        std::cout << HelpText(protocol, argv[0]);
        return 0;
    }
    if (!cl.error.empty()) {
        std::cerr << argv[0] << ": " << cl.error << "\n"
                  << "Try --help.\n";
        return 2;
    }
    const PeerConfig config = cl.config;
    PeerServer server;
    std::string error;
    auto session = [&config, &plan, protocol](int fd) {
        if (protocol == Protocol::Level4) {
            RunLevel4Session(fd, config, plan);
        } else {
            RunLevel2RouteSession(fd, config, plan);
        }
    };
    if (!server.Start(config.address, config.port, session, error)) {
        std::cerr << argv[0] << ": " << error << "\n";
        return 1;
    }
    if (!config.portFile.empty()) {
        // Written under another name and then renamed, so that a program waiting for the file
        // finds the port complete.
        const std::string tmp = config.portFile + ".tmp";
        std::ofstream(tmp) << server.Port() << "\n";
        std::rename(tmp.c_str(), config.portFile.c_str());
    }
    std::string faults = FaultName(plan.fault);
    // Starts at 1 because plan.fault already heads the list.
    for (std::size_t i = 1; i < plan.mix.size(); ++i) faults += std::string(",") + FaultName(plan.mix[i]);
    std::cout << "listening on " << config.address << ":" << server.Port() << " (fault " << faults << ")"
              << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // Joins the sessions, so none still uses plan when the summary is made.
    server.Stop();
    std::cout << plan.Summary() << std::endl;
    return 0;
}

}  // namespace tcppeer
