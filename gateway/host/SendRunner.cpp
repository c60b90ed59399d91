/*
 * Takes one send run from its options to an exit status. What can be rejected without a device
 * (request, device type, parameters, output file) is checked first and ends in kExitUsage; from
 * creating the interface on, trouble ends in kExitFailed. RunSend owns the interface and the
 * output file, Drive opens and closes the device, and SendAll times a SendSession over it.
 * Teardown has a fixed order: close the device, settle its requests, destroy the interface, then
 * count the buffers that did not come back.
 */
#include "SendRunner.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "HexText.h"
#include "HostSystem.h"
#include "RequestSource.h"
#include "ResidentMemory.h"
#include "SendSession.h"
#include "SendStats.h"

namespace gwhost {

namespace {

constexpr std::size_t kMaxRequestSize = 16 * 1024 * 1024;
// These two only feed WaitBound; the driver is not sent them and runs on its own values when the
// options are unset.
constexpr std::uint32_t kTriesIfUnset = 3;
constexpr std::uint32_t kTimeoutIfUnsetMs = 5000;

// Needs dataFile to be set when dataHex is not. Each failure is reported here, so the caller only
// has to return.
std::optional<std::vector<std::uint8_t>> LoadRequest(const Options& o, std::ostream& err) {
    if (o.dataHex) {
        auto bytes = ParseHex(*o.dataHex);
        if (!bytes) err << "gwhost: --data needs hex bytes such as 0102ff, got '" << *o.dataHex << "'\n";
        return bytes;
    }
    std::ifstream in(FilePath(*o.dataFile), std::ios::binary);
    if (!in) {
        err << "gwhost: cannot read the request file " << *o.dataFile << "\n";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    char chunk[64 * 1024];
    // The last read usually comes up short and fails the stream, but gcount still tells its bytes,
    // so they are added before the loop tests again: 100,000 bytes arrive as 65,536 and then
    // 34,464.
    while (in) {
        in.read(chunk, sizeof chunk);
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        // Checked after each chunk, so a huge file is given up at most 64 KiB past the limit;
        // exactly 16 MiB still passes.
        if (bytes.size() > kMaxRequestSize) {
            err << "gwhost: the request file " << *o.dataFile << " is larger than 16 MiB\n";
            return std::nullopt;
        }
    }
    // Reaching the end sets failbit as well, so only badbit tells a real read error here.
    if (in.bad()) {
        err << "gwhost: cannot read the request file " << *o.dataFile << "\n";
        return std::nullopt;
    }
    return bytes;
}

// Names are compared as UTF-8, and the first match wins. The result points into the table, which
// must outlive it.
DeviceDescription* FindDevice(DeviceTable& table, const std::string& name) {
    for (std::size_t i = 0; i < table.Count(); ++i) {
        if (name == PluginTextToUtf8(table.At(i)->GetName())) return table.At(i);
    }
    return nullptr;
}

// Types A and B give 'A', 'B' in quotes; an empty table gives the bare word none.
std::string DeviceNames(DeviceTable& table) {
    std::string names;
    for (std::size_t i = 0; i < table.Count(); ++i)
        names += (i != 0 ? ", '" : "'") + PluginTextToUtf8(table.At(i)->GetName()) + "'";
    return names.empty() ? "none" : names;
}

ParameterDesc* FindParameter(DeviceDescription& device, const std::string& name) {
    for (std::size_t i = 0; i < device.GetParameterCount(); ++i) {
        if (name == PluginTextToUtf8(device.GetParameterAt(i)->GetName())) return device.GetParameterAt(i);
    }
    return nullptr;
}

// Sets each --param on the host's copy of the description; false (and said why) on the first bad one.
bool ApplyParameters(DeviceDescription& device, const Options& o, std::ostream& err) {
    // Stops at the first bad value with the earlier ones already set; the caller then gives up the
    // whole description.
    for (const auto& [name, text] : o.params) {
        ParameterDesc* desc = FindParameter(device, name);
        if (desc == nullptr) {
            std::string names;
            for (std::size_t i = 0; i < device.GetParameterCount(); ++i) {
                names += (i != 0 ? ", '" : "'") + PluginTextToUtf8(device.GetParameterAt(i)->GetName()) + "'";
            }
            err << "gwhost: the device type '" << PluginTextToUtf8(device.GetName()) << "' has no parameter '"
                << name << "'; it has " << (names.empty() ? "none" : names) << "\n";
            return false;
        }
        Parameter& value = *desc->GetParameter();
        // The plug-in compares and keeps texts in the host's code page.
        const std::optional<std::string> pluginText = Utf8ToPluginText(text);
        if (!pluginText) {
            err << "gwhost: '" << text << "' cannot be given to " << name
                << ": it holds characters outside the system's code page\n";
            return false;
        }
        // Non-zero means the value was taken. The rest of the loop body only words the refusal.
        if (value.SetValue(pluginText->c_str()) != 0) continue;
        if (value.GetType() == PARAM_TYPE_ENUM) {
            std::string choices;
            for (std::size_t c = 0; c < value.GetChoices().Count(); ++c) {
                choices += (c != 0 ? ", " : "") + PluginTextToUtf8(value.GetChoices().At(c).text);
            }
            err << "gwhost: '" << text << "' is not a choice of " << name
                << "; choose one of: " << (choices.empty() ? "(none offered)" : choices) << "\n";
        } else {
            err << "gwhost: " << name << " needs a number from 0 to 65535, got '" << text << "'\n";
        }
        return false;
    }
    return true;
}

// Runs the requests on an open device with its channel set up, closes the device, and says how it
// went; true when every one was answered.
bool SendAll(DrvInterface& device, const Options& o, RequestSource& source, HostGateway& gateway,
             SendStats& stats, std::ostream& answers, std::ostream& err, const SendLimits& limits) {
    SessionSettings settings;
    settings.channel = o.channel;
    settings.requests = o.repeat;
    settings.window = o.window;
    settings.reopen = o.reopen;
    settings.expectEcho = o.expectEcho;
    settings.bound = WaitBound(o, limits);
    settings.answersName = o.output.empty() ? std::string("standard output") : o.output;
    settings.grace = limits.grace;
    SendSession session(device, gateway, source, settings, stats, answers, err);
    stats.Start();
    session.Run();
    // The clock stops and the memory is read before Close, so neither figure includes the closing.
    stats.Stop();
    const auto endKib = ResidentKib();
    device.Close();
    // Conclude must follow Close: it treats a request still out as one that nothing more will come
    // for, and it collects what the driver handed back while closing.
    const bool allAnswered = session.Conclude();
    // The warm-up figure is asked for after Conclude, because settling the last requests may be
    // what reaches the warm-up count.
    stats.NoteMemory(session.WarmUpKib(), endKib);
    return allAnswered;
}

// Opens the device and drives it; always leaves it closed. The interface stays the caller's.
int Drive(DrvInterface& device, const DeviceDescription& type, const Options& o, RequestSource& source,
          HostGateway& gateway, SendStats& stats, std::ostream& answers, std::ostream& err,
          const SendLimits& limits) {
    if (device.Open() == 0) {
        err << "gwhost: the device '" << PluginTextToUtf8(type.GetName())
            << "' did not open; check its port or address (--trace shows more)\n";
        device.Close();
        return kExitFailed;
    }
    int code = kExitOk;
    if (device.AddChannel(o.channel) == 0) {
        err << "gwhost: channel " << o.channel << " could not be added\n";
        code = kExitFailed;
    } else {
        // Index 1 carries the tries and index 2 the time-out. They are set once the channel exists
        // and before the first request goes out.
        if (o.tries) device.SetDWord(o.channel, 1, *o.tries);
        if (o.timeoutMs) device.SetDWord(o.channel, 2, *o.timeoutMs);
        if (!SendAll(device, o, source, gateway, stats, answers, err, limits)) code = kExitFailed;
    }
    // After SendAll this is a second Close, which the driver has to accept; when the channel could
    // not be added it is the only one.
    device.Close();
    return code;
}

}  // namespace

std::chrono::milliseconds WaitBound(const Options& o, const SendLimits& limits) {
    // Both factors are 32-bit, so their product fits 64 bits; doubling it and adding might not.
    const std::uint64_t tryTime =
        std::uint64_t{o.tries.value_or(kTriesIfUnset)} * o.timeoutMs.value_or(kTimeoutIfUnsetMs);
    const auto longest = static_cast<std::uint64_t>(limits.longestWait.count());
    const auto extra = static_cast<std::uint64_t>(limits.extraBound.count());
    // The comparison is turned round so that nothing overflows, and extra is tested first because
    // the unsigned subtraction would wrap. With the default limits, 3 tries of 5,000 ms give
    // 60,000 + 2 * 15,000 = 90,000 ms, while a try time above 43,170,000 ms gives the full day.
    if (extra >= longest || tryTime > (longest - extra) / 2) return limits.longestWait;
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(extra + 2 * tryTime));
}

int RunSend(Plugin& plugin, const Options& o, HostGateway& gateway, std::ostream& answers, std::ostream& err,
            const SendLimits& limits) {
    // Optional because the source is built in one of two ways, and not at all when the request
    // cannot be loaded.
    std::optional<RequestSource> source;
    if (o.randomSizes) {
        source.emplace(*o.randomSizes, o.seed);
    } else if (auto request = LoadRequest(o, err)) {
        source.emplace(std::move(*request));
    } else {
        return kExitUsage;
    }

    DeviceTable table;
    plugin.AddDevices(&table);
    DeviceDescription* found = FindDevice(table, o.device);
    if (found == nullptr) {
        err << "gwhost: unknown device type '" << o.device << "'; the plug-in offers " << DeviceNames(table)
            << "\n";
        return kExitUsage;
    }
    // CreateInterface is handed the address of this object, so it has to live until
    // DestroyInterface has run.
    DeviceDescription configured = *found;  // the host's own configured device
    if (!ApplyParameters(configured, o, err)) return kExitUsage;

    std::ofstream file;
    if (!o.output.empty()) {
        // Opened before the device is created, so a bad path costs no traffic. An existing file is
        // emptied here even if the device fails later.
        file.open(FilePath(o.output), std::ios::binary | std::ios::trunc);
        if (!file) {
            err << "gwhost: cannot write the answers to " << o.output << "\n";
            return kExitUsage;
        }
    }
    std::ostream& sink = o.output.empty() ? answers : file;

    DrvInterface* device = plugin.CreateInterface(&gateway, &configured);
    if (device == nullptr) {
        err << "gwhost: the device '" << o.device
            << "' could not be created (the plug-in has no driver for this type, or ran out of memory)\n";
        return kExitFailed;
    }
    SendStats stats;
    int code = Drive(*device, configured, o, *source, gateway, stats, sink, err, limits);
    // Uncollected answers go back while the interface still exists. Buffers still outstanding are
    // counted only after DestroyInterface, the plug-in's last chance to return them.
    gateway.ReturnUncollectedAnswers();
    if (plugin.DestroyInterface(device) == 0) {
        err << "gwhost: the plug-in did not destroy the device's interface object\n";
        code = kExitFailed;
    }
    const std::size_t notBack = gateway.ReleaseOutstanding();
    stats.SetViolations(notBack + gateway.Complaints());
    // A broken buffer rule fails the run even when every request was answered.
    if (notBack != 0 || gateway.Complaints() != 0) code = kExitFailed;
    // Statistics go to the message stream, so the answers stream holds nothing but answers.
    if (o.stats) stats.PrintText(err);
    if (o.statsJson) stats.PrintJson(err);
    if (file.is_open()) {
        const bool writtenSoFar = file.good();  // a failed answer has been said already
        // Closing can fail too and shows it only in the stream's state, hence the look before and
        // after.
        file.close();
        if (writtenSoFar && !file) {
            err << "gwhost: writing the answers to " << o.output << " failed\n";
            code = kExitFailed;
        }
    }
    return code;
}

}  // namespace gwhost
