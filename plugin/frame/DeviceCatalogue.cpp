#include "frame/DeviceCatalogue.h"

#include <cstdio>
#include <string>

#include "frame/Rm7000SerialType.h"
#include "frame/TcpTypes.h"
#include "platform/ComPorts.h"
#include "platform/Registry.h"
#include "platform/RegistryPaths.h"

namespace {

struct TypeInfo {
    const char* name;
    const char* info;
    GUID guid;
};

constexpr TypeInfo kTypes[DeviceCatalogue::kTypeCount] = {
    {RM7000_SERIAL_TYPE_NAME,
     "Veltrona RM7000 serial driver",
     {0xE99546A0, 0xC30E, 0x4398, {0x9C, 0x4B, 0xC3, 0xA6, 0xA2, 0xA9, 0x37, 0xE6}}},
    {TCP_LEVEL4_TYPE_NAME,
     "Template Tcp/Ip level 4 driver",
     {0xC4C5DA97, 0x63F0, 0x4E4A, {0xA0, 0x7F, 0x88, 0x28, 0x0E, 0x4E, 0x9A, 0xFD}}},
    {TCP_LEVEL2_ROUTE_TYPE_NAME,
     "Template Tcp/Ip level 2 router driver",
     {0x0A2DA57E, 0xA87A, 0x4BFC, {0x84, 0xB2, 0x6C, 0x8D, 0xF4, 0x5B, 0x39, 0xAA}}},
    {"Template (Custom)",
     "Template custom driver",
     {0xD7564DD2, 0x0190, 0x45FD, {0x9B, 0x65, 0x85, 0x2E, 0xBA, 0x32, 0x69, 0xCA}}},
};

constexpr std::size_t kTextBufferSize = 260;
constexpr std::uint32_t kDefaultTcpPort = 1200;
constexpr unsigned kSerialPortCount = 32;

// Reads the registry text named like the parameter over its default, and chooses that text.
// A registry text that names no entry is refused by the enumeration, so the default stays.
void SetFromRegistry(ParameterDesc& desc, const platform::Registry& registry, const std::string& key,
                     const char* defaultText) {
    GString text(kTextBufferSize);
    text = defaultText;
    Parameter* value = desc.GetParameter();
    value->SetValue(text);
    if (registry.ReadString(key, desc.GetName(), text.GetStringPointer(), text.GetAllocLen())) {
        value->SetValue(text);
    }
}

void AddEnumeration(DeviceDescription& device, const platform::Registry& registry, const std::string& key,
                    std::uint32_t id, const char* name, const ParameterEnum& choices,
                    const char* defaultText) {
    ParameterDesc desc(id, name, &choices, nullptr);
    SetFromRegistry(desc, registry, key, defaultText);
    device.AddParameter(&desc);
}

ParameterEnum YesNo() {
    ParameterEnum choices;
    choices.AddValue(0, "No");
    choices.AddValue(1, "Yes");
    return choices;
}

void AddSerialParameters(DeviceDescription& device, const platform::Registry& registry,
                         const std::string& key) {
    AddEnumeration(device, registry, key, serial_param::PORT, "Port", SerialPortChoices(registry), "COM1");

    ParameterEnum baud;
    for (std::uint32_t rate : {4800u, 9600u, 19200u, 38400u, 57600u, 115200u}) {
        baud.AddValue(rate, std::to_string(rate).c_str());
    }
    AddEnumeration(device, registry, key, serial_param::BAUDRATE, "Baudrate", baud, "115200");

    // The numbers are the platform's serial codes: no, odd, even parity are 0, 1, 2.
    ParameterEnum parity;
    parity.AddValue(0, "No");
    parity.AddValue(2, "Even");
    parity.AddValue(1, "Odd");
    AddEnumeration(device, registry, key, serial_param::PARITY, "Parity", parity, "Even");

    ParameterEnum stopBits;
    stopBits.AddValue(0, "1");
    stopBits.AddValue(1, "1,5");
    stopBits.AddValue(2, "2");
    AddEnumeration(device, registry, key, serial_param::STOPBITS, "Stop bits", stopBits, "1");

    AddEnumeration(device, registry, key, serial_param::MOTOROLA, "Motorola byteorder", YesNo(), "No");

    ParameterEnum address;
    for (std::uint32_t n = 1; n <= 31; ++n) {
        char text[8];
        std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(n));
        address.AddValue(n, text);
    }
    AddEnumeration(device, registry, key, serial_param::ADDRESS, "Address", address, "01");
}

