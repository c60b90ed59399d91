// Starts one fixed program with its arguments, without a shell: in its own session, with input
// and output on /dev/null, and without waiting for it. Finished runs are reaped at the next start
// and when the runner goes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CommandRunner.h"

namespace fwflash {

class DetachedCommand final : public CommandRunner {
  public:
    // An empty argv starts nothing.
    explicit DetachedCommand(std::vector<std::string> argv) : argv_(std::move(argv)) {}
    ~DetachedCommand() override;
    DetachedCommand(const DetachedCommand&) = delete;
    DetachedCommand& operator=(const DetachedCommand&) = delete;

    void Start() override;

  private:
    void ReapFinished();

    std::vector<std::string> argv_;
    std::vector<pid_t> running_;
};

// The address-cache reset's command: `ip neigh flush all`, or the words of FWFLASH_ARP_COMMAND
// when that is set (`envValue` non-null). The words are split as a shell would split plain words
// and quotes ('...' literal, "..." with \" and \\), but nothing is expanded or run by a shell.
// Nothing (no value) when the text has an unterminated quote.
std::optional<std::vector<std::string>> ArpCommandWords(const char* envValue);

// Splits a command text into words as described above.
std::optional<std::vector<std::string>> SplitCommandWords(std::string_view text);

}  // namespace fwflash
