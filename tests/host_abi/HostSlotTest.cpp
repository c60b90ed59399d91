// The host holds an interface object only as a pointer to a table of functions, and calls slot N
// with the object and the operation's arguments in the member calling convention of its compiler.
// These tests call every slot so, by its number, as such a host does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/DeviceInterfaceFactory.h"
#include "frame/DrvBaseInterface.h"
#include "host/GUtil.h"
#include "host/GatewayInterface.h"
#include "support/FakeLinkDriver.h"
#include "support/RecordingGateway.h"

namespace {

using testsupport::RecordingGateway;

// Neither object has a C++ virtual destructor: one would take two slots with the GNU compiler.
static_assert(!std::has_virtual_destructor_v<DrvInterface>);
static_assert(!std::has_virtual_destructor_v<GatewayInterface>);
static_assert(std::is_polymorphic_v<DrvInterface> && std::is_polymorphic_v<GatewayInterface>);

// A host written in C declares each slot as a function taking the object first, with the member
// convention named on it; the compiler accepts that convention on such a type and only remarks on it
// when pedantic.
#pragma GCC diagnostic ignored "-Wattributes"

#if defined(_WIN32) && defined(__i386__)
// On 32-bit Windows the host calls with thiscall; a change of convention would break every call.
static_assert(std::is_same_v<decltype(&DrvInterface::Send),
                             int (__attribute__((thiscall)) DrvInterface::*)(std::uint32_t, std::uint32_t,
                                                                             std::uint8_t*, std::uint32_t)>);
static_assert(std::is_same_v<decltype(&DrvInterface::Destroy),
                             void* (__attribute__((thiscall)) DrvInterface::*)(unsigned int)>);
static_assert(std::is_same_v<decltype(&GatewayInterface::NotifyError),
                             void (__attribute__((thiscall))
                                   GatewayInterface::*)(std::uint32_t, std::uint32_t, std::int32_t)>);
#endif

// Calls slot `slot` (from 1) of the object's table as a function taking the object first.
template <class Result, class... Args>
Result CallSlot(DrvInterface* object, std::size_t slot, Args... args) {
    using Slot = Result(GW_THISCALL*)(DrvInterface*, Args...);
    void* const* table = nullptr;
    std::memcpy(&table, static_cast<const void*>(object), sizeof table);
    Slot function = nullptr;
    std::memcpy(&function, &table[slot - 1], sizeof function);
    return function(object, args...);
}

// An interface object of the production kind over a driver that answers with the request reversed.
class ReversingInterface final : public DrvBaseInterface {
  public:
    ReversingInterface(GatewayInterface* gateway, DeviceDescription* desc) {
        m_pDriver = new testsupport::FakeLinkDriver(gateway, this, desc);
    }
    ~ReversingInterface() { DestroyDriver(); }
    void* Destroy(unsigned int flags) override { return DestroyInterfaceObject(this, flags); }
};

DeviceDescription TwoWordDescription() {
    DeviceDescription desc;
    desc.SetName("Slot device");
    desc.SetNumOfDWords(2);
    return desc;
}

TEST(HostSlots, EverySlotReachesItsOperation) {
    DeviceDescription desc = TwoWordDescription();
    RecordingGateway gw;
    DrvInterface* object = new ReversingInterface(&gw, &desc);
    std::atomic<std::uint8_t*> answer{nullptr};  // kept by the host until it gives it back
    gw.OnDataReceived(
        [&](std::uint32_t, std::uint8_t* data, std::uint32_t, DrvInterface*) { answer = data; });

    EXPECT_EQ(CallSlot<int>(object, 3), 1);                     // Open
    EXPECT_EQ(CallSlot<int>(object, 6), 1);                     // Connection
    EXPECT_EQ(CallSlot<int>(object, 11, std::uint32_t{4}), 1);  // AddChannel
    EXPECT_EQ(CallSlot<std::uint32_t>(object, 13, std::uint32_t{4}, std::uint32_t{2}, std::uint32_t{750}),
              1u);
    EXPECT_EQ(CallSlot<std::uint32_t>(object, 14, std::uint32_t{4}, std::uint32_t{2}), 750u);  // GetDWord
    EXPECT_EQ(CallSlot<std::uint32_t>(object, 15, std::uint32_t{4}, std::uint32_t{1}, std::uint32_t{9}), 1u);
    EXPECT_EQ(CallSlot<std::uint32_t>(object, 16, std::uint32_t{4}, std::uint32_t{1}), 9u);  // GetUserDWord
    EXPECT_EQ(CallSlot<std::uint32_t>(object, 10, "Plant A"), 1u);                           // Link
    EXPECT_EQ(CallSlot<DeviceDescription*>(object, 9), object->GetDescription());            // GetDescription
    EXPECT_EQ(CallSlot<int>(object, 5, &desc), object->DeviceCompatible(&desc));  // DeviceCompatible

    std::uint8_t* request = gw.NewRequest({1, 2, 3});
    EXPECT_EQ(CallSlot<int>(object, 2, std::uint32_t{4}, std::uint32_t{0}, request, std::uint32_t{3}),
              1);  // Send
    ASSERT_TRUE(gw.WaitFor([&] { return answer.load() != nullptr; }));
    EXPECT_EQ(gw.Answers()[0].data, (std::vector<std::uint8_t>{3, 2, 1}));
    CallSlot<void>(object, 17, static_cast<void*>(answer.load()));  // Delete: the answer goes back

    EXPECT_EQ(CallSlot<int>(object, 8, std::uint32_t{4}), object->ClearQueue(4));  // ClearQueue
    CallSlot<void>(object, 7);                                                     // ClearAll
    EXPECT_EQ(CallSlot<int>(object, 12, std::uint32_t{4}), 1);                     // RemoveChannel
    CallSlot<void>(object, 4);                                                     // Close
    EXPECT_EQ(object->Connection(), 0);
    EXPECT_EQ(CallSlot<void*>(object, 1, DRV_DESTROY_FREE), static_cast<void*>(object));  // Destroy

    // Each traced operation names itself: the slots reached what they were called for. (The
    // driver's own lines follow.)
    const std::vector<std::string> interfaceLines = {
        "[Slot device] SetDWord(4, 2, 750) -> 1\n", "[Slot device] GetDWord(4, 2) -> 750\n",
        "[Slot device] SetUserDWord(4, 1, 9) -> 1\n", "[Slot device] GetUserDWord(4, 1) -> 9\n",
        "[Slot device] Link to project 'Plant A'\n"};
    const std::vector<std::string> lines = gw.Lines();
    ASSERT_GE(lines.size(), interfaceLines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), interfaceLines);
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
}

// Slot 1 of every device type's object deletes it with its driver, as GDrvDllDestroyInterface does.
TEST(HostSlots, SlotOneDeletesEachDeviceTypesObject) {
    for (DeviceType type :
         {DeviceType::Rm7000Serial, DeviceType::TcpLevel4, DeviceType::TcpLevel2Route, DeviceType::Custom}) {
        DeviceDescription desc = TwoWordDescription();
        RecordingGateway gw;
        DrvInterface* object = CreateDeviceInterface(type, &gw, &desc);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(CallSlot<int>(object, 11, std::uint32_t{1}), 1);
        EXPECT_EQ(CallSlot<void*>(object, 1, DRV_DESTROY_FREE), static_cast<void*>(object));
        EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
    }
}

}  // namespace
