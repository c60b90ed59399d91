// An interface object that does nothing: every operation fails or answers 0, and the description
// is null. A test derives from it and overrides only the operations it is about.
#pragma once

#include <cstdint>

#include "frame/DrvInterface.h"

class InertInterface : public DrvInterface {
  public:
    // Tests keep these objects themselves; nothing is deleted through the slot.
    void* Destroy(unsigned int) override { return this; }
    int Send(std::uint32_t, std::uint32_t, std::uint8_t*, std::uint32_t) override { return 0; }
    int Open() override { return 0; }
    void Close() override {}
    int DeviceCompatible(DeviceDescription*) override { return 0; }
    int Connection() override { return 0; }
    void ClearAll() override {}
    int ClearQueue(std::uint32_t) override { return 0; }
    DeviceDescription* GetDescription() override { return nullptr; }
    std::uint32_t Link(const char*) override { return 0; }
    int AddChannel(std::uint32_t) override { return 0; }
    int RemoveChannel(std::uint32_t) override { return 0; }
    std::uint32_t SetDWord(std::uint32_t, std::uint32_t, std::uint32_t) override { return 0; }
    std::uint32_t GetDWord(std::uint32_t, std::uint32_t) override { return 0; }
    std::uint32_t SetUserDWord(std::uint32_t, std::uint32_t, std::uint32_t) override { return 0; }
    std::uint32_t GetUserDWord(std::uint32_t, std::uint32_t) override { return 0; }
    void Delete(void*) override {}
};
