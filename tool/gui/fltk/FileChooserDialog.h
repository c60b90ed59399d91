// The file-open dialog of the FLTK window, filtered to "*.bin" and "*.*". It opens in the folder
// of the file it holds with that file selected, so that Enter takes the file chosen last time.
// It is the toolkit's own chooser: the desktop's dialog, reached through the toolkit, can only
// preset a name for saving and would select the folder's first file instead.
#pragma once

#include <functional>
#include <string>

#include "core/FileDialog.h"

class Fl_File_Chooser;

namespace fwflash {

class FileChooserDialog final : public FileDialog {
  public:
    bool Execute() override;
    std::string FileName() const override { return fileName_; }
    void SetFileName(const std::string& name) override { fileName_ = name; }

    // Called once the dialog is up, with the file it has selected (the self-test looks here).
    std::function<void(const std::string& selected)> shown;

  private:
    std::string fileName_;
};

}  // namespace fwflash