void AddTcpParameters(DeviceDescription& device, const platform::Registry& registry, const std::string& key) {
    {
        ParameterDesc desc(tcp_param::ADDRESS, "Address", PARAM_TYPE_TEXT, "IP address or hostname");
        GString text(kTextBufferSize);
        text = "localhost";
        registry.ReadString(key, desc.GetName(), text.GetStringPointer(), text.GetAllocLen());
        desc.GetParameter()->SetStringValue(text);
        device.AddParameter(&desc);
    }
    {
        ParameterDesc desc(tcp_param::PORT, "Port", PARAM_TYPE_WORD, nullptr);
        std::uint32_t port = kDefaultTcpPort;
        registry.ReadUInt32(key, desc.GetName(), port);
        desc.GetParameter()->SetNumber(port & 0xFFFFu);  // a 16-bit number: the low bits count
        device.AddParameter(&desc);
    }
    AddEnumeration(device, registry, key, tcp_param::MOTOROLA, "Motorola byteorder", YesNo(), "No");
}

}  // namespace

ParameterEnum SerialPortChoices(const platform::Registry& registry) {
    // POSIX always answers like the NT platform: each port is probed.
    const std::string mapKey = SerialPortMapKey();
    ParameterEnum ports;
    for (unsigned n = 0; n < kSerialPortCount; ++n) {
        if (platform::ComPortPresent(registry, mapKey, n + 1))
            ports.AddValue(n, ("COM" + std::to_string(n + 1)).c_str());
    }
    return ports;
}

DeviceCatalogue::DeviceCatalogue() = default;

void DeviceCatalogue::Build() {
    // One round: every value and port mapping comes from the same reading of the registry.
    const platform::Registry registry = platform::Registry::Load();
    std::array<DeviceDescription, kTypeCount> built;
    std::array<std::uint32_t, kTypeCount> enabled{};
    for (std::size_t i = 0; i < kTypeCount; ++i) {
        const TypeInfo& type = kTypes[i];
        const std::string key = platform::DeviceTypeKey(type.name);
        std::uint32_t enable = 1;  // a missing key or value counts as enabled
        registry.ReadUInt32(key, "Enable", enable);
        enabled[i] = enable != 0 ? 1 : 0;

        DeviceDescription& device = built[i];
        device.SetName(type.name);
        device.SetInfoText(type.info);
        device.SetGUID(type.guid);
        switch (static_cast<DeviceType>(i)) {
            case DeviceType::Rm7000Serial:
                AddSerialParameters(device, registry, key);
                break;
            case DeviceType::TcpLevel4:
            case DeviceType::TcpLevel2Route:
                AddTcpParameters(device, registry, key);
                break;
            case DeviceType::Custom:
                break;
        }
    }
    // Built aside and swapped in whole, so that a second build replaces rather than adds.
    std::lock_guard<platform::Mutex> lock(m_mutex);
    for (std::size_t i = 0; i < kTypeCount; ++i) {
        m_descriptions[i] = built[i];
        m_enabled[i] = enabled[i];
    }
}

std::optional<DeviceType> DeviceCatalogue::FindEnabled(const GUID& guid) const {
    std::lock_guard<platform::Mutex> lock(m_mutex);
    for (std::size_t i = 0; i < kTypeCount; ++i) {
        if (m_enabled[i] != 0 && IsEqualGUID(m_descriptions[i].GetGUID(), guid)) {
            return static_cast<DeviceType>(i);
        }
    }
    return std::nullopt;
}

std::optional<DeviceType> DeviceCatalogue::FindAny(const GUID& guid) {
    for (std::size_t i = 0; i < kTypeCount; ++i) {
        if (IsEqualGUID(kTypes[i].guid, guid)) return static_cast<DeviceType>(i);
    }
    return std::nullopt;
}

DeviceDescription* DeviceCatalogue::EnabledDescription(const GUID& guid) {
    const auto type = FindEnabled(guid);
    return type ? &m_descriptions[static_cast<std::size_t>(*type)] : nullptr;
}

int DeviceCatalogue::AddEnabledTo(DeviceTable& table) {
    std::lock_guard<platform::Mutex> lock(m_mutex);
    int added = 0;
    for (std::size_t i = 0; i < kTypeCount; ++i) {
        if (m_enabled[i] == 0) continue;
        table.AddDevice(&m_descriptions[i]);
        ++added;
    }
    return added;
}
