// The plug-in's eight entry points, as plain C symbols the host finds by name.
#include <cstdio>
#include <exception>

#include "frame/DeviceCatalogue.h"
#include "frame/DeviceInterfaceFactory.h"
#include "frame/GDrvDll.h"

namespace {

// The host calls the exports as free functions and holds the descriptions they hand out for as
// long as the library is loaded, so the catalogue lives exactly as long as the library: made when
// it loads, before any export can be called, and gone when it unloads. (Made on first use instead,
// it would go through the run-time's guard, which on Windows takes a thread-local-storage slot at
// every load of the DLL and never gives it back.)
DeviceCatalogue g_catalogue;

DeviceCatalogue& Catalogue() {
    return g_catalogue;
}

}  // namespace

DllInfo* GDrvDllInfo() {
    // The host keeps the pointer; the record is refilled on every call.
    static DllInfo info;
    info = DllInfo{0x01000000u, 0, "Your company name", "Implements the customer specific gateway drivers"};
    return &info;
}

DeviceDescription* GDrvDllDescription(const GUID* guid) {
    if (guid == nullptr) return nullptr;
    return Catalogue().EnabledDescription(*guid);
}

int GDrvDllInit() {
    // Nothing may cross into the host. A catalogue that could not be built stays as it was, and
    // the host is told: 0, and why on standard error (said without allocating, as memory may be
    // what ran out).
    try {
        Catalogue().Build();
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(
            stderr,
            "gwlink: the device catalogue could not be built (%s); the device types stay as they were\n",
            e.what());
    } catch (...) {
        std::fputs("gwlink: the device catalogue could not be built; the device types stay as they were\n",
                   stderr);
    }
    return 0;
}

int GDrvDllExit() {
    return 1;
}

DrvInterface* GDrvDllCreateInterface(GatewayInterface* gateway, DeviceDescription* desc) {
    if (desc == nullptr) return nullptr;
    const auto type = Catalogue().FindEnabled(desc->GetGUID());
    if (!type) return nullptr;
    try {
        return CreateDeviceInterface(*type, gateway, desc);
    } catch (...) {
        return nullptr;  // out of memory or a driver that failed to construct
    }
}

int GDrvDllDestroyInterface(DrvInterface* iface) {
    if (iface == nullptr) return 0;
    // Any of the four types, enabled or not: a later GDrvDllInit may have disabled the type of a
    // device the host still holds, and that device's thread and port must still go with it.
    const DeviceDescription* desc = iface->GetDescription();
    if (desc == nullptr || !DeviceCatalogue::FindAny(desc->GetGUID())) return 0;
    iface->Destroy(DRV_DESTROY_FREE);
    return 1;
}

int GDrvDllAddInstances() {
    return 0;
}

int GDrvDllAddDevices(DeviceTable* table) {
    if (table == nullptr) return 0;
    try {
        return Catalogue().AddEnabledTo(*table);
    } catch (...) {
        return 0;
    }
}
