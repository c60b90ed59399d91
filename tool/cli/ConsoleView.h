// Shows an operation on a terminal: each new status text as a line on standard output, a version
// number alone on its line, problems on standard error, and a progress bar on standard error
// when that is a terminal (or a console).
#pragma once

#include <cstdio>
#include <string>

#include "core/FormView.h"
#include "platform/System.h"

namespace fwflash {

class ConsoleView final : public FormView {
  public:
    ConsoleView(std::FILE* out, std::FILE* err, ProgressBar bar) : out_(out), err_(err), bar_(bar) {}
    ~ConsoleView() override;
    ConsoleView(const ConsoleView&) = delete;
    ConsoleView& operator=(const ConsoleView&) = delete;

    void StatusChanged(const std::string& text) override;
    void GaugeChanged(int progress, Rgb color) override;
    void VersionChanged(const std::string& text) override;
    void Problem(const std::string& text) override;
    void CloseRequested() override {}

    const std::string& LastStatus() const { return status_; }

  private:
    void Line(std::FILE* stream, const std::string& text);
    void DrawBar();
    void ClearBar();

    std::FILE* out_;
    std::FILE* err_;
    ProgressBar bar_;
    bool barShown_ = false;
    int progress_ = -1;
    std::string status_;
};

// 0 for an operation that ended " - Ок", 1 for any other end.
int ExitStatusFor(const std::string& finalStatus);

}  // namespace fwflash
