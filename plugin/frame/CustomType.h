// The device type "Template (Custom)": no parameters, and a driver that never opens.
#pragma once

#include "frame/DeviceTypeTable.h"

inline constexpr char CUSTOM_TYPE_NAME[] = "Template (Custom)";

extern const DeviceTypeTable CUSTOM_TYPE;
