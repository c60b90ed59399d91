#include "gui/Form1Window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "core/FormTexts.h"
#include "core/ReadOnlySettings.h"
#include "core/main.h"
#include "gui/PngFile.h"
#include "platform/DetachedCommand.h"
#include "platform/posix/PosixTcpClient.h"
#include "platform/posix/RegistrySettings.h"

namespace fwflash {
namespace {

constexpr int kWidth = 561;
constexpr int kHeight = 387;
constexpr Fl_Font kWindowFont = FL_HELVETICA;  // stands in for "MS Sans Serif"
constexpr Fl_Fontsize kWindowFontSize = 11;
constexpr Fl_Fontsize kBoldFontSize = 12;
constexpr Fl_Fontsize kMemoFontSize = 9;

Fl_Color ToFl(Rgb c) {
    return fl_rgb_color(c.r, c.g, c.b);
}

// A group box as the platform draws one: an etched frame whose caption sits on its top edge.
class GroupBox final : public Fl_Group {
  public:
    GroupBox(int x, int y, int w, int h, const char* caption) : Fl_Group(x, y, w, h, caption) {
        box(FL_NO_BOX);
        align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
    }

  protected:
    void draw() override {
        if (damage() & ~FL_DAMAGE_CHILD) {
            fl_rectf(x(), y(), w(), h(), color());
            const int top = y() + 6;
            fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), h() - 6, color());
            fl_font(labelfont(), labelsize());
            const int textWidth = static_cast<int>(fl_width(label()));
            fl_rectf(x() + 6, y(), textWidth + 4, labelsize() + 2, color());
            fl_color(labelcolor());
            fl_draw(label(), x() + 8, y() + labelsize());
        }
        draw_children();
    }
};

// The file-open dialog of the platform, filtered to "*.bin" and "*.*". On Windows "*.*" shows every
// file; here that pattern would hide the names without a dot, so the entry shown as "*.*" matches
// "*". It also keeps the toolkit from adding an "All Files (*)" entry of its own, as it does when
// no entry matches everything.
class NativeFileDialog final : public FileDialog {
  public:
    bool Execute() override {
        Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_FILE);
        chooser.filter("*.bin\t*.bin\n*.*\t*");
        const auto slash = fileName_.find_last_of('/');
        if (slash != std::string::npos) {
            chooser.directory(fileName_.substr(0, slash).c_str());
            chooser.preset_file(fileName_.substr(slash + 1).c_str());
        } else {
            chooser.preset_file(fileName_.c_str());
        }
        if (chooser.show() != 0 || chooser.filename() == nullptr) return false;
        fileName_ = chooser.filename();
        return true;
    }
    std::string FileName() const override { return fileName_; }
    void SetFileName(const std::string& name) override { fileName_ = name; }

  private:
    std::string fileName_;
};

// The editable combo box of the platform: one tab stop (the toolkit's list button would be a
// second one), and the list opens from the keyboard with F4 or Alt+Down, as there.
class AddressBox final : public Fl_Input_Choice {
  public:
    AddressBox(int x, int y, int w, int h) : Fl_Input_Choice(x, y, w, h) {
        menubutton()->clear_visible_focus();
    }

    int handle(int event) override {
        // The typing field leaves these keys to the box.
        if (event == FL_KEYBOARD &&
            (Fl::event_key() == FL_F + 4 || (Fl::event_key() == FL_Down && Fl::event_state(FL_ALT) != 0))) {
            menubutton()->popup();
            return 1;
        }
        return Fl_Input_Choice::handle(event);
    }
};

class FltkMessagePump final : public MessagePump {
  public:
    void ProcessMessages() override {
        Fl::check();
        if (watch) watch();
    }
    std::function<void()> watch;  // the self-test looks at the window here
};

class Form1Window final : public FormView {
  public:
    Form1Window(SettingsStore& settings, CommandRunner& addressCacheReset, const CommandLine& commandLine)
        : form_({versionClient_, uploadClient_, dialog_, settings, addressCacheReset, pump_, sleeper_, *this},
                commandLine.ports) {
        Build();
        form_.FormCreate();
        if (commandLine.address) form_.SetAddressText(*commandLine.address);
        ip_adr_->value(form_.AddressText().c_str());
    }

