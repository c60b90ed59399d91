#include "gui/fltk/FileChooserDialog.h"

#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>

namespace fwflash {
namespace {

struct Shown {
    FileChooserDialog* self;
    Fl_File_Chooser* chooser;
};

void ReportShown(void* data) {
    const auto* c = static_cast<Shown*>(data);
    const char* selected = c->chooser->value();
    c->self->shown(selected != nullptr ? selected : "");
}

}  // namespace

bool FileChooserDialog::Execute() {
    // On Windows "*.*" shows every file; here that pattern would hide the names without a dot,
    // so the entry shown as "*.*" matches "*".
    Fl_File_Chooser chooser(nullptr, "*.bin\t*.* (*)", Fl_File_Chooser::SINGLE, "Open");
    chooser.preview(0);
    // A name without a folder is looked for in the working folder, as on Windows.
    chooser.value(fileName_.empty() ? "." : fileName_.c_str());
    chooser.show();
    Shown context{this, &chooser};
    if (shown) {
        Fl::add_timeout(0.0, ReportShown, &context);
    }
    while (chooser.shown()) Fl::wait();
    Fl::remove_timeout(ReportShown, &context);
    const char* chosen = chooser.count() > 0 ? chooser.value() : nullptr;
    if (chosen == nullptr) return false;
    fileName_ = chosen;
    return true;
}

}  // namespace fwflash
