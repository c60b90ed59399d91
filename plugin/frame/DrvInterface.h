// The calling surface of one configured device towards the host. The host holds only this
// object and calls it through its virtual table, slot by slot in the order below; that order and
// the calling convention are the host's, and must not change.
//
// Slot 1 is the destructor as the host's compiler lays it out: one slot, a deleting destructor
// that takes a flags word (bit 0: free the object's memory too). A virtual C++ destructor would
// take two slots with the GNU compiler and move every later slot by one, so the interface has
// none: objects are deleted through Destroy, and the destructor is not reachable from here.
#pragma once

#include <cstdint>

#include "host/CallingConvention.h"

class DeviceDescription;

// Flag of Destroy: free the memory after destroying the object.
inline constexpr unsigned int DRV_DESTROY_FREE = 1u;

class DrvInterface {
  public:
    // Destroys the object (and frees it with DRV_DESTROY_FREE); returns the object's address.
    virtual void* GW_THISCALL Destroy(unsigned int flags) = 0;
    virtual int GW_THISCALL Send(std::uint32_t channel, std::uint32_t kind, std::uint8_t* data,
                                 std::uint32_t size) = 0;
    virtual int GW_THISCALL Open() = 0;
    virtual void GW_THISCALL Close() = 0;
    virtual int GW_THISCALL DeviceCompatible(DeviceDescription* other) = 0;
    virtual int GW_THISCALL Connection() = 0;
    virtual void GW_THISCALL ClearAll() = 0;
    virtual int GW_THISCALL ClearQueue(std::uint32_t channel) = 0;
    virtual DeviceDescription* GW_THISCALL GetDescription() = 0;
    virtual std::uint32_t GW_THISCALL Link(const char* projectName) = 0;
    virtual int GW_THISCALL AddChannel(std::uint32_t channel) = 0;
    virtual int GW_THISCALL RemoveChannel(std::uint32_t channel) = 0;
    virtual std::uint32_t GW_THISCALL SetDWord(std::uint32_t channel, std::uint32_t index,
                                               std::uint32_t value) = 0;
    virtual std::uint32_t GW_THISCALL GetDWord(std::uint32_t channel, std::uint32_t index) = 0;
    virtual std::uint32_t GW_THISCALL SetUserDWord(std::uint32_t channel, std::uint32_t index,
                                                   std::uint32_t value) = 0;
    virtual std::uint32_t GW_THISCALL GetUserDWord(std::uint32_t channel, std::uint32_t index) = 0;
    // Releases an answer buffer the driver handed to the host in DataReceived.
    virtual void GW_THISCALL Delete(void* buffer) = 0;

  protected:
    ~DrvInterface() = default;
};

// What a final interface class's Destroy does: the deleting destructor's two cases. Like the
// host compiler's, it returns the object's address, as a number taken before the object went: the
// caller may compare it, never use it.
template <class Object>
void* DestroyInterfaceObject(Object* object, unsigned int flags) {
    const auto address = reinterpret_cast<std::uintptr_t>(object);
    if ((flags & DRV_DESTROY_FREE) != 0) {
        delete object;
    } else {
        object->~Object();
    }
    // The value only: nothing is read through it.
    return reinterpret_cast<void*>(address);  // NOLINT(clang-analyzer-cplusplus.NewDelete)
}