    // Clicks "Версия" the way a user does and reports whether any operation button could be
    // pressed while the query ran.
    bool ClickVersionAndWatchButtons() {
        bool buttonsRested = true;
        pump_.watch = [&] {
            for (const Fl_Widget* b : operationButtons_) buttonsRested = buttonsRested && !b->active();
        };
        for (const auto& [name, widget] : named_) {
            if (std::string(name) == "ver") widget->do_callback();
        }
        pump_.watch = nullptr;
        return buttonsRested;
    }

    void Show() {
        window_->position((Fl::w() - kWidth) / 2, (Fl::h() - kHeight) / 2);
        window_->show();
    }

    Fl_Double_Window& Window() { return *window_; }

    // The controls and their texts, one per line, as the self-test lists them.
    void List(std::FILE* out) const {
        std::fprintf(out, "Form1 \"%s\" %dx%d\n", window_->label(), window_->w(), window_->h());
        for (const auto& [name, widget] : named_) {
            const Fl_Widget* parent = widget->parent() == window_.get() ? nullptr : widget->parent();
            const int px = parent ? parent->x() : 0;
            const int py = parent ? parent->y() : 0;
            std::string text = widget->label() ? widget->label() : "";
            if (widget == ip_adr_) text = ip_adr_->value();
            std::fprintf(out, "%s \"%s\" %d,%d %dx%d%s%s\n", name, text.c_str(), widget->x() - px,
                         widget->y() - py, widget->w(), widget->h(), widget->visible_r() ? "" : " hidden",
                         widget->active_r() ? "" : " inactive");
        }
        for (int i = 0; i < memoBuffer_->count_lines(0, memoBuffer_->length()) + 1; ++i) {
            char* line = memoBuffer_->line_text(memoBuffer_->skip_lines(0, i));
            std::fprintf(out, "Memo1[%d] \"%s\"\n", i + 1, line);
            std::free(line);
        }
        for (int i = 0; i < ip_adr_->menubutton()->size() - 1; ++i) {
            const char* item = ip_adr_->menubutton()->text(i);
            if (item) std::fprintf(out, "ip_adr.list \"%s\"\n", item);
        }
    }

    // The keyboard's tab order, from the address box round to it again, as Tab keys walk it.
    void ListTabOrder(std::FILE* out) {
        ip_adr_->input()->take_focus();
        std::string order;
        for (int step = 0; step < 2 * static_cast<int>(named_.size()); ++step) {
            const Fl_Widget* focus = Fl::focus();
            if (step > 0 && focus == ip_adr_->input()) break;
            std::string name = "?";
            if (focus == ip_adr_->input()) name = "ip_adr";
            if (focus == ip_adr_->menubutton()) name = "ip_adr.list";
            for (const auto& [n, widget] : named_) {
                if (widget == focus) name = n;
            }
            order += (order.empty() ? "" : " ") + name;
            // A Tab key as the window receives one.
            Fl::e_keysym = FL_Tab;
            Fl::e_state = 0;
            Fl::handle(FL_KEYBOARD, window_.get());
        }
        std::fprintf(out, "tab order: %s\n", order.c_str());
    }

    // FormView
    void StatusChanged(const std::string& text) override {
        tcperr_->copy_label(text.c_str());
        tcperr_->redraw();
    }
    void GaugeChanged(int progress, Rgb color) override {
        Gauge1_->value(static_cast<float>(progress));
        Gauge1_->selection_color(ToFl(color));
        gaugeText_ = std::to_string(progress) + "%";
        Gauge1_->label(gaugeText_.c_str());
        Gauge1_->redraw();
    }
    void VersionChanged(const std::string& text) override {
        version_->copy_label(text.c_str());
        version_->redraw_label();
        version_->parent()->redraw();
    }
    // The status line has no room for the reason: it goes into the line's tooltip (and to the log).
    void Problem(const std::string& text) override {
        std::fprintf(stderr, "fwflash: %s\n", text.c_str());
        tcperr_->copy_tooltip(text.c_str());
    }
    void CloseRequested() override { Close(); }

  private:
    // Asked to close by any means: the settings are stored and the window goes.
    void Close() {
        bool canClose = true;
        form_.SetAddressText(ip_adr_->value());
        form_.FormCloseQuery(canClose);
        if (canClose) window_->hide();
    }

