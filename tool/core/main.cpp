/*
 * Runs the version query, the firmware upload and the SD card image, and loads and stores the
 * settings. The handlers reach the network, dialog, settings and display through the services in
 * s_, so the same steps serve a window and a command line. FormCreate comes before the operations,
 * as it sets the file name and address they use. An operation runs to its end on the caller's
 * thread and processes messages between steps, so a close can arrive in the middle of one;
 * FormCloseQuery then sets `closing`, which ends the polling after an upload.
 */
#include "core/main.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "core/FirmwareImage.h"
#include "core/VersionQuery.h"
#include "platform/FileAccess.h"

namespace fwflash {

// Set by FormCloseQuery and read by ConfirmRestart, which may be further up the same call stack
// when the close is handled inside ProcessMessages().
bool closing = false;

namespace {

using std::chrono::milliseconds;

constexpr int kVersionConnectTimeoutMs = 1000;
constexpr int kVersionReadTimeoutMs = 1000;
constexpr int kUploadConnectTimeoutMs = 1000;
// Replaces the one-second limit from the constructor just before the upload connects.
constexpr int kUploadConnectTimeoutForUploadMs = 15000;
// Also the longest silence after the last chunk: when it runs out, the upload counts as accepted.
constexpr int kUploadReadTimeoutMs = 30000;
// Tied to the gauge: ConfirmRestart adds 2 per poll to 70, so 15 polls end at 100.
constexpr int kRestartPolls = 15;
constexpr std::size_t kRestartAnswerSize = 8;

constexpr milliseconds kAnswerPause{10};
constexpr milliseconds kChunkPause{10};
constexpr milliseconds kFirstChunkExtraPause{100};

const char* const kVersionStatus = "Чтение версии";
const char* const kVersionOk = "Чтение версии - Ок";
const char* const kVersionError = "Чтение версии - ошибка";
const char* const kUploadConnecting = "Программирование - подключение";
const char* const kUploadSending = "Программирование - передача данных";
const char* const kUploadRestarting = "Программирование - перезагрузка";
const char* const kUploadReadingVersion = "Программирование - чтение версии";
const char* const kUploadOk = "Программирование - Ок";
const char* const kUploadError = "Программирование - ошибка";
const char* const kSdStatus = "SD update";
const char* const kSdOk = "SD update - Ок";
const char* const kSdError = "SD update - ошибка";
const char* const kWrongFile = "Неверный файл";

// With '/' as a separator, "fw/a.bin" gives "a.bin"; a path without a separator is returned whole.
std::string FileNamePart(const std::string& path) {
    const auto slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing separator so that a file name can be appended directly. A bare file name
// gives an empty folder, and the result is then a relative path.
std::string FolderPart(const std::string& path) {
    const auto slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

TForm1::TForm1(const FormServices& services, ModulePorts ports) : s_(services), ports_(ports) {
    s_.IP_scan.SetPort(ports_.version);
    s_.IP_scan.SetConnectTimeout(kVersionConnectTimeoutMs);
    s_.IP_scan.SetReadTimeout(kVersionReadTimeoutMs);
    s_.IdTCPClient.SetPort(ports_.upload);
    s_.IdTCPClient.SetConnectTimeout(kUploadConnectTimeoutMs);
    s_.IdTCPClient.SetReadTimeout(kUploadReadTimeoutMs);
    // Every network wait of an operation lets the window repaint and answer meanwhile.
    s_.IP_scan.KeepResponsive(&s_.Application);
    s_.IdTCPClient.KeepResponsive(&s_.Application);
    // Assigned directly, not through SetVersion(), so the view is not told about the placeholder.
    version = "-----";
}

// ---- settings and closing

std::string TForm1::reg_rd(std::uint8_t n) {
    // Slot 1 ("file1") holds the firmware path and slot 2 ("file2") the module address. A missing
    // value and a failed read both come back empty; only LastError() tells them apart.
    return s_.registry.ReadString("file" + std::to_string(n)).value_or(std::string());
}

// The write is the first operand of the condition, so the second setting is still tried after the
// first one failed.
void TForm1::reg_wr(std::uint8_t n, const std::string& text) {
    // The window closes whether or not the settings could be kept; the window tells the user why
    // not. The first reason is the one that matters: both values go to the same place.
    if (!s_.registry.WriteString("file" + std::to_string(n), text) && settingsProblem_.empty()) {
        settingsProblem_ = "the settings could not be saved: " + s_.registry.LastError();
    }
}

void TForm1::FormCreate() {
    std::string file = reg_rd(1);
    // Copied at once, because the next ReadString replaces the store's last error.
    const std::string fileProblem = s_.registry.LastError();
    s_.OpenDialog2.SetFileName(file.empty() ? kDefaultFirmwareFile : file);
    std::string address = reg_rd(2);
    const std::string addressProblem = s_.registry.LastError();
    ip_adr = address.empty() ? kDefaultModuleAddress : address;
    // A missing setting is no fault, but a file that cannot be read is: the defaults are shown
    // then, and the user hears why, once.
    const std::string& problem = fileProblem.empty() ? addressProblem : fileProblem;
    // Left empty when both reads went well, even if both values were missing and defaults were
    // taken.
    settingsProblem_.clear();
    if (!problem.empty()) {
        settingsProblem_ = "the settings could not be read: " + problem;
        s_.view.Problem(settingsProblem_);
    }
}

void TForm1::FormCloseQuery(bool& canClose) {
    // reg_wr keeps the first reason it finds here, so a problem left from start-up must be cleared
    // or it would hide a failed write.
    settingsProblem_.clear();
    reg_wr(1, s_.OpenDialog2.FileName());
    reg_wr(2, ip_adr);
    // "Выход" stores the settings twice (once itself, once on the way out); the user hears once.
    if (!settingsProblem_.empty() && !settingsProblemTold_) {
        settingsProblemTold_ = true;
        s_.view.Problem(settingsProblem_);
    }
    // Set even when saving failed, since the close goes ahead either way.
    closing = true;
    canClose = true;
}

void TForm1::Button1Click() {
    // FormCloseQuery sets this to true in every case, so the result needs no test before the close
    // is requested.
    bool canClose = true;
    FormCloseQuery(canClose);
    s_.view.CloseRequested();
}

// ---- version query

void TForm1::verClick() {
    ver_rd(1);
}

// Returns 0 when a version was read and 1 on failure. With g above 0 it reports status, gauge and
// problems; ConfirmRestart passes 0 so that its polls leave the upload's status and gauge alone.
// The version label changes in both modes.
int TForm1::ver_rd(int g) {
    const bool verbose = g > 0;
    StartAddressCacheReset();
    // Cleared before connecting, so a failed query does not leave an older version on show.
    SetVersion(std::string());
    s_.IP_scan.SetHost(ModuleAddress());
    if (verbose) {
        SetProgress(0);
        SetStatus(kVersionStatus);
    }
    ProcessMessages();

    s_.IP_scan.SetConnectTimeout(kVersionConnectTimeoutMs);
    if (!s_.IP_scan.Connect()) {
        if (verbose) {
            SetStatus(kVersionError);
            s_.view.Problem("no connection to " + ModuleAddress() + ":" + std::to_string(ports_.version) +
                            ": " + s_.IP_scan.LastError());
        }
        return 1;
    }
    if (verbose) SetProgress(10);

    std::array<std::uint8_t, kVersionAnswerSize> answer{};
    // Flush runs only after a good write, and a failure of either skips the pause and the read
    // below.
    bool read = s_.IP_scan.Write(kVersionRequest.data(), kVersionRequest.size()) && s_.IP_scan.Flush();
    if (read) {
        s_.sleeper.Sleep(kAnswerPause);
        read = s_.IP_scan.ReadExactly(answer.data(), answer.size());
    }
    // Closed whether or not the read succeeded, because the same client connects again on the next
    // query or poll.
    s_.IP_scan.Disconnect();
    if (verbose) SetProgress(100);

    if (!read) {
        if (verbose) {
            SetStatus(kVersionError);
            s_.view.Problem("no version answer from " + ModuleAddress() + ": " + s_.IP_scan.LastError());
        }
        return 1;
    }
    if (verbose) SetStatus(kVersionOk);
    // With 0x4C in byte 9 and 0x00 in byte 10 the version shown is "76"; with 0x01 in byte 10 it
    // would be 256 + 76 = "332".
    SetVersion(std::to_string(VersionFromAnswer(answer)));
    return 0;
}

// ---- firmware-file operations

bool TForm1::ChooseFirmwareFile(std::string& path) {
    // Done before the dialog opens, so the red of a failed upload goes away even if the user
    // cancels.
    SetGaugeColor(kGaugeSkyBlue);
    SetProgress(0);
    ProcessMessages();
    // A cancel leaves the status text as it was, and `path` is not touched.
    if (!s_.OpenDialog2.Execute()) return false;
    path = s_.OpenDialog2.FileName();
    // The module's own loader must never be sent as firmware; only the exact name is refused.
    if (FileNamePart(path) == kBootLoaderFileName) {
        SetStatus(kWrongFile);
        return false;
    }
    StartAddressCacheReset();
    return true;
}

// Uploads in fixed stages that the gauge follows: 3 before connecting, 6 once connected, 10 to 60
// while sending, 70 after the wait for a refusal, then up to 100 while polling for the version.
// Once connected, a failure does not return early: `failed` skips the remaining network steps,
// while the disconnect and the final status still happen.
void TForm1::Button4Click() {
    std::string path;
    if (!ChooseFirmwareFile(path)) return;
    SetStatus(kUploadConnecting);
    ProcessMessages();

    std::vector<std::uint8_t> image = NewImageBuffer(kUploadBootOffset);
    // Read straight into the buffer behind the boot block; the size limit keeps it inside.
    // firmware.size is not needed, since the stream has a fixed length and a shorter file leaves
    // FF behind it.
    const FileResult firmware = ReadFileHead(path, image.data() + kUploadFirmwareOffset, kMaxFirmwareSize);
    if (!firmware.ok) {
        // Never send an image without its firmware: stop before connecting.
        SetStatus(kUploadError);
        SetGaugeColor(kGaugeRed);
        s_.view.Problem(firmware.error);
        return;
    }

    s_.IdTCPClient.SetHost(ModuleAddress());
    SetProgress(3);
    ProcessMessages();
    // Must come before Connect(), as the constructor set a shorter limit.
    s_.IdTCPClient.SetConnectTimeout(kUploadConnectTimeoutForUploadMs);
    if (!s_.IdTCPClient.Connect()) {
        SetStatus(kUploadError);
        s_.view.Problem("no connection to " + ModuleAddress() + ":" + std::to_string(ports_.upload) + ": " +
                        s_.IdTCPClient.LastError());
        s_.IdTCPClient.Disconnect();
        return;
    }

    SetProgress(6);
    SetStatus(kUploadSending);
    ProcessMessages();
    // Overwrites bytes 0 to 6. Byte 6 is the boot block's first, so this must follow
    // NewImageBuffer; the firmware starts at 4102 and is not affected.
    WriteUploadHeader(image);
    bool failed = !StreamImage(image.data());

    SetStatus(kUploadRestarting);
    ProcessMessages();
    // After a broken transfer there is no point in waiting up to 30 seconds for an answer.
    if (!failed) {
        // A module that took the image restarts without a word; one that answers refused it.
        std::array<std::uint8_t, kRestartAnswerSize> answer{};
        // True only when all eight bytes arrive. A time-out or a closed connection gives false,
        // which is the good outcome here.
        if (s_.IdTCPClient.ReadExactly(answer.data(), answer.size())) {
            failed = true;
            s_.view.Problem("the module answered instead of restarting: it did not take the image");
        }
    }
    SetProgress(70);
    ProcessMessages();
    // The upload connection is released before the version polls begin on the other client.
    s_.IdTCPClient.Disconnect();

    SetStatus(kUploadReadingVersion);
    ProcessMessages();
    if (!failed) failed = !ConfirmRestart();

    if (failed) {
        SetStatus(kUploadError);
        SetGaugeColor(kGaugeRed);
    } else {
        SetStatus(kUploadOk);
    }
    StartAddressCacheReset();
}

// Sends the stream chunk by chunk and returns false if one could not be sent. After a failure
// nothing more is written, but the loop runs on and the gauge still reaches 60.
bool TForm1::StreamImage(const std::uint8_t* stream) {
    bool failed = false;
    for (std::size_t j = 0; j < kUploadChunkCount; ++j) {
        if (!failed) {
            // Chunk 406 starts at 406 * 1280 = 519680 and has the remaining 519 bytes.
            const Chunk chunk = UploadChunk(j);
            if (s_.IdTCPClient.Write(stream + chunk.offset, chunk.size) && s_.IdTCPClient.Flush()) {
                // The module writes each chunk to flash before it takes the next; the first one
                // also erases, hence the longer pause.
                s_.sleeper.Sleep(kChunkPause);
                // Comes on top of the normal pause, so the first chunk is followed by 110 ms in
                // all.
                if (j == 0) s_.sleeper.Sleep(kFirstChunkExtraPause);
            } else {
                failed = true;
                s_.view.Problem("the connection broke during the upload: " + s_.IdTCPClient.LastError());
            }
        }
        // Maps the chunks to 10 to 60: j = 0 gives 10, j = 203 gives 10 + 10150 / 406 = 35, and j
        // = 406 gives 60.
        SetProgress(10 + static_cast<int>(j * 50 / (kUploadChunkCount - 1)));
        ProcessMessages();
    }
    return !failed;
}

bool TForm1::ConfirmRestart() {
    // Only a failed last poll turns this to false, so leaving the loop early, by an answer or by a
    // close, counts as confirmed.
    bool confirmed = true;
    for (int k = 1; k <= kRestartPolls; ++k) {
        // Asked before `closing` is tested, so at least one query is made even if the close came
        // during the transfer.
        if (ver_rd(0) == 0) break;
        // Closing the window ends the wait; nobody is left to read the outcome.
        if (closing) break;
        // The first failed poll shows 72, the fifteenth 100.
        SetProgress(70 + 2 * k);
        ProcessMessages();
        StartAddressCacheReset();
        if (k == kRestartPolls) confirmed = false;
    }
    SetProgress(100);
    if (!confirmed) {
        s_.view.Problem("the module did not answer after the upload; check it, then read its version");
    }
    return confirmed;
}

// Builds the SD card image from the chosen firmware and writes it to the firmware's own folder. It
// needs no connection, and a failed read ends it before the output file is touched.
void TForm1::Button2Click() {
    std::string path;
    if (!ChooseFirmwareFile(path)) return;
    SetStatus(kSdStatus);
    ProcessMessages();

    std::vector<std::uint8_t> image = NewImageBuffer(kSdBootOffset);
    const FileResult firmware = ReadFileHead(path, image.data() + kSdFirmwareOffset, kMaxFirmwareSize);
    if (!firmware.ok) {
        SetStatus(kSdError);
        s_.view.Problem(firmware.error);
        return;
    }
    // Replaces the first four boot block bytes, so it must follow the copy made by NewImageBuffer.
    WriteSdMark(image);
    // Unlike the upload, the file ends with the firmware: 100000 firmware bytes give 4120 + 100000
    // = 104120 bytes.
    const FileResult written =
        ReplaceFile(FolderPart(path) + kSdImageFileName, image.data(), SdImageSize(firmware.size));
    if (!written.ok) {
        SetStatus(kSdError);
        s_.view.Problem(written.error);
        return;
    }
    SetProgress(100);
    SetStatus(kSdOk);
}

// ---- what the window shows

void TForm1::StartAddressCacheReset() {
    // Start() neither waits nor reports, so callers go on at once and cannot tell whether the
    // command worked.
    s_.DosCommand1.Start();
}

void TForm1::SetStatus(const std::string& text) {
    // Holds the latest status of any kind, successes included, not just TCP errors.
    tcperr = text;
    s_.view.StatusChanged(tcperr);
}

void TForm1::SetProgress(int progress) {
    // ConsoleView relies on this range: above 100 its count of padding spaces would be negative
    // and turn into a huge size.
    Gauge1.progress = std::clamp(progress, 0, 100);
    s_.view.GaugeChanged(Gauge1.progress, Gauge1.color);
}

void TForm1::SetGaugeColor(Rgb color) {
    Gauge1.color = color;
    // Sent with unchanged progress so that a view showing colour can repaint; ConsoleView ignores
    // the repeat.
    s_.view.GaugeChanged(Gauge1.progress, Gauge1.color);
}

void TForm1::SetVersion(const std::string& text) {
    version = text;
    s_.view.VersionChanged(version);
}

std::string TForm1::ModuleAddress() const {
    const char* const blanks = " \t\r\n";
    const auto first = ip_adr.find_first_not_of(blanks);
    // Without this test, a blank address would make substr() throw, as its start would lie past
    // the end.
    if (first == std::string::npos) return std::string();
    return ip_adr.substr(first, ip_adr.find_last_not_of(blanks) - first + 1);
}

void TForm1::ProcessMessages() {
    s_.Application.ProcessMessages();
}

}  // namespace fwflash
