#include "frame/DeviceCatalogue.h"

#include <string>

#include "platform/Registry.h"
#include "platform/RegistryPaths.h"

namespace {

constexpr std::size_t kTextBufferSize = 260;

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

void AddChoice(DeviceDescription& device, const platform::Registry& registry, const std::string& key,
               const ParameterRow& row) {
    const ParameterEnum choices = row.choices(registry);
    ParameterDesc desc(row.id, row.name, &choices, row.descriptionText);
    SetFromRegistry(desc, registry, key, row.defaultText);
    device.AddParameter(&desc);
}

// A text that does not fit the buffer with its end is not read, so the default stays.
void AddText(DeviceDescription& device, const platform::Registry& registry, const std::string& key,
             const ParameterRow& row) {
    ParameterDesc desc(row.id, row.name, PARAM_TYPE_TEXT, row.descriptionText);
    GString text(kTextBufferSize);
    text = row.defaultText;
    registry.ReadString(key, desc.GetName(), text.GetStringPointer(), text.GetAllocLen());
    desc.GetParameter()->SetStringValue(text);
    device.AddParameter(&desc);
}

void AddWord(DeviceDescription& device, const platform::Registry& registry, const std::string& key,
             const ParameterRow& row) {
    ParameterDesc desc(row.id, row.name, PARAM_TYPE_WORD, row.descriptionText);
    std::uint32_t number = row.defaultNumber;
    registry.ReadUInt32(key, desc.GetName(), number);
    desc.GetParameter()->SetNumber(number & 0xFFFFu);  // a 16-bit number: the low bits count
    device.AddParameter(&desc);
}

void AddParameter(DeviceDescription& device, const platform::Registry& registry, const std::string& key,
                  const ParameterRow& row) {
    switch (row.kind) {
        case ParameterKind::Choice:
            AddChoice(device, registry, key, row);
            break;
        case ParameterKind::Text:
            AddText(device, registry, key, row);
            break;
        case ParameterKind::Word:
            AddWord(device, registry, key, row);
            break;
    }
}

}  // namespace

DeviceCatalogue::DeviceCatalogue() = default;

void DeviceCatalogue::Build() {
    // One round: every value and port mapping comes from the same reading of the registry.
    const platform::Registry registry = platform::Registry::Load();
    std::array<DeviceDescription, kTypeCount> built;
    std::array<std::uint32_t, kTypeCount> enabled{};
    for (std::size_t i = 0; i < kTypeCount; ++i) {
        const DeviceTypeTable& type = *DEVICE_TYPES[i];
        const std::string key = platform::DeviceTypeKey(type.name);
        std::uint32_t enable = 1;  // a missing key or value counts as enabled
        registry.ReadUInt32(key, "Enable", enable);
        enabled[i] = enable != 0 ? 1 : 0;

        DeviceDescription& device = built[i];
        device.SetName(type.name);
        device.SetInfoText(type.info);
        device.SetGUID(type.guid);
        for (const ParameterRow& row : type.parameters) AddParameter(device, registry, key, row);
    }
    // Built aside and swapped in whole, so that a second build replaces rather than adds.
    std::lock_guard<platform::Mutex> lock(m_mutex);
    for (std::size_t i = 0; i < kTypeCount; ++i) {
        m_descriptions[i] = built[i];
        m_enabled[i] = enabled[i];
    }
}

std::optional<DeviceType> DeviceCatalogue::FindEnabled(const GUID& guid) const {
    // Under the lock, the flags and GUIDs compared come from the same build.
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
        if (IsEqualGUID(DEVICE_TYPES[i]->guid, guid)) return static_cast<DeviceType>(i);
    }
    return std::nullopt;
}

// The pointer refers to the catalogue's own element, so the caller must not delete it.
DeviceDescription* DeviceCatalogue::EnabledDescription(const GUID& guid) {
    const auto type = FindEnabled(guid);
    return type ? &m_descriptions[static_cast<std::size_t>(*type)] : nullptr;
}

int DeviceCatalogue::AddEnabledTo(DeviceTable& table) {
    // Held for the whole pass, so a rebuild cannot change descriptions halfway. With flags 1, 0,
    // 1, 1 the entries 0, 2 and 3 are added and the result is 3.
    std::lock_guard<platform::Mutex> lock(m_mutex);
    int added = 0;
    for (std::size_t i = 0; i < kTypeCount; ++i) {
        if (m_enabled[i] == 0) continue;
        table.AddDevice(&m_descriptions[i]);
        ++added;
    }
    return added;
}
