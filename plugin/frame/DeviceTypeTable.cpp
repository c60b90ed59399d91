#include "frame/DeviceTypeTable.h"

ParameterEnum NoYesChoices(const platform::Registry& /*registry*/) {
    ParameterEnum choices;
    choices.AddValue(0, "No");
    choices.AddValue(1, "Yes");
    return choices;
}
