#include "core/Form1.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "core/FirmwareImage.h"
#include "core/VersionQuery.h"
#include "platform/FileAccess.h"

namespace fwflash {

bool closing = false;

namespace {

using std::chrono::milliseconds;

constexpr int kVersionConnectTimeoutMs = 1000;
constexpr int kVersionReadTimeoutMs = 1000;
constexpr int kUploadConnectTimeoutMs = 1000;
constexpr int kUploadConnectTimeoutForUploadMs = 15000;
constexpr int kRestartPolls = 15;
constexpr std::size_t kRestartAnswerSize = 8;

constexpr milliseconds kAnswerPause{10};
constexpr milliseconds kChunkPause{10};
constexpr milliseconds kFirstChunkExtraPause{100};
// A version poll may take up to 1 s to connect and 1 s to read; one that fails sooner (a module
// that refuses connections while it starts) still waits out its slot, so that the polls span
// the time the module may need to come back.
constexpr milliseconds kPollSlot{2000};
// How often the module's version is probed while the upload connection waits for its word.
constexpr milliseconds kProbeInterval{2000};
// How often the delivery of the stream is looked at once everything is written.
constexpr milliseconds kDeliveryLook{20};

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

std::string FileNamePart(const std::string& path) {
    const auto slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path) {
    const auto slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The gauge during the stream, 10 to 60: 10 + j × 50 / 406 once the module has taken chunk j.
int StreamProgress(std::size_t taken) {
    const std::size_t chunks = taken >= kUploadStreamSize ? kUploadChunkCount : taken / kUploadChunkSize;
    if (chunks == 0) return 10;
    return 10 + static_cast<int>((chunks - 1) * 50 / (kUploadChunkCount - 1));
}

}  // namespace

TForm1::TForm1(const FormServices& services, ModulePorts ports, std::chrono::milliseconds uploadWait)
    : s_(services), ports_(ports), uploadWait_(uploadWait) {
    s_.IP_scan.SetPort(ports_.version);
    s_.IP_scan.SetConnectTimeout(kVersionConnectTimeoutMs);
    s_.IP_scan.SetReadTimeout(kVersionReadTimeoutMs);
    s_.IdTCPClient.SetPort(ports_.upload);
    s_.IdTCPClient.SetConnectTimeout(kUploadConnectTimeoutMs);
    s_.IdTCPClient.SetReadTimeout(static_cast<int>(uploadWait_.count()));
    // Every network wait of an operation lets the window repaint and answer meanwhile.
    s_.IP_scan.KeepResponsive(&s_.Application);
    s_.IdTCPClient.KeepResponsive(&s_.Application);
    version = "-----";
}

// ---- settings and closing

std::string TForm1::reg_rd(std::uint8_t n) {
    return s_.registry.ReadString("file" + std::to_string(n)).value_or(std::string());
}

void TForm1::reg_wr(std::uint8_t n, const std::string& text) {
    // The window closes whether or not the settings could be kept; the window tells the user why
    // not. The first reason is the one that matters: both values go to the same place.
    if (!s_.registry.WriteString("file" + std::to_string(n), text) && settingsProblem_.empty()) {
        settingsProblem_ = "the settings could not be saved: " + s_.registry.LastError();
    }
}

void TForm1::FormCreate() {
    std::string file = reg_rd(1);
    const std::string fileProblem = s_.registry.LastError();
    s_.OpenDialog2.SetFileName(file.empty() ? kDefaultFirmwareFile : file);
    std::string address = reg_rd(2);
    const std::string addressProblem = s_.registry.LastError();
    ip_adr = address.empty() ? kDefaultModuleAddress : address;
    // A missing setting is no fault, but a file that cannot be read is: the defaults are shown
    // then, and the user hears why, once.
    const std::string& problem = fileProblem.empty() ? addressProblem : fileProblem;
    settingsProblem_.clear();
    if (!problem.empty()) {
        settingsProblem_ = "the settings could not be read: " + problem;
        s_.view.Problem(settingsProblem_);
    }
}

void TForm1::FormCloseQuery(bool& canClose) {
    settingsProblem_.clear();
    reg_wr(1, s_.OpenDialog2.FileName());
    reg_wr(2, ip_adr);
    // "Выход" stores the settings twice (once itself, once on the way out); the user hears once.
    if (!settingsProblem_.empty() && !settingsProblemTold_) {
        settingsProblemTold_ = true;
        s_.view.Problem(settingsProblem_);
    }
    closing = true;
    canClose = true;
}

void TForm1::Button1Click() {
    bool canClose = true;
    FormCloseQuery(canClose);
    s_.view.CloseRequested();
}

// ---- version query

void TForm1::verClick() {
    ver_rd(1);
}

int TForm1::ver_rd(int g) {
    return ReadVersion(g > 0) ? 0 : 1;
}

std::optional<std::uint16_t> TForm1::ReadVersion(bool verbose) {
    StartAddressCacheReset();
    SetVersion(std::string());
    if (verbose) {
        SetProgress(0);
        SetStatus(kVersionStatus);
    }
    ProcessMessages();

    const VersionReply reply = AskVersion(verbose);
    if (reply.kind != VersionReply::Kind::Answered) {
        if (verbose) {
            SetStatus(kVersionError);
            s_.view.Problem(reply.kind == VersionReply::Kind::NoConnection
                                ? "no connection to " + ModuleAddress() + ":" +
                                      std::to_string(ports_.version) + ": " + s_.IP_scan.LastError()
                                : "no version answer from " + ModuleAddress() + ": " +
                                      s_.IP_scan.LastError());
        }
        return std::nullopt;
    }
    if (verbose) SetStatus(kVersionOk);
    SetVersion(std::to_string(reply.number));
    return reply.number;
}

TForm1::VersionReply TForm1::AskVersion(bool verbose) {
    VersionReply reply;
    s_.IP_scan.SetHost(ModuleAddress());
    s_.IP_scan.SetConnectTimeout(kVersionConnectTimeoutMs);
    if (!s_.IP_scan.Connect()) return reply;
    if (verbose) SetProgress(10);

    std::array<std::uint8_t, kVersionAnswerSize> answer{};
    bool read = s_.IP_scan.Write(kVersionRequest.data(), kVersionRequest.size()) && s_.IP_scan.Flush();
    if (read) {
        s_.sleeper.Sleep(kAnswerPause);
        read = s_.IP_scan.ReadExactly(answer.data(), answer.size());
    }
    s_.IP_scan.Disconnect();
    if (verbose) SetProgress(100);
    reply.kind = read ? VersionReply::Kind::Answered : VersionReply::Kind::NoAnswer;
    if (read) reply.number = VersionFromAnswer(answer);
    return reply;
}

std::optional<std::uint16_t> TForm1::ProbeVersion() {
    const VersionReply reply = AskVersion(false);
    if (reply.kind != VersionReply::Kind::Answered) return std::nullopt;
    return reply.number;
}

// ---- firmware-file operations

bool TForm1::ChooseFirmwareFile(std::string& path) {
    SetGaugeColor(kGaugeSkyBlue);
    SetProgress(0);
    ProcessMessages();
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

void TForm1::Button4Click() {
    std::string path;
    if (!ChooseFirmwareFile(path)) return;
    SetStatus(kUploadConnecting);
    ProcessMessages();

    std::vector<std::uint8_t> image = NewImageBuffer(kUploadBootOffset);
    const FileResult firmware = ReadFileHead(path, image.data() + kUploadFirmwareOffset, kMaxFirmwareSize);
    if (!firmware.ok) {
        // Never send an image without its firmware: stop before connecting.
        SetStatus(kUploadError);
        SetGaugeColor(kGaugeRed);
        s_.view.Problem(firmware.error);
        return;
    }

    // The version the module runs now, so that a restart can be told from a module that never
    // took the image. A module that does not answer is uploaded to all the same.
    RestartEvidence evidence(ProbeVersion());

    s_.IdTCPClient.SetHost(ModuleAddress());
    SetProgress(3);
    ProcessMessages();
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
    WriteUploadHeader(image);
    const bool delivered = StreamImage(image.data()) && AwaitDelivery();
    bool failed = !delivered;

    SetStatus(kUploadRestarting);
    ProcessMessages();
    if (!failed) failed = !AwaitRestart(evidence);
    SetProgress(70);
    ProcessMessages();
    // A stream the module did not take whole must not reach it later, after the tool has said
    // that it failed: what is still on its way is thrown away.
    if (delivered) {
        s_.IdTCPClient.Disconnect();
    } else {
        s_.IdTCPClient.Abort();
    }

    SetStatus(kUploadReadingVersion);
    ProcessMessages();
    if (!failed) failed = ConfirmRestart(evidence) != Confirmation::Confirmed;

    if (failed) {
        SetStatus(kUploadError);
        SetGaugeColor(kGaugeRed);
    } else {
        SetStatus(kUploadOk);
    }
    StartAddressCacheReset();
}

bool TForm1::StreamImage(const std::uint8_t* stream) {
    bool failed = false;
    streamWritten_ = 0;
    for (std::size_t j = 0; j < kUploadChunkCount; ++j) {
        if (!failed) {
            const Chunk chunk = UploadChunk(j);
            if (s_.IdTCPClient.Write(stream + chunk.offset, chunk.size) && s_.IdTCPClient.Flush()) {
                streamWritten_ += chunk.size;
                // The module writes each chunk to flash before it takes the next; the first one
                // also erases, hence the longer pause.
                s_.sleeper.Sleep(kChunkPause);
                if (j == 0) s_.sleeper.Sleep(kFirstChunkExtraPause);
            } else {
                failed = true;
                s_.view.Problem("the connection broke during the upload: " + s_.IdTCPClient.LastError() +
                                " (" + TakenText(StreamTaken()) + ")");
            }
        }
        // The gauge shows what the module has taken; after a failure it runs on as the chunks
        // would have.
        SetProgress(failed ? 10 + static_cast<int>(j * 50 / (kUploadChunkCount - 1))
                           : StreamProgress(StreamTaken()));
        ProcessMessages();
    }
    return !failed;
}

bool TForm1::AwaitDelivery() {
    // The module may take the stream slower than it was written (a slow line, a module busy with
    // its flash, a cable pulled for a while): the wait lasts while it keeps taking data and
    // gives up when it takes nothing for as long as a read would wait.
    std::size_t left = s_.IdTCPClient.Outstanding().unacknowledged;
    auto lastProgress = s_.sleeper.Now();
    for (;;) {
        const TcpClient::Delivery d = s_.IdTCPClient.Outstanding();
        const std::size_t taken = streamWritten_ - std::min(d.unacknowledged, streamWritten_);
        if (d.broken) {
            s_.view.Problem("the module reset the connection during the upload (" + TakenText(taken) +
                            "): it did not take the image");
            return false;
        }
        if (d.unacknowledged < left) {
            left = d.unacknowledged;
            lastProgress = s_.sleeper.Now();
        }
        SetProgress(StreamProgress(taken));
        if (d.unacknowledged == 0) return true;
        if (s_.sleeper.Now() - lastProgress >= uploadWait_) {
            s_.view.Problem("the module stopped taking data for " +
                            std::to_string(uploadWait_.count() / 1000) + " s (" + TakenText(taken) + ")");
            return false;
        }
        s_.sleeper.Sleep(kDeliveryLook);
    }
}

bool TForm1::AwaitRestart(RestartEvidence& evidence) {
    // A module that took the image restarts without a word: it closes the connection, or goes
    // silent for the whole wait. One that answers, or resets the connection, refused the image.
    // Meanwhile its version is probed now and then: a module seen away has restarted.
    const auto deadline = s_.sleeper.Now() + uploadWait_;
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - s_.sleeper.Now());
        if (left <= milliseconds::zero()) return true;
        switch (s_.IdTCPClient.AwaitPeer(static_cast<int>(std::min(left, kProbeInterval).count()))) {
            case TcpClient::PeerEvent::Closed:
                return true;
            case TcpClient::PeerEvent::Reset:
                s_.view.Problem(
                    "the module reset the connection after the stream: it did not take the image");
                return false;
            case TcpClient::PeerEvent::Data: {
                std::array<std::uint8_t, kRestartAnswerSize> answer{};
                if (s_.IdTCPClient.ReadExactly(answer.data(), answer.size())) {
                    s_.view.Problem("the module answered instead of restarting: it did not take the image");
                    return false;
                }
                // A few bytes, then the end: a close is the restart, a reset is not.
                if (s_.IdTCPClient.AwaitPeer(0) == TcpClient::PeerEvent::Reset) {
                    s_.view.Problem(
                        "the module reset the connection after the stream: it did not take the image");
                    return false;
                }
                return true;
            }
            case TcpClient::PeerEvent::Quiet:
                break;
        }
        if (s_.sleeper.Now() < deadline && !ProbeVersion()) evidence.SeenAway();
    }
}

TForm1::Confirmation TForm1::ConfirmRestart(RestartEvidence& evidence) {
    Confirmation end = Confirmation::NoAnswer;
    std::optional<std::uint16_t> lastAnswer;
    for (int k = 1; k <= kRestartPolls; ++k) {
        const auto slotEnds = s_.sleeper.Now() + kPollSlot;
        lastAnswer = ReadVersion(false);
        if (lastAnswer && evidence.Judge(*lastAnswer) == RestartEvidence::Verdict::Restarted) {
            end = Confirmation::Confirmed;
            break;
        }
        if (!lastAnswer) evidence.SeenAway();
        // Closing the window ends the wait; the restart stays unconfirmed.
        if (closing) {
            end = Confirmation::WindowClosed;
            break;
        }
        SetProgress(70 + 2 * k);
        ProcessMessages();
        StartAddressCacheReset();
        if (k == kRestartPolls) {
            end = lastAnswer ? Confirmation::NotSeenRestarting : Confirmation::NoAnswer;
            break;
        }
        const auto rest = std::chrono::ceil<milliseconds>(slotEnds - s_.sleeper.Now());
        if (rest > milliseconds::zero()) s_.sleeper.Sleep(rest);
        if (closing) {
            end = Confirmation::WindowClosed;
            break;
        }
    }
    SetProgress(100);
    switch (end) {
        case Confirmation::Confirmed:
            break;
        case Confirmation::NoAnswer:
            s_.view.Problem("the module did not answer after the upload; check it, then read its version");
            break;
        case Confirmation::NotSeenRestarting:
            s_.view.Problem("the module still answers version " + std::to_string(*lastAnswer) +
                            " and was never seen restarting: it has not taken the new firmware");
            break;
        case Confirmation::WindowClosed:
            s_.view.Problem(
                "the window was closed before the module was seen to restart; "
                "read its version before relying on it");
            break;
    }
    return end;
}

std::size_t TForm1::StreamTaken() {
    const std::size_t pending = s_.IdTCPClient.Outstanding().unacknowledged;
    return streamWritten_ - std::min(pending, streamWritten_);
}

std::string TForm1::TakenText(std::size_t taken) const {
    return std::to_string(taken) + " of " + std::to_string(kUploadStreamSize) +
           " bytes had reached the module";
}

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
    WriteSdMark(image);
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
    s_.DosCommand1.Start();
}

void TForm1::SetStatus(const std::string& text) {
    tcperr = text;
    s_.view.StatusChanged(tcperr);
}

void TForm1::SetProgress(int progress) {
    Gauge1.progress = std::clamp(progress, 0, 100);
    s_.view.GaugeChanged(Gauge1.progress, Gauge1.color);
}

void TForm1::SetGaugeColor(Rgb color) {
    Gauge1.color = color;
    s_.view.GaugeChanged(Gauge1.progress, Gauge1.color);
}

void TForm1::SetVersion(const std::string& text) {
    version = text;
    s_.view.VersionChanged(version);
}

std::string TForm1::ModuleAddress() const {
    const char* const blanks = " \t\r\n";
    const auto first = ip_adr.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return ip_adr.substr(first, ip_adr.find_last_not_of(blanks) - first + 1);
}

void TForm1::ProcessMessages() {
    s_.Application.ProcessMessages();
}

}  // namespace fwflash
