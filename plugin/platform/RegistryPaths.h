// Where gwlink's configuration lives in the registry.
#pragma once

#include <string>

#ifndef GWLINK_HOST_VENDOR
#define GWLINK_HOST_VENDOR "HostVendor"
#endif

namespace platform {

// "Debug" lives here.
inline std::string DriversKey() {
    return std::string("HKEY_LOCAL_MACHINE\\Software\\") + GWLINK_HOST_VENDOR + "\\Gateway Server\\Drivers";
}

// A device type's key: "Enable", its parameters, and the transport's own values.
inline std::string DeviceTypeKey(const char* typeName) {
    return DriversKey() + "\\RM7000\\Settings\\" + typeName;
}

}  // namespace platform
