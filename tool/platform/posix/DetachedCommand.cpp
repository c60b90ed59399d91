/*
 * Starts the program with posix_spawnp and remembers its process id so that waitpid can collect it
 * later. Start first reaps the runs that have ended, and the destructor reaps once more; neither
 * waits for one that is still running.
 */
#include "platform/DetachedCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

extern char** environ;

namespace fwflash {

DetachedCommand::~DetachedCommand() {
    ReapFinished();
}

void DetachedCommand::ReapFinished() {
    // With WNOHANG, 0 means still running; a process id (reaped now) or -1 (no such child) drops
    // the entry.
    std::erase_if(running_,
                  [](int pid) { return ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) != 0; });
}

void DetachedCommand::Start() {
    ReapFinished();
    if (argv_.empty()) return;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Without the empty mask the program would inherit the signals blocked in this thread.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    // The pointers lead into argv_'s own strings.
    for (std::string& word : argv_) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Whether it starts and how it ends are of no concern to the operations.
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0) {
        running_.push_back(pid);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace fwflash
