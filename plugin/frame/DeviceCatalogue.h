// The plug-in's catalogue of device types: one description per device type table, in the tables'
// order, each with an enable flag. Names, info texts, GUIDs and parameters are the tables';
// "Enable" and the parameters' current values come from the device type's registry key when the
// catalogue is built.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "frame/DeviceInterfaceFactory.h"
#include "host/GUtil.h"
#include "platform/Mutex.h"

class DeviceCatalogue {
  public:
    static constexpr std::size_t kTypeCount = DEVICE_TYPES.size();

    DeviceCatalogue();
    DeviceCatalogue(const DeviceCatalogue&) = delete;
    DeviceCatalogue& operator=(const DeviceCatalogue&) = delete;

    // Reads the registry and (re)builds every description; every earlier state is replaced.
    void Build();

    // The first enabled type whose GUID equals `guid`.
    std::optional<DeviceType> FindEnabled(const GUID& guid) const;
    // The type with that GUID, enabled or not, built or not.
    static std::optional<DeviceType> FindAny(const GUID& guid);
    // The description of an enabled type with that GUID, or null.
    DeviceDescription* EnabledDescription(const GUID& guid);
    // Adds each enabled type's description to the table, in order; returns how many.
    int AddEnabledTo(DeviceTable& table);

  private:
    // Guards the descriptions and flags against a rebuild while the host looks things up.
    mutable platform::Mutex m_mutex;
    std::array<DeviceDescription, kTypeCount> m_descriptions;
    std::array<std::uint32_t, kTypeCount> m_enabled{};  // all 0 until Build
};
