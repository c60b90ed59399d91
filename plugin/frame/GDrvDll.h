// The plug-in's eight plain C entry points, as the host finds them with dlsym/GetProcAddress.
#pragma once

#include <cstdint>

#include "frame/DrvInterface.h"
#include "host/GUtil.h"

class GatewayInterface;

struct DllInfo {
    std::uint32_t dwVersion;  // one byte per component, most significant first: 1.0.0.0
    std::uint32_t dwReserved;
    const char* pszCompany;
    const char* pszDescription;
};

#define GWLINK_EXPORT extern "C" __attribute__((visibility("default")))

GWLINK_EXPORT DllInfo* GDrvDllInfo();
GWLINK_EXPORT DeviceDescription* GDrvDllDescription(const GUID* guid);
GWLINK_EXPORT int GDrvDllInit();
GWLINK_EXPORT int GDrvDllExit();
GWLINK_EXPORT DrvInterface* GDrvDllCreateInterface(GatewayInterface* gateway, DeviceDescription* desc);
GWLINK_EXPORT int GDrvDllDestroyInterface(DrvInterface* iface);
GWLINK_EXPORT int GDrvDllAddInstances();
GWLINK_EXPORT int GDrvDllAddDevices(DeviceTable* table);

// Function pointer types for a host that loads the plug-in at run time.
using PFN_GDrvDllInfo = DllInfo* (*)();
using PFN_GDrvDllDescription = DeviceDescription* (*)(const GUID*);
using PFN_GDrvDllInit = int (*)();
using PFN_GDrvDllExit = int (*)();
using PFN_GDrvDllCreateInterface = DrvInterface* (*)(GatewayInterface*, DeviceDescription*);
using PFN_GDrvDllDestroyInterface = int (*)(DrvInterface*);
using PFN_GDrvDllAddInstances = int (*)();
using PFN_GDrvDllAddDevices = int (*)(DeviceTable*);
