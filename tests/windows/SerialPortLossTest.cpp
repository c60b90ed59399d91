// Which failures of a Windows port are the loss of its device. Wine cannot pull a port, so the
// decision is checked code by code: the codes an adapter's driver gives once it is unplugged lose
// the port; a time-out, a line error or a busy driver fail one transfer and keep it.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/SerialPortLoss.h"

namespace {

TEST(SerialPortLoss, TheCodesOfAVanishedDeviceLoseThePortAndNoOthers) {
    const struct {
        DWORD code;
        bool lost;
    } cases[] = {
        {ERROR_BAD_COMMAND, true},     {ERROR_ACCESS_DENIED, true},    {ERROR_OPERATION_ABORTED, true},
        {ERROR_DEVICE_REMOVED, true},  {ERROR_SUCCESS, false},         {ERROR_IO_PENDING, false},
        {ERROR_TIMEOUT, false},        {ERROR_SEM_TIMEOUT, false},     {ERROR_INVALID_PARAMETER, false},
        {ERROR_INVALID_HANDLE, false}, {ERROR_COUNTER_TIMEOUT, false}, {ERROR_NOT_ENOUGH_MEMORY, false},
        {ERROR_IO_INCOMPLETE, false},  {ERROR_GEN_FAILURE, false},     {ERROR_NOT_READY, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::IsPortGoneError(c.code), c.lost) << c.code;
    }
}

}  // namespace
