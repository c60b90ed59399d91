/*
 * Works out two values a serial connection needs at Open: the quiet time to wait for and the
 * station address.
 */
#include "transports/SerialTransport.h"

#include <algorithm>

#include "frame/Rm7000SerialType.h"
#include "host/GUtil.h"

namespace {

constexpr std::uint32_t kQuietLineMs = 20;
constexpr std::uint8_t kDefaultAddress = 1;

}  // namespace

std::uint32_t QuietAtOpenMs(const ModbusTunnel& tunnel) {
    if (!tunnel.ReplyOwed()) return kQuietLineMs;
    // A longest reply of 150 ms gives 2 * 150 + 20 = 320; 64 bits keep the doubling from wrapping
    // before the limit applies.
    const std::uint64_t quiet = 2ull * tunnel.LongestReplyMs() + kQuietLineMs;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(quiet, ModbusTunnel::QUIET_FLOOR_MS));
}

std::uint8_t SerialStationAddress(DeviceDescription& desc) {
    ParameterDesc* address = desc.GetParameterById(serial_param::ADDRESS, PARAM_TYPE_ENUM);
    return address != nullptr ? static_cast<std::uint8_t>(address->GetParameter()->GetNumber() & 0xFFu)
                              : kDefaultAddress;
}
