/*
 * Matches an error code against a fixed list; SerialPort calls MarkLost on true.
 */
#include "platform/win32/SerialPortLoss.h"

namespace platform {

bool IsPortGoneError(DWORD error) {
    switch (error) {
        case ERROR_BAD_COMMAND:
        case ERROR_ACCESS_DENIED:
        case ERROR_OPERATION_ABORTED:
        case ERROR_DEVICE_REMOVED:
            return true;
        // For these, TransferFailed goes on to ClearLineErrors.
        default:
            return false;
    }
}

}  // namespace platform
