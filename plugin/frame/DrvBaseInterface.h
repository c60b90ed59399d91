// DrvBaseInterface: the interface object's forwarding to its one driver. The concrete interface
// class of each device type creates the driver in its constructor and destroys it (closed first)
// in its destructor; it is final and supplies Destroy, so that the object is deleted as what it
// is without a virtual destructor (see DrvInterface.h).
#pragma once

#include "frame/DrvInterface.h"

class DrvBase;

class DrvBaseInterface : public DrvInterface {
  public:
    DrvBaseInterface(const DrvBaseInterface&) = delete;
    DrvBaseInterface& operator=(const DrvBaseInterface&) = delete;

    int Send(std::uint32_t channel, std::uint32_t kind, std::uint8_t* data, std::uint32_t size) override;
    int Open() override;
    void Close() override;
    int DeviceCompatible(DeviceDescription* other) override;
    int Connection() override;
    void ClearAll() override;
    int ClearQueue(std::uint32_t channel) override;
    DeviceDescription* GetDescription() override;
    std::uint32_t Link(const char* projectName) override;
    int AddChannel(std::uint32_t channel) override;
    int RemoveChannel(std::uint32_t channel) override;
    std::uint32_t SetDWord(std::uint32_t channel, std::uint32_t index, std::uint32_t value) override;
    std::uint32_t GetDWord(std::uint32_t channel, std::uint32_t index) override;
    std::uint32_t SetUserDWord(std::uint32_t channel, std::uint32_t index, std::uint32_t value) override;
    std::uint32_t GetUserDWord(std::uint32_t channel, std::uint32_t index) override;
    void Delete(void* buffer) override;

  protected:
    DrvBaseInterface();
    ~DrvBaseInterface();
    // Closes the driver, so that its thread ends before the object goes, and deletes it.
    // Concrete classes call it from their destructors, while the driver is still whole.
    void DestroyDriver();

    DrvBase* m_pDriver;
};
