// What the window shows of an operation: the status line, the gauge, the version label. The
// window, the command line and the tests each show (or record) it in their own way.
#pragma once

#include <cstdint>
#include <string>

namespace fwflash {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kGaugeSkyBlue{166, 202, 240};
inline constexpr Rgb kGaugeRed{255, 0, 0};

class FormView {
  public:
    virtual ~FormView() = default;

    virtual void StatusChanged(const std::string& text) = 0;
    virtual void GaugeChanged(int progress, Rgb color) = 0;
    virtual void VersionChanged(const std::string& text) = 0;
    // Why an operation failed, in plain words, where the status line has no room for it.
    virtual void Problem(const std::string& text) = 0;
    // Asks the window to close (the way the title bar's close box does).
    virtual void CloseRequested() = 0;
};

}  // namespace fwflash
