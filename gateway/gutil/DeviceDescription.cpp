/*
 * Keeps the description of a device type as plain values (texts, GUID, flags, a DWord count and a
 * list of parameters) and a table of such descriptions. Adding to either list stores a copy, so
 * the caller's object may change or go away afterwards. Lookups give pointers into the stored
 * copies: a change made through one changes the list's own entry, and the pointer must not outlive
 * its owner.
 */
#include "host/GUtil.h"

namespace {
// Building a std::string from a null pointer is undefined, so null becomes empty text here; the
// text getters therefore never return null.
std::string OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}
}  // namespace

// ---- DeviceDescription ----

DeviceDescription::DeviceDescription(const char* name, const char* infoText, const char* projectName)
    : m_name(OrEmpty(name)), m_info(OrEmpty(infoText)), m_project(OrEmpty(projectName)) {}

DeviceDescription::DeviceDescription(const DeviceDescription& other) = default;
DeviceDescription& DeviceDescription::operator=(const DeviceDescription& other) = default;
DeviceDescription::~DeviceDescription() = default;

void DeviceDescription::SetName(const char* name) {
    m_name = OrEmpty(name);
}
void DeviceDescription::SetInfoText(const char* text) {
    m_info = OrEmpty(text);
}
void DeviceDescription::SetProjectName(const char* name) {
    m_project = OrEmpty(name);
}
void DeviceDescription::SetGUID(const GUID& guid) {
    m_guid = guid;
}
const char* DeviceDescription::GetName() const {
    return m_name.c_str();
}
const char* DeviceDescription::GetInfoText() const {
    return m_info.c_str();
}
const char* DeviceDescription::GetProjectName() const {
    return m_project.c_str();
}
const GUID& DeviceDescription::GetGUID() const {
    return m_guid;
}

void DeviceDescription::AddParameter(const ParameterDesc* desc) {
    if (desc != nullptr) m_params.push_back(*desc);
}

// The first match in the order of adding wins. The type tells apart parameters that share an id,
// and PARAM_TYPE_ANY skips that test.
ParameterDesc* DeviceDescription::GetParameterById(std::uint32_t id, std::uint32_t type) {
    for (ParameterDesc& p : m_params) {
        if (p.GetId() == id && (type == PARAM_TYPE_ANY || p.GetType() == type)) return &p;
    }
    return nullptr;
}

std::size_t DeviceDescription::GetParameterCount() const {
    return m_params.size();
}

ParameterDesc* DeviceDescription::GetParameterAt(std::size_t index) {
    return index < m_params.size() ? &m_params[index] : nullptr;
}

// Touches just the bits in the mask: with flags 5, mask 4 and off, 1 is left.
void DeviceDescription::SetFlags(std::uint32_t mask, bool on) {
    if (on) {
        m_flags |= mask;
    } else {
        m_flags &= ~mask;
    }
}

std::uint32_t DeviceDescription::GetFlags() const {
    return m_flags;
}
std::uint32_t DeviceDescription::GetNumOfDWords() const {
    return m_numDWords;
}
void DeviceDescription::SetNumOfDWords(std::uint32_t count) {
    m_numDWords = count;
}

// ---- DeviceTable ----

DeviceTable::DeviceTable() = default;
DeviceTable::~DeviceTable() = default;

void DeviceTable::AddDevice(const DeviceDescription* desc) {
    if (desc != nullptr) m_devices.push_back(*desc);
}

std::size_t DeviceTable::Count() const {
    return m_devices.size();
}

DeviceDescription* DeviceTable::At(std::size_t index) {
    return index < m_devices.size() ? &m_devices[index] : nullptr;
}
