// Serial port names. "COMn" maps to the device named by the string value "COMn" under
// ...\Drivers\RM7000\Settings\RM7000 serial\Ports, else to /dev/ttyS<n-1>.
#pragma once

#include <string>

namespace platform {

// Device path of "COM<n>", n from 1.
std::string ComPortPath(unsigned n);

// Probes "COM<n>" by opening its mapped path: false only when the device does not exist
// (the platform's "not found"); a port that exists but cannot be opened still counts.
bool ComPortPresent(unsigned n);

}  // namespace platform
