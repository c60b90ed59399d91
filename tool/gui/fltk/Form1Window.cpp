#include "gui/Form1Window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "cli/WindowScript.h"
#include "core/Form1.h"
#include "core/FormTexts.h"
#include "core/ReadOnlySettings.h"
#include "core/WindowClosing.h"
#include "gui/fltk/FileChooserDialog.h"
#include "gui/fltk/PngFile.h"
#include "platform/DetachedCommand.h"
#include "platform/System.h"
#include "platform/posix/PosixTcpClient.h"
#include "platform/posix/RegistrySettings.h"

namespace fwflash {
namespace {

using Clock = std::chrono::steady_clock;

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

bool SaveScreenshot(Fl_Double_Window& window, const std::string& path);

class Form1Window final : public FormView {
  public:
    Form1Window(SettingsStore& settings, CommandRunner& addressCacheReset, const CommandLine& commandLine)
        : sleeper_(&pump_),
          form_({versionClient_, uploadClient_, dialog_, settings, addressCacheReset, pump_, sleeper_, *this},
                commandLine.ports, commandLine.uploadWait),
          selfTest_(commandLine.command == CommandLine::Command::SelfTestWindow) {
        if (!commandLine.script.empty()) screenshot_ = commandLine.screenshot;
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
        if (script_ != nullptr && !clickArmed_ && script_->waitStatus != nullptr &&
            text == script_->waitStatus) {
            ArmClick();
        }
        // The notice that the window closes after the upload stays until it does.
        if (noticeShown_) return;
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

    // Settings that could not be read are told once the window is up.
    void TellStartupProblem() {
        if (!form_.SettingsProblem().empty()) Tell(kSettingsNotRead, form_.SettingsProblem());
    }

    // Runs a scripted self-test (cli/WindowScript.h) and reports on standard output.
    int RunScript(const WindowScript& script);

  private:
    // Asked to close by any means: the settings are stored, and the window goes when it may.
    void Close() {
        bool canClose = true;
        form_.SetAddressText(ip_adr_->value());
        form_.FormCloseQuery(canClose);
        if (canClose) Take(closing_.CloseAsked(form_.SettingsProblem()));
    }

    void Take(WindowClosing::Step step) {
        switch (step) {
            case WindowClosing::Step::Stay:
                return;
            case WindowClosing::Step::ShowNotice:
                reacted_ = Clock::now();
                noticeShown_ = true;
                tcperr_->copy_label(kClosingAfterUpload);
                tcperr_->copy_tooltip(kClosingAfterUploadTip);
                tcperr_->redraw();
                return;
            case WindowClosing::Step::TellAndHide:
                reacted_ = Clock::now();
                Tell(kSettingsNotSaved, closing_.Problem());
                break;
            case WindowClosing::Step::HideNow:
                reacted_ = Clock::now();
                break;
        }
        if (operationRunning_) hiddenDuringOperation_ = true;
        window_->hide();
    }

    // A notice the user must see before going on: a message box over the window.
    void Tell(const char* heading, const std::string& reason) {
        if (selfTest_) {
            std::printf("message: %s | %s\n", heading, reason.c_str());
            std::fflush(stdout);
            // Dismissed with Escape, as a user may.
            Fl::add_timeout(0.3, [](void*) { PressKey(FL_Escape); });
        }
        fl_message_title(kCaption);
        fl_alert("%s\n\n%s", heading, reason.c_str());
    }

    // A key as the window that has the keyboard receives it.
    static void PressKey(int key) {
        Fl_Window* target = Fl::modal() != nullptr ? Fl::modal() : Fl::first_window();
        if (target == nullptr) return;
        Fl::e_keysym = key;
        Fl::e_state = 0;
        static char enter[] = "\r";
        static char none[] = "";
        Fl::e_text = key == FL_Enter ? enter : none;
        Fl::e_length = key == FL_Enter ? 1 : 0;
        Fl::handle(FL_KEYBOARD, target);
    }

    // A click of the left mouse button in the middle of `widget`, as the window receives one.
    void Click(Fl_Widget* widget) {
        Fl::e_x = widget->x() + widget->w() / 2;
        Fl::e_y = widget->y() + widget->h() / 2;
        Fl::e_x_root = window_->x() + Fl::e_x;
        Fl::e_y_root = window_->y() + Fl::e_y;
        Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
        Fl::e_state = FL_BUTTON1;
        Fl::e_clicks = 0;
        Fl::e_is_click = 1;
        Fl::handle(FL_PUSH, window_.get());
        Fl::e_state = 0;
        Fl::handle(FL_RELEASE, window_.get());
    }

    Fl_Widget* Named(const char* name) const {
        for (const auto& [n, widget] : named_) {
            if (std::string(n) == name) return widget;
        }
        return nullptr;
    }

    // The scripted click on "Выход" is due script_->clickAfterMs from now; it is delivered by
    // the toolkit's timer, which fires only while the window processes its messages.
    void ArmClick() {
        clickArmed_ = true;
        clickDue_ = Clock::now() + std::chrono::milliseconds(script_->clickAfterMs);
        Fl::add_timeout(
            script_->clickAfterMs / 1000.0,
            [](void* data) {
                auto* self = static_cast<Form1Window*>(data);
                const std::string during = self->form_.StatusText();
                // The toolkit may fire a timer set from inside a late one a little before its due
                // time; the reaction is looked for from the click on.
                const Clock::time_point clicked = Clock::now();
                self->Click(self->Named("Button1"));
                const auto ms = [](Clock::duration d) {
                    return static_cast<long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
                };
                if (self->reacted_ < clicked) {
                    std::printf("close: \"Выход\" during \"%s\": no reaction\n", during.c_str());
                } else {
                    std::printf("close: \"Выход\" during \"%s\": reacted in %ld ms (%s)\n", during.c_str(),
                                ms(std::max(self->reacted_, self->clickDue_) - self->clickDue_),
                                self->noticeShown_ ? "notice shown" : "window closed");
                }
                std::fflush(stdout);
                // The picture of the window as it tells that it closes after the upload.
                if (self->noticeShown_ && !self->screenshot_.empty()) {
                    Fl::flush();
                    if (!SaveScreenshot(*self->window_, self->screenshot_))
                        std::printf("screenshot failed\n");
                }
            },
            this);
    }

    // One operation at a time: the buttons that start one rest while it runs.
    void RunOperation(void (TForm1::*handler)(), WindowClosing::Operation operation) {
        for (Fl_Widget* b : operationButtons_) b->deactivate();
        tcperr_->copy_tooltip(nullptr);
        form_.SetAddressText(ip_adr_->value());
        closing_.OperationStarted(operation);
        operationRunning_ = true;
        (form_.*handler)();
        operationRunning_ = false;
        for (Fl_Widget* b : operationButtons_) b->activate();
        Take(closing_.OperationEnded());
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
                    a->self->RunOperation(a->handler, a->handler == &TForm1::Button4Click
                                                          ? WindowClosing::Operation::Upload
                                                          : WindowClosing::Operation::Other);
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
    FileChooserDialog dialog_;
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
    WindowClosing closing_;
    bool noticeShown_ = false;
    bool selfTest_;
    // The scripted self-test's click on "Выход" and the window's reaction to it.
    const WindowScript* script_ = nullptr;
    Clock::time_point clickDue_{};
    Clock::time_point reacted_{};
    bool clickArmed_ = false;
    std::string screenshot_;  // a scripted self-test's picture of the closing notice
    bool hiddenDuringOperation_ = false;
    bool operationRunning_ = false;
};

int Form1Window::RunScript(const WindowScript& script) {
    script_ = &script;
    dialog_.shown = [](const std::string& selected) {
        std::printf("dialog: selected \"%s\"\n", selected.c_str());
        std::fflush(stdout);
        // Enter takes the file the dialog selected.
        Fl::add_timeout(0.2, [](void*) { PressKey(FL_Enter); });
    };
    const char* button = StartButton(script.start);
    if (button == nullptr) {
        ArmClick();
        const auto limit = Clock::now() + std::chrono::seconds(10);
        while (window_->shown() && Clock::now() < limit) Fl::wait(0.05);
    } else {
        // The operation runs inside the click, as it does for a user.
        Click(Named(button));
        std::printf("operation ended: \"%s\"; the window %s while it ran\n", form_.StatusText().c_str(),
                    hiddenDuringOperation_ ? "closed" : "stayed");
        std::printf("%s\n", GaugeReport(form_.GaugeProgress(), form_.GaugeColor()).c_str());
    }
    std::printf("%s\n", window_->shown() ? "open" : "closed");
    std::fflush(stdout);
    window_->hide();
    Fl::check();
    return 0;
}

bool SaveScreenshot(Fl_Double_Window& window, const std::string& path) {
    window.make_current();
    std::unique_ptr<uchar[]> pixels(fl_read_image(nullptr, 0, 0, window.w(), window.h()));
    return pixels && WritePng(path, pixels.get(), window.w(), window.h());
}

}  // namespace

namespace {

constexpr const char* kWithoutDisplay =
    "start fwflash in a desktop session (or under xvfb-run), or use its command line: "
    "fwflash version, fwflash upload FILE, fwflash sd FILE (fwflash --help)\n";

// FLTK's fatal errors; the one a window meets first is a display that cannot be opened.
[[noreturn]] void CannotOpenDisplay(const char* format, ...) {
    char what[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "fwflash: the window cannot be opened on the display '%s' (%s); check DISPLAY, or %s",
                 display != nullptr ? display : "", what, kWithoutDisplay);
    std::exit(1);
}

}  // namespace

int RunWindow(const CommandLine& commandLine) {
    const bool selfTest = commandLine.command == CommandLine::Command::SelfTestWindow;
    const std::string& screenshot = commandLine.screenshot;
    const auto arpSetting = EnvironmentValue("FWFLASH_ARP_COMMAND");
    const auto arp = ArpCommandWords(arpSetting ? arpSetting->c_str() : nullptr);
    if (!arp) {
        std::fputs("fwflash: FWFLASH_ARP_COMMAND has an unterminated quote; fix or unset it\n", stderr);
        return 2;
    }
    // FLTK alone would exit with "Can't open display:" and nothing else: say what is missing and
    // what to do instead, before it tries.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "fwflash: no display to open the window on (DISPLAY is not set); %s",
                     kWithoutDisplay);
        return 1;
    }
    Fl::fatal = CannotOpenDisplay;
    Fl::scheme("gtk+");
    Fl::get_system_colors();
    Fl::visual(FL_DOUBLE | FL_INDEX);

    RegistrySettings stored(SettingsFilePath(), kSettingsKey);
    ReadOnlySettings readOnly(stored);
    DetachedCommand addressCacheReset(*arp);
    // A scripted self-test closes the window as a user does, settings included.
    const bool keepSettings = selfTest && commandLine.script.empty();
    Form1Window form(keepSettings ? static_cast<SettingsStore&>(readOnly) : stored, addressCacheReset,
                     commandLine);
    form.Show();
    const auto settle = [] {
        for (int i = 0; i < 20 && Fl::check(); ++i) Fl::wait(0.02);
        Fl::flush();
    };
    if (!selfTest) {
        settle();
        form.TellStartupProblem();
        return Fl::run();
    }
    settle();
    form.TellStartupProblem();
    if (!commandLine.script.empty()) return form.RunScript(*FindWindowScript(commandLine.script));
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
