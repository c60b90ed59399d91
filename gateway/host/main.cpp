// gwhost: a stand-in for the gateway host. Loads a driver plug-in, lists its device types, and
// drives one device through it.
#include <iostream>

#include "CommandLine.h"
#include "HostGateway.h"
#include "HostSystem.h"
#include "ListPrinter.h"
#include "PluginLoader.h"
#include "SendRunner.h"
#include "WholeLineStream.h"

int main(int argc, char** argv) {
    using namespace gwhost;
    const std::vector<std::string> args = CommandLineWords(argc, argv);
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
    // The plug-in reads its registry when it is initialised, so the file is named before loading.
    std::string error;
    if (!o.registry.empty() && !UseRegistryFile(o.registry, error)) {
        std::cerr << "gwhost: " << error << "\n";
        return kExitUsage;
    }
    const HostProcess process;
    if (!process.Ready(error)) {
        std::cerr << "gwhost: " << error << "\n";
        return kExitFailed;
    }
    std::string pluginPath = o.plugin;
    if (pluginPath.empty() && !DefaultPluginPath(pluginPath, error)) {
        std::cerr << "gwhost: " << error << "\n";
        return kExitUsage;
    }
    std::string reason;
    const std::unique_ptr<Plugin> plugin = Plugin::Load(pluginPath, reason);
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
    // gwhost's words go through the gateway, so that they never cut into a trace line.
    WholeLineBuffer errLines([&gateway](const std::string& line) { gateway.Say(line); });
    std::ostream err(&errLines);
    const int status = RunSend(*plugin, o, gateway, std::cout, err);
    err.flush();
    return status;
}
