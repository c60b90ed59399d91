/*
 * Prints status lines and keeps a progress bar below them on one terminal line. Line() removes the
 * bar, writes the text and draws the bar again, so the two do not run into each other. barShown_
 * tells whether there is a bar to remove, and the destructor removes the last one.
 */
#include "cli/ConsoleView.h"

namespace fwflash {
namespace {

constexpr int kWidth = 40;
constexpr std::size_t kBarLineWidth = kWidth + 7;  // "[", the bar, "] 100%"

}  // namespace

ConsoleView::~ConsoleView() {
    ClearBar();
}

void ConsoleView::ClearBar() {
    if (!barShown_) return;
    // Without terminal sequences the line is blanked with spaces.
    WriteText(err_,
              bar_ == ProgressBar::Terminal ? "\r\033[K" : "\r" + std::string(kBarLineWidth, ' ') + "\r");
    std::fflush(err_);
    barShown_ = false;
}

void ConsoleView::DrawBar() {
    // progress_ is -1 until the first gauge change, so no bar appears before then.
    if (bar_ == ProgressBar::Off || progress_ < 0) return;
    // Integer division rounds down: 37 percent gives 37 * 40 / 100 = 14 marks and 26 spaces.
    const int filled = progress_ * kWidth / 100;
    std::string bar = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(kWidth - filled), ' ') + "] " +
                      std::to_string(progress_) + "%";
    WriteText(err_, bar);
    std::fflush(err_);
    barShown_ = true;
}

void ConsoleView::Line(std::FILE* stream, const std::string& text) {
    ClearBar();
    WriteText(stream, text + "\n");
    std::fflush(stream);
    DrawBar();
}

void ConsoleView::StatusChanged(const std::string& text) {
    if (text == status_) return;
    status_ = text;
    Line(out_, text);
}

void ConsoleView::GaugeChanged(int progress, Rgb) {
    if (progress == progress_) return;
    progress_ = progress;
    DrawBar();
}

void ConsoleView::VersionChanged(const std::string& text) {
    if (!text.empty()) Line(out_, text);
}

void ConsoleView::Problem(const std::string& text) {
    Line(err_, "fwflash: " + text);
}

int ExitStatusFor(const std::string& finalStatus) {
    const std::string ok = " - Ок";
    // The size test comes first because the subtraction would wrap for a text shorter than the
    // suffix.
    const bool succeeded = finalStatus.size() >= ok.size() &&
                           finalStatus.compare(finalStatus.size() - ok.size(), ok.size(), ok) == 0;
    return succeeded ? 0 : 1;
}

}  // namespace fwflash
