// The table of one device type: everything the host is offered about it (name, info text, GUID,
// its parameters in order with their ids, defaults and choices) and how its interface object is
// made. The catalogue builds the host's descriptions from these tables, the factory makes the
// interface objects from them, and each transport reads its parameters by the ids its type's
// header names.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "core/ChannelDefaults.h"
#include "host/GUtil.h"

class DrvInterface;
class GatewayInterface;
namespace platform {
class Registry;
}

enum class ParameterKind {
    Choice,  // one entry of a list; the registry names it by its text
    Text,    // free text of at most 259 bytes
    Word,    // a 16-bit number; of the registry's number the low 16 bits count
};

// Choices may depend on the machine (the serial ports present), so they are made when the
// catalogue is built, from the same reading of the registry as the values.
using ChoicesFactory = ParameterEnum (*)(const platform::Registry& registry);

struct ParameterRow {
    std::uint32_t id;
    const char* name;
    ParameterKind kind;
    const char* defaultText = nullptr;      // Choice, Text
    std::uint32_t defaultNumber = 0;        // Word
    const char* descriptionText = nullptr;  // what the host shows beside it; none when null
    ChoicesFactory choices = nullptr;       // Choice
};

// A new interface object, which makes its driver; it may throw (out of memory, no event).
using InterfaceFactory = DrvInterface* (*)(GatewayInterface* gateway, DeviceDescription* desc);

template <class Interface>
DrvInterface* CreateInterfaceOf(GatewayInterface* gateway, DeviceDescription* desc) {
    return new Interface(gateway, desc);
}

struct DeviceTypeTable {
    const char* name;  // also the name of the type's registry key
    const char* info;
    GUID guid;
    std::span<const ParameterRow> parameters;
    InterfaceFactory createInterface;
};

// A fixed list of choices, in the order given.
ParameterEnum ChoiceList(std::initializer_list<ParameterEnum::Entry> entries);

// 0 "No", 1 "Yes".
ParameterEnum NoYesChoices(const platform::Registry& registry);

// "Motorola byteorder": the byte order of every type that swaps its words.
inline constexpr ParameterRow MOTOROLA_BYTEORDER_ROW = {
    .id = MOTOROLA_PARAMETER,
    .name = "Motorola byteorder",
    .kind = ParameterKind::Choice,
    .defaultText = "No",
    .choices = NoYesChoices,
};
