// A host's two look-ups in a plug-in's catalogue, for tests that load the plug-in as a host does:
// a device type by its name, and a parameter of a configured device set by its name.
#pragma once

#include <cstddef>
#include <string>

#include "host/GUtil.h"

inline DeviceDescription* FindType(DeviceTable& table, const std::string& name) {
    for (std::size_t i = 0; i < table.Count(); ++i) {
        if (name == table.At(i)->GetName()) return table.At(i);
    }
    return nullptr;
}

// True when the device has the parameter and took the value.
inline bool SetParameter(DeviceDescription& device, const std::string& name, const std::string& value) {
    for (std::size_t i = 0; i < device.GetParameterCount(); ++i) {
        if (name == device.GetParameterAt(i)->GetName())
            return device.GetParameterAt(i)->GetParameter()->SetValue(value.c_str()) != 0;
    }
    return false;
}
