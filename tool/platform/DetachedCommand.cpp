/*
 * Starts a command in the background through posix_spawnp and never waits for it to end. Start
 * records each child's process id in `running_`, and ReapFinished later collects those that have
 * ended, at the next Start or on destruction. The word splitting that turns a setting's text into
 * such a command is here as well.
 */
#include "platform/DetachedCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

extern char** environ;

namespace fwflash {

// Collects what has already ended; a command still running is neither waited for nor stopped.
DetachedCommand::~DetachedCommand() {
    ReapFinished();
}

void DetachedCommand::ReapFinished() {
    // WNOHANG makes waitpid return 0 for a child that still runs, and only those stay listed. An
    // error also drops the entry, as there is nothing left to collect.
    std::erase_if(running_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

void DetachedCommand::Start() {
    ReapFinished();
    // A blank setting splits into no words, so nothing is started.
    if (argv_.empty()) return;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    // The child gets no input from the program's terminal and writes no output to it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The signal mask set above takes effect only with its flag. The new session detaches the
    // child from the terminal, so Ctrl+C there does not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    // These pointers lead into the strings of `argv_`, which stay unchanged during the call; the
    // list must end with a null.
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

// Words end at blanks outside quotes, and adjoining quoted and plain pieces form one word. Single
// quotes take everything literally. A quote left open gives nullopt, not a partial list.
std::optional<std::vector<std::string>> SplitCommandWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            // Brings the moved-from string back to a known empty state.
            word.clear();
            inWord = false;
        } else if (c == '\'') {
            const auto end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(text.substr(i + 1, end - i - 1));
            // Jumps to the closing quote; the loop's own step then passes it.
            i = end;
            inWord = true;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) return std::nullopt;
                if (text[i] == '"') break;
                if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
                    ++i;
                word.push_back(text[i]);
            }
            inWord = true;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

std::optional<std::vector<std::string>> ArpCommandWords(const char* envValue) {
    if (envValue == nullptr) return std::vector<std::string>{"ip", "neigh", "flush", "all"};
    return SplitCommandWords(envValue);
}

}  // namespace fwflash
