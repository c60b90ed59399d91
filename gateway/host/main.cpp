// gwhost: a stand-in for the gateway host. Loads a driver plug-in, lists its device types, and
// drives one device through it.
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>

#include "CommandLine.h"
#include "HostGateway.h"
#include "ListPrinter.h"
#include "PluginLoader.h"
#include "SendRunner.h"

int main(int argc, char** argv) {
    using namespace gwhost;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParseResult parsed = ParseCommandLine(args);
    if (parsed.options.help) {
        std::cout << UsageText();
        return kExitOk;
    }
    if (!parsed.error.empty()) {
        std::cerr << "gwhost: " << parsed.error << "\n\n" << UsageText();
        return kExitUsage;
    }
    const Options& o = parsed.options;
    // The plug-in reads the file again for every round of look-ups (the catalogue, each device),
    // so a pipe would give it the settings once and defaults afterwards. A missing file is an
    // empty registry.
    struct stat info {};
    if (!o.registry.empty() && ::stat(o.registry.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        std::cerr << "gwhost: --registry " << o.registry
                  << " is not a regular file (a pipe, a device or a directory); save the settings to a "
                     "file and name that file\n";
        return kExitUsage;
    }
    // The plug-in reads its registry when it is initialised, so the file is named before loading.
    if (!o.registry.empty() && ::setenv("GWLINK_REGISTRY", o.registry.c_str(), 1) != 0) {
        std::cerr << "gwhost: cannot set GWLINK_REGISTRY\n";
        return kExitUsage;
    }
    std::string reason;
    const std::unique_ptr<Plugin> plugin =
        Plugin::Load(o.plugin.empty() ? DefaultPluginPath() : o.plugin, reason);
    if (!plugin) {
        std::cerr << "gwhost: " << reason << "\n";
        return kExitUsage;
    }
    if (plugin->Initialise() == 0) {
        std::cerr << "gwhost: the plug-in could not build its list of device types (GDrvDllInit failed; "
                     "its own message above says why)\n";
        return kExitUsage;
    }

    if (o.command == Command::List) {
        DeviceTable table;
        plugin->AddDevices(&table);
        if (o.json) {
            PrintDeviceListJson(table, std::cout);
        } else {
            PrintDeviceList(table, std::cout);
        }
        if (!std::cout.flush()) {
            std::cerr << "gwhost: the list could not be written to standard output\n";
            return kExitFailed;
        }
        return kExitOk;
    }
    HostGateway gateway(o.trace ? stderr : nullptr, stderr);
    return RunSend(*plugin, o, gateway, std::cout, std::cerr);
}
