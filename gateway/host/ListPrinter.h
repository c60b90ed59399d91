// Prints the device types a plug-in offers: as text for people, or as one JSON document.
#pragma once

#include <ostream>
#include <string>

#include "host/GUtil.h"

namespace gwhost {

void PrintDeviceList(DeviceTable& table, std::ostream& out);
void PrintDeviceListJson(DeviceTable& table, std::ostream& out);

// A JSON string literal, quotes included.
std::string JsonString(const std::string& text);

}  // namespace gwhost
