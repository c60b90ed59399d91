#include "frame/DeviceTypeTable.h"

ParameterEnum ChoiceList(std::initializer_list<ParameterEnum::Entry> entries) {
    ParameterEnum choices;
    for (const ParameterEnum::Entry& entry : entries) choices.AddValue(entry.number, entry.text.c_str());
    return choices;
}

ParameterEnum NoYesChoices(const platform::Registry& /*registry*/) {
    return ChoiceList({{0, "No"}, {1, "Yes"}});
}
