// Which failures of a Windows port mean that its device went away: a USB adapter pulled out fails
// the pending and every later ReadFile, WriteFile and ClearCommError with one of a few codes,
// depending on the adapter's driver. A decision of its own, so that it can be checked for every
// code without pulling a port.
#pragma once

#include <windows.h>

namespace platform {

// True for ERROR_BAD_COMMAND, ERROR_ACCESS_DENIED, ERROR_OPERATION_ABORTED and
// ERROR_DEVICE_REMOVED: the port is lost. Any other code fails one transfer and leaves the port in
// use. (An operation the layer cancels itself also ends with ERROR_OPERATION_ABORTED; the caller
// knows those apart.)
bool IsPortGoneError(DWORD error);

}  // namespace platform