    // One operation at a time: the buttons that start one rest while it runs.
    void RunOperation(void (TForm1::*handler)()) {
        for (Fl_Widget* b : operationButtons_) b->deactivate();
        tcperr_->copy_tooltip(nullptr);
        form_.SetAddressText(ip_adr_->value());
        (form_.*handler)();
        for (Fl_Widget* b : operationButtons_) b->activate();
    }

    template <typename W>
    W* Add(const char* name, W* widget) {
        named_.emplace_back(name, widget);
        widget->labelfont(kWindowFont);
        widget->labelsize(kWindowFontSize);
        return widget;
    }

    Fl_Box* Label(const char* name, int x, int y, int w, int h, const char* text) {
        auto* box = Add(name, new Fl_Box(x, y, w, h, text));
        box->box(FL_NO_BOX);
        box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
        return box;
    }

    static void Emphasize(Fl_Widget* w, Fl_Color color) {
        w->labelfont(FL_HELVETICA_BOLD);
        w->labelsize(kBoldFontSize);
        w->labelcolor(color);
    }

    Fl_Button* Button(const char* name, int x, int y, const char* text, void (TForm1::*handler)(),
                      bool operation) {
        auto* button = Add(name, new Fl_Button(x, y, 78, 20, text));
        actions_.push_back(std::make_unique<Action>(Action{this, handler, operation}));
        button->callback(
            [](Fl_Widget*, void* data) {
                auto* a = static_cast<Action*>(data);
                if (a->operation) {
                    a->self->RunOperation(a->handler);
                } else {
                    (a->self->form_.*(a->handler))();
                }
            },
            actions_.back().get());
        if (operation) operationButtons_.push_back(button);
        return button;
    }

    void Build() {
        window_ = std::make_unique<Fl_Double_Window>(kWidth, kHeight, kCaption);
        window_->size_range(kWidth, kHeight, kWidth, kHeight);  // fixed dialog border
        window_->labelfont(kWindowFont);
        window_->labelsize(kWindowFontSize);
        window_->callback(
            [](Fl_Widget*, void* data) {
                // Escape does not close a dialog of this platform; the close box and Alt+F4 do.
                if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
                static_cast<Form1Window*>(data)->Close();
            },
            this);

        // Created in the keyboard tab order: the group box (the address box), the memo,
        // "SD update", "Версия", "Выход", "Обновить".
        // The stand-in font is wider than the original's, so these two keep their right edges
        // (at the window's border) rather than their left ones.
        Label("Label1", 495, 3, 63, 13, kReleaseDate)->align(FL_ALIGN_RIGHT | FL_ALIGN_INSIDE);
        Label("Label2", 495, 15, 63, 13, kMakerAddress)->align(FL_ALIGN_RIGHT | FL_ALIGN_INSIDE);

        auto* group = Add("GroupBox2", new GroupBox(1, 0, 408, 97, "Обновление прошивки RM7402"));
        {
            const int gx = 1, gy = 0;
            Emphasize(Label("Label8", gx + 13, gy + 24, 13, 13, "IP"), fl_rgb_color(0, 128, 0));
            ip_adr_ = Add("ip_adr", new AddressBox(gx + 32, gy + 21, 105, 21));
            ip_adr_->textfont(kWindowFont);
            ip_adr_->textsize(kWindowFontSize - 1);  // the address must fit beside the list button
            for (const char* a : kAddressList) {
                ip_adr_->add(a);
            }
            ip_adr_->when(FL_WHEN_CHANGED);
            ip_adr_->callback(
                [](Fl_Widget* w, void* data) {
                    static_cast<Form1Window*>(data)->form_.SetAddressText(
                        static_cast<Fl_Input_Choice*>(w)->value());
                },
                this);
            Emphasize(Label("Label3", gx + 157, gy + 25, 48, 13, "Версия:"), fl_rgb_color(0, 128, 0));
            version_ = Label("version", gx + 211, gy + 24, 15, 13, nullptr);
            version_->copy_label(form_.VersionText().c_str());
            Gauge1_ = Add("Gauge1", new Fl_Progress(gx + 13, gy + 50, 383, 15));
            Gauge1_->minimum(0);
            Gauge1_->maximum(100);
            Gauge1_->box(FL_DOWN_BOX);
            Gauge1_->color(FL_WHITE);
            GaugeChanged(form_.GaugeProgress(), form_.GaugeColor());
            tcperr_ = Label("tcperr", gx + 11, gy + 71, 387, 13, "");
            tcperr_->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
            Emphasize(tcperr_, fl_rgb_color(0, 0, 255));
        }
        group->end();

        memoBuffer_ = std::make_unique<Fl_Text_Buffer>();
        memoBuffer_->text(kInstructions);
        auto* memo = Add("Memo1", new Fl_Text_Display(1, 103, 560, 282));
        memo->buffer(memoBuffer_.get());
        memo->textfont(FL_HELVETICA);  // stands in for "Arial"
        memo->textsize(kMemoFontSize);
        memo->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);

