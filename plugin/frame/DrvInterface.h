// The calling surface of one configured device towards the host. The host holds only this
// object; the order of the virtual operations is the host's calling convention.
#pragma once

#include <cstdint>

class DeviceDescription;

class DrvInterface {
  public:
    virtual ~DrvInterface() = default;
    virtual int Send(std::uint32_t channel, std::uint32_t kind, std::uint8_t* data, std::uint32_t size) = 0;
    virtual int Open() = 0;
    virtual void Close() = 0;
    virtual int DeviceCompatible(DeviceDescription* other) = 0;
    virtual int Connection() = 0;
    virtual void ClearAll() = 0;
    virtual int ClearQueue(std::uint32_t channel) = 0;
    virtual DeviceDescription* GetDescription() = 0;
    virtual std::uint32_t Link(const char* projectName) = 0;
    virtual int AddChannel(std::uint32_t channel) = 0;
    virtual int RemoveChannel(std::uint32_t channel) = 0;
    virtual std::uint32_t SetDWord(std::uint32_t channel, std::uint32_t index, std::uint32_t value) = 0;
    virtual std::uint32_t GetDWord(std::uint32_t channel, std::uint32_t index) = 0;
    virtual std::uint32_t SetUserDWord(std::uint32_t channel, std::uint32_t index, std::uint32_t value) = 0;
    virtual std::uint32_t GetUserDWord(std::uint32_t channel, std::uint32_t index) = 0;
    // Releases an answer buffer the driver handed to the host in DataReceived.
    virtual void Delete(void* buffer) = 0;
};
