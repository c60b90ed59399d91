// The window unit of fwflash: the window's state and its event handlers, which do all the work.
// The handlers know no toolkit: the TCP clients, the file dialog, the settings, the address-cache
// command, the message pump and the pauses come in as interfaces, and what the window shows goes
// out through FormView. The FLTK window, the command line and the tests each bind to them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/CommandRunner.h"
#include "core/FileDialog.h"
#include "core/FormView.h"
#include "core/MessagePump.h"
#include "core/RestartEvidence.h"
#include "core/SettingsStore.h"
#include "core/Sleeper.h"
#include "core/TcpClient.h"

namespace fwflash {

// The unit's closing flag: raised when the window is about to close (by any means), never
// cleared. It is a program-wide flag rather than a member because it belongs to the program's
// life, not to one handler run: the upload's confirmation loop reads it to stop waiting for the
// module while the close that raised it runs inside that loop's message processing. Only the
// window's thread touches it.
extern bool closing;

inline constexpr const char* kDefaultFirmwareFile = "RM7402_bios_update.bin";
inline constexpr const char* kDefaultModuleAddress = "192.168.0.161";
inline constexpr const char* kBootLoaderFileName = "RM7402_boot.bin";
inline constexpr const char* kSdImageFileName = "BOOT.PRG";

// The module's two services. The defaults are the module's; simulators take others.
struct ModulePorts {
    std::uint16_t version = 800;
    std::uint16_t upload = 1200;
};

// How long an upload waits on the module: for it to take more of the stream, and for its word
// after the stream (the upload connection's read time-out). Tests against a simulator shorten it.
inline constexpr std::chrono::milliseconds kUploadWait{30000};

struct FormServices {
    TcpClient& IP_scan;          // version query
    TcpClient& IdTCPClient;      // firmware upload
    FileDialog& OpenDialog2;     // firmware file choice
    SettingsStore& registry;     // the two settings
    CommandRunner& DosCommand1;  // address-cache reset
    MessagePump& Application;    // process-messages call
    Sleeper& sleeper;
    FormView& view;
};

class TForm1 {
  public:
    explicit TForm1(const FormServices& services, ModulePorts ports = {},
                    std::chrono::milliseconds uploadWait = kUploadWait);

    // Window handlers.
    void FormCreate();
    void FormCloseQuery(bool& canClose);
    void Button1Click();  // "Выход"
    void verClick();      // "Версия"
    void Button4Click();  // "Обновить": network upload
    void Button2Click();  // "SD update": BOOT.PRG beside the firmware file

    // Reads the module's version; g > 0 reports through the status line and gauge, otherwise
    // silently. 0 when the version was read and shown, 1 when the query failed.
    int ver_rd(int g);

    // Setting n ("file" + n) of the tool's key; empty when missing.
    std::string reg_rd(std::uint8_t n);
    void reg_wr(std::uint8_t n, const std::string& text);

    // The address box: what the user typed or chose.
    void SetAddressText(const std::string& text) { ip_adr = text; }
    const std::string& AddressText() const { return ip_adr; }
    const std::string& StatusText() const { return tcperr; }
    int GaugeProgress() const { return Gauge1.progress; }
    Rgb GaugeColor() const { return Gauge1.color; }
    const std::string& VersionText() const { return version; }
    // Why the settings could not be read (after FormCreate) or kept (after FormCloseQuery);
    // empty when they could.
    const std::string& SettingsProblem() const { return settingsProblem_; }

  private:
    struct Gauge {
        int progress = 0;
        Rgb color = kGaugeSkyBlue;
    };

    // How a version query on port 800 went.
    struct VersionReply {
        enum class Kind { NoConnection, NoAnswer, Answered };
        Kind kind = Kind::NoConnection;
        std::uint16_t number = 0;
    };
    // The query itself: connect, request, answer, disconnect; `verbose` moves the gauge.
    VersionReply AskVersion(bool verbose);
    // ver_rd with the number read.
    std::optional<std::uint16_t> ReadVersion(bool verbose);
    // A query that leaves no trace in the window (status, gauge and version label stay).
    std::optional<std::uint16_t> ProbeVersion();

    // How the confirmation of a restart ended.
    enum class Confirmation { Confirmed, NoAnswer, NotSeenRestarting, WindowClosed };

    // The steps both firmware-file operations begin with; false when the operation ends there.
    bool ChooseFirmwareFile(std::string& path);
    void StartAddressCacheReset();
    bool StreamImage(const std::uint8_t* stream);
    bool AwaitDelivery();
    bool AwaitRestart(RestartEvidence& evidence);
    Confirmation ConfirmRestart(RestartEvidence& evidence);
    // How many bytes of the stream the module has acknowledged so far.
    std::size_t StreamTaken();
    std::string TakenText(std::size_t taken) const;

    void SetStatus(const std::string& text);
    void SetProgress(int progress);
    void SetGaugeColor(Rgb color);
    void SetVersion(const std::string& text);
    void ProcessMessages();
    // The module's address as the connection takes it: the box's text without the spaces a
    // paste brings along.
    std::string ModuleAddress() const;

    FormServices s_;
    ModulePorts ports_;
    std::chrono::milliseconds uploadWait_;
    std::size_t streamWritten_ = 0;  // bytes of the stream written on the upload connection

    std::string ip_adr;
    std::string tcperr;
    Gauge Gauge1;
    std::string version;
    std::string settingsProblem_;
    bool settingsProblemTold_ = false;
};

}  // namespace fwflash
