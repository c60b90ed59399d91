// The gateway host's callback object, as the plug-in sees it. The host passes it to
// GDrvDllCreateInterface; a driver keeps the pointer for its whole life. The order of the
// virtual operations and their calling convention are the host's and must not change. The
// object has no destructor slot: the host owns it and the plug-in never deletes it.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "host/CallingConvention.h"

class DrvInterface;

class GatewayInterface {
  public:
    // Opens one trace record; DebugOut/DebugOutData calls up to EndDebugOut belong to it.
    virtual void GW_THISCALL StartDebugOut() = 0;
    virtual void GW_THISCALL EndDebugOut() = 0;
    // A slot the plug-in never calls; kept so that the later slots stay where the host has them.
    virtual void GW_THISCALL Reserved() = 0;
    // printf-style trace line; the host formats it and decides whether and where it goes.
    virtual void GW_THISCALL DebugOut(const char* format, va_list args) = 0;
    // Raw bytes for the trace (frames sent and received).
    virtual void GW_THISCALL DebugOutData(const void* data, std::uint32_t size) = 0;
    // The complete answer to a request; the buffer is the host's until it returns it through
    // the interface object's Delete.
    virtual void GW_THISCALL DataReceived(std::uint32_t channel, std::uint8_t* data, std::uint32_t size,
                                          DrvInterface* source) = 0;
    // Class is always 1. Code 0: transfer failed; 1: request refused; 2: device not connected.
    virtual void GW_THISCALL NotifyError(std::uint32_t channel, std::uint32_t errorClass,
                                         std::int32_t code) = 0;
    // A request block was sent and confirmed; offset = request bytes before that block.
    virtual void GW_THISCALL NotifyProgress(std::uint32_t channel, std::uint32_t kind,
                                            std::uint32_t offset) = 0;
    // Hands a request buffer given to Send back to the host, exactly once. Called with the
    // driver's lock held; the host may call back into the same interface from here.
    virtual void GW_THISCALL FreeSendData(std::uint8_t* data) = 0;

  protected:
    ~GatewayInterface() = default;
};

// Error classes and codes reported through NotifyError.
inline constexpr std::uint32_t GW_ERROR_CLASS = 1;
inline constexpr std::int32_t GW_ERR_TRANSFER = 0;
inline constexpr std::int32_t GW_ERR_REFUSED = 1;
inline constexpr std::int32_t GW_ERR_NOT_CONNECTED = 2;
// Kind passed to NotifyProgress.
inline constexpr std::uint32_t GW_PROGRESS_KIND = 5;