        Button("Button2", 415, 55, "SD update", &TForm1::Button2Click, true);
        Button("ver", 415, 7, "Версия", &TForm1::verClick, true);
        Button("Button1", 415, 80, "Выход", &TForm1::Button1Click, false);
        Button("Button4", 415, 31, "Обновить", &TForm1::Button4Click, true);
        window_->end();
    }

    struct Action {
        Form1Window* self;
        void (TForm1::*handler)();
        bool operation;
    };

    PosixTcpClient versionClient_;
    PosixTcpClient uploadClient_;
    NativeFileDialog dialog_;
    FltkMessagePump pump_;
    RealSleeper sleeper_;
    TForm1 form_;

    std::unique_ptr<Fl_Text_Buffer> memoBuffer_;  // outlives the window's memo that shows it
    std::unique_ptr<Fl_Double_Window> window_;
    Fl_Input_Choice* ip_adr_ = nullptr;
    Fl_Box* version_ = nullptr;
    Fl_Progress* Gauge1_ = nullptr;
    Fl_Box* tcperr_ = nullptr;
    std::string gaugeText_;
    std::vector<std::pair<const char*, Fl_Widget*>> named_;
    std::vector<Fl_Widget*> operationButtons_;
    std::vector<std::unique_ptr<Action>> actions_;
};

bool SaveScreenshot(Fl_Double_Window& window, const std::string& path) {
    window.make_current();
    std::unique_ptr<uchar[]> pixels(fl_read_image(nullptr, 0, 0, window.w(), window.h()));
    return pixels && WritePng(path, pixels.get(), window.w(), window.h());
}

}  // namespace

int RunWindow(const CommandLine& commandLine) {
    const bool selfTest = commandLine.command == CommandLine::Command::SelfTestWindow;
    const std::string& screenshot = commandLine.screenshot;
    const auto arp = ArpCommandWords(std::getenv("FWFLASH_ARP_COMMAND"));
    if (!arp) {
        std::fputs("fwflash: FWFLASH_ARP_COMMAND has an unterminated quote; fix or unset it\n", stderr);
        return 2;
    }
    Fl::scheme("gtk+");
    Fl::get_system_colors();
    Fl::visual(FL_DOUBLE | FL_INDEX);
    if (selfTest || !screenshot.empty()) {
        // fl_open_display would exit on its own; say what is missing instead.
        if (std::getenv("DISPLAY") == nullptr) {
            std::fputs("fwflash: no display (DISPLAY is not set); run it under xvfb-run\n", stderr);
            return 1;
        }
    }

    RegistrySettings stored(SettingsFilePath(), kSettingsKey);
    ReadOnlySettings readOnly(stored);
    DetachedCommand addressCacheReset(*arp);
    Form1Window form(selfTest ? static_cast<SettingsStore&>(readOnly) : stored, addressCacheReset,
                     commandLine);
    form.Show();
    if (!selfTest) return Fl::run();

    const auto settle = [] {
        for (int i = 0; i < 20 && Fl::check(); ++i) Fl::wait(0.02);
        Fl::flush();
    };
    settle();
    form.List(stdout);
    form.ListTabOrder(stdout);
    const bool rested = form.ClickVersionAndWatchButtons();
    settle();
    std::printf("after ver: operation buttons %s while it ran\n", rested ? "rested" : "stayed usable");
    form.List(stdout);
    int status = 0;
    if (!screenshot.empty() && !SaveScreenshot(form.Window(), screenshot)) {
        std::fprintf(stderr, "fwflash: cannot save the screenshot %s\n", screenshot.c_str());
        status = 1;
    }
    form.Window().hide();
    Fl::check();
    return status;
}

}  // namespace fwflash
