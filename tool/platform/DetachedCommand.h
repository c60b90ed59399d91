// Starts one fixed program with its arguments, without a shell and without waiting for it: its
// input and output go nowhere and it gets no window or terminal of its own (on POSIX a session
// of its own; on Windows a hidden, detached process). Finished runs are reaped at the next start
// and when the runner goes.
#pragma once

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
    std::vector<int> running_;  // POSIX process ids not reaped yet; Windows keeps no handle
};

// The address-cache reset's command: `ip neigh flush all` on POSIX, "ARP -d" on Windows, or the
// words of FWFLASH_ARP_COMMAND when that is set (`envValue` non-null). The words are split as a
// shell would split plain words and quotes ('...' literal, "..." with \" and \\), but nothing is
// expanded or run by a shell. Nothing (no value) when the text has an unterminated quote.
std::optional<std::vector<std::string>> ArpCommandWords(const char* envValue);

// Splits a command text into words as described above.
std::optional<std::vector<std::string>> SplitCommandWords(std::string_view text);

// Joins words into one Windows command line that the C run-time's argument parsing (and
// CommandLineToArgvW) splits back into exactly these words: a word with a blank, a tab or a
// double quote, or an empty one, is quoted, with its quotes and the backslashes before them
// escaped.
std::string WindowsCommandLine(const std::vector<std::string>& words);

}  // namespace fwflash
