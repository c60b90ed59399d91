// Serial port names. On POSIX "COMn" maps to the device named by the string value "COMn" under
// the key the caller names (the serial device type's "Ports"), else to /dev/ttyS<n-1>; Windows
// has its own names and looks at no key.
#pragma once

#include <string>

#include "platform/Registry.h"

namespace platform {

// Device path of "COM<n>", n from 1. Empty when there is no such port: n is 0, or the mapping
// is there but unusable (not text, or too long for a path), which is said once and never
// replaced by /dev/ttyS<n-1>, so that a device never opens a port other than the one configured.
std::string ComPortPath(const Registry& registry, const std::string& mapKey, unsigned n);

// Probes "COM<n>" by opening its mapped path: false only when the device does not exist
// (the platform's "not found") or the port has no usable path; a port that exists but cannot
// be opened still counts.
bool ComPortPresent(const Registry& registry, const std::string& mapKey, unsigned n);

}  // namespace platform
