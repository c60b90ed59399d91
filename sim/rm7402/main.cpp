// rm7402-sim: an RM7402 processor module on the network, for demos and tests of fwflash.
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Module.h"

int main(int argc, char** argv) {
    std::string error;
    const auto options = rm7402::ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "rm7402-sim: %s\n%s", error.c_str(), rm7402::SimUsage());
        return 2;
    }
    if (options->help) {
        std::fputs(rm7402::SimUsage(), stdout);
        return 0;
    }

    // Every thread leaves SIGINT and SIGTERM to the main thread, which waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    rm7402::Module module(*options, stdout);
    if (!module.Listen()) return 1;
    std::thread version([&] { module.ServeVersion(); });
    std::thread upload([&] { module.ServeUpload(); });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    module.Stop();
    version.join();
    upload.join();
    return 0;
}
