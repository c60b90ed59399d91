/*
 * Holds a typed parameter value and the description around it. The type, given at construction,
 * decides which member carries the value: an index into the parameter's own copy of the choices, a
 * 16-bit number, or a text. The setters and getters switch on that type, so text and number are
 * two views of one value. A text that does not fit the type is refused and leaves the old value in
 * place.
 */
#include <charconv>
#include <cstring>
#include <string>

#include "host/GUtil.h"

// ---- ParameterEnum ----

ParameterEnum::ParameterEnum() = default;
ParameterEnum::~ParameterEnum() = default;

void ParameterEnum::Clear() {
    m_entries.clear();
}

void ParameterEnum::AddValue(std::uint32_t number, const char* text) {
    m_entries.push_back(Entry{number, text != nullptr ? text : ""});
}

std::size_t ParameterEnum::Count() const {
    return m_entries.size();
}

// Throws std::out_of_range for a bad index; the callers below pass only an index they have checked
// or stored.
const ParameterEnum::Entry& ParameterEnum::At(std::size_t index) const {
    return m_entries.at(index);
}

// Compares the exact text, case included; of entries with equal text the first is found.
long ParameterEnum::Find(const char* text) const {
    if (text == nullptr) return -1;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].text == text) return static_cast<long>(i);
    }
    return -1;
}

// ---- Parameter ----

Parameter::Parameter(std::uint32_t type, const ParameterEnum* choices) : m_type(type) {
    if (choices != nullptr) m_choices = *choices;
}

Parameter::Parameter(const Parameter& other) = default;
Parameter& Parameter::operator=(const Parameter& other) = default;
Parameter::~Parameter() = default;

namespace {

// A decimal 0..65535, digits only.
bool ParseWord(const char* text, std::uint32_t& out) {
    const std::size_t length = std::strlen(text);
    if (length == 0) return false;
    std::uint32_t value = 0;
    // For an unsigned value from_chars takes no sign, blank or prefix, and the end test refuses
    // trailing characters. 007 gives 7, while 70000 parses but fails the 65535 limit.
    const auto [end, ec] = std::from_chars(text, text + length, value, 10);
    if (ec != std::errc() || end != text + length || value > 0xFFFFu) return false;
    out = value;
    return true;
}

}  // namespace

int Parameter::SetValue(const char* text) {
    if (text == nullptr) return 0;
    switch (m_type) {
        case PARAM_TYPE_ENUM: {
            const long index = m_choices.Find(text);
            if (index < 0) return 0;  // no such entry: the current choice stays
            m_choice = index;
            return 1;
        }
        case PARAM_TYPE_WORD: {
            std::uint32_t value = 0;
            if (!ParseWord(text, value)) return 0;
            m_number = value;
            return 1;
        }
        default:
            m_text = text;
            return 1;
    }
}

int Parameter::SetStringValue(const char* text) {
    return SetValue(text);
}

// Has no result to report a failure: a number that no choice carries leaves the current choice as
// it is.
void Parameter::SetNumber(std::uint32_t number) {
    switch (m_type) {
        case PARAM_TYPE_ENUM:
            for (std::size_t i = 0; i < m_choices.Count(); ++i) {
                if (m_choices.At(i).number == number) {
                    m_choice = static_cast<long>(i);
                    return;
                }
            }
            return;
        case PARAM_TYPE_WORD:
            // Keeps the low 16 bits, so 65537 is stored as 1, whereas SetValue refuses the text
            // 65537.
            m_number = number & 0xFFFFu;
            return;
        default:
            m_text = std::to_string(number);
            return;
    }
}

std::uint32_t Parameter::GetType() const {
    return m_type;
}

std::uint32_t Parameter::GetNumber() const {
    switch (m_type) {
        case PARAM_TYPE_ENUM:
            // A negative index means that nothing is chosen. The 0 given then may also be the
            // number of a real entry; GetChoiceIndex tells the two apart.
            return m_choice >= 0 ? m_choices.At(static_cast<std::size_t>(m_choice)).number : 0;
        case PARAM_TYPE_WORD:
            return m_number;
        default:
            return 0;
    }
}

std::string Parameter::GetText() const {
    switch (m_type) {
        case PARAM_TYPE_ENUM:
            return m_choice >= 0 ? m_choices.At(static_cast<std::size_t>(m_choice)).text : std::string();
        case PARAM_TYPE_WORD:
            return std::to_string(m_number);
        default:
            return m_text;
    }
}

long Parameter::GetChoiceIndex() const {
    return m_type == PARAM_TYPE_ENUM ? m_choice : -1;
}

const ParameterEnum& Parameter::GetChoices() const {
    return m_choices;
}

// Enumerations are equal when the chosen number and text agree, even if the entries stand at
// different positions in their lists.
bool Parameter::operator==(const Parameter& other) const {
    return m_type == other.m_type && GetNumber() == other.GetNumber() && GetText() == other.GetText();
}

// ---- ParameterDesc ----

ParameterDesc::ParameterDesc(std::uint32_t id, const char* name, const ParameterEnum* choices,
                             const char* text)
    : m_id(id),
      m_name(name != nullptr ? name : ""),
      m_text(text != nullptr ? text : ""),
      m_value(PARAM_TYPE_ENUM, choices) {}

// No choices are passed on here, so an enumeration made this way has an empty list and refuses
// every text.
ParameterDesc::ParameterDesc(std::uint32_t id, const char* name, std::uint32_t type, const char* text)
    : m_id(id),
      m_name(name != nullptr ? name : ""),
      m_text(text != nullptr ? text : ""),
      m_value(type, nullptr) {}

ParameterDesc::ParameterDesc(const ParameterDesc& other) = default;
ParameterDesc& ParameterDesc::operator=(const ParameterDesc& other) = default;
ParameterDesc::~ParameterDesc() = default;

std::uint32_t ParameterDesc::GetId() const {
    return m_id;
}
std::uint32_t ParameterDesc::GetType() const {
    return m_value.GetType();
}
const char* ParameterDesc::GetName() const {
    return m_name.c_str();
}
const char* ParameterDesc::GetDescriptionText() const {
    return m_text.c_str();
}
// Gives the stored value itself, so setting it through this pointer changes this description.
Parameter* ParameterDesc::GetParameter() {
    return &m_value;
}
const Parameter* ParameterDesc::GetParameter() const {
    return &m_value;
}

// Looks at the values alone; differing ids, names or description texts do not count.
int ParameterDesc::operator!=(const ParameterDesc& other) const {
    return m_value != other.m_value ? 1 : 0;
}
