// The plug-in's eight entry points. Until the catalogue is built they report nothing.
#include "frame/GDrvDll.h"

DllInfo* GDrvDllInfo() {
    static DllInfo info;
    info = DllInfo{0x01000000u, 0, "Your company name", "Implements the customer specific gateway drivers"};
    return &info;
}

DeviceDescription* GDrvDllDescription(const GUID* /*guid*/) {
    return nullptr;
}
int GDrvDllInit() {
    return 1;
}
int GDrvDllExit() {
    return 1;
}
DrvInterface* GDrvDllCreateInterface(GatewayInterface* /*gateway*/, DeviceDescription* /*desc*/) {
    return nullptr;
}
int GDrvDllDestroyInterface(DrvInterface* /*iface*/) {
    return 0;
}
int GDrvDllAddInstances() {
    return 0;
}
int GDrvDllAddDevices(DeviceTable* /*table*/) {
    return 0;
}
