// The line state the serial layer asks of a Windows port, worked out from the state the port
// reported: a decision of its own, so that it can be checked for any state another program left.
#pragma once

#include <windows.h>

#include "platform/SerialPort.h"

namespace platform {

// `reported` with the speed, parity and stop bits of `settings`, 8 data bits, parity checking,
// no flow control by CTS, XON/XOFF or RTS, and the two fields that would break the link whatever
// another program meant by them: binary mode without null stripping (fNull would drop every 0x00
// of a reply) and no abort on errors (fAbortOnError would fail every read and write after the
// first line error). Every other field, DTR and DSR handling among them, stays as reported.
DCB SerialLineState(const DCB& reported, const SerialSettings& settings);

}  // namespace platform
