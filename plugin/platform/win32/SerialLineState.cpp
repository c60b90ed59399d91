#include "platform/win32/SerialLineState.h"

namespace platform {

DCB SerialLineState(const DCB& reported, const SerialSettings& settings) {
    DCB dcb = reported;
    dcb.BaudRate = settings.baudRate;
    dcb.ByteSize = 8;
    // The catalogue numbers parity and stop bits as the DCB does (none/odd/even, 1/1.5/2).
    dcb.Parity = static_cast<BYTE>(settings.parity);
    dcb.StopBits = static_cast<BYTE>(settings.stopBits);
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fNull = 0;
    dcb.fAbortOnError = 0;
    return dcb;
}

}  // namespace platform
