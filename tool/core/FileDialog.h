// The file-open dialog: it holds a file name (the one last chosen, or the one set at start-up)
// and lets the user choose another.
#pragma once

#include <string>

namespace fwflash {

class FileDialog {
  public:
    virtual ~FileDialog() = default;

    // Shows the dialog; true when a file was chosen (FileName() then holds it), false on cancel.
    virtual bool Execute() = 0;
    virtual std::string FileName() const = 0;
    virtual void SetFileName(const std::string& name) = 0;
};

}  // namespace fwflash
