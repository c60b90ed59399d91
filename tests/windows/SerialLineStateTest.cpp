// The line state the serial layer asks of a port, from the state the port reported: what another
// program left must not break the link, and what the user may have set on purpose stays.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/SerialLineState.h"

namespace {

DCB Fresh() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return dcb;
}

// Every flag set, unusual characters and limits: as a terminal program might leave a port.
DCB LeftByAnotherProgram() {
    DCB dcb = Fresh();
    dcb.BaudRate = 1200;
    dcb.ByteSize = 7;
    dcb.Parity = MARKPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fBinary = 0;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 1;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fDsrSensitivity = 1;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 1;
    dcb.fInX = 1;
    dcb.fErrorChar = 1;
    dcb.fNull = 1;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fAbortOnError = 1;
    dcb.XonLim = 11;
    dcb.XoffLim = 22;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = '?';
    dcb.EofChar = 0x1A;
    dcb.EvtChar = '\n';
    return dcb;
}

TEST(SerialLineState, TakesWhatTheLinkNeedsAndKeepsTheRest) {
    for (const DCB& reported : {Fresh(), LeftByAnotherProgram()}) {
        for (const platform::SerialSettings& settings :
             {platform::SerialSettings{},
              platform::SerialSettings{9600, platform::ParityNone, platform::StopBitsTwo},
              platform::SerialSettings{38400, platform::ParityOdd, platform::StopBitsOneHalf}}) {
            SCOPED_TRACE(testing::Message() << "from ByteSize " << int(reported.ByteSize) << ", to "
                                            << settings.baudRate << " baud");
            const DCB dcb = platform::SerialLineState(reported, settings);
            // Asked for.
            EXPECT_EQ(dcb.BaudRate, settings.baudRate);
            EXPECT_EQ(dcb.ByteSize, 8);
            EXPECT_EQ(dcb.Parity, settings.parity);
            EXPECT_EQ(dcb.StopBits, settings.stopBits);
            EXPECT_EQ(dcb.fBinary, 1u);
            EXPECT_EQ(dcb.fParity, 1u);
            EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
            EXPECT_EQ(dcb.fOutX, 0u);
            EXPECT_EQ(dcb.fInX, 0u);
            EXPECT_EQ(dcb.fRtsControl, unsigned(RTS_CONTROL_DISABLE));
            // Would drop every 0x00 of a reply, or stop the port at the first line error.
            EXPECT_EQ(dcb.fNull, 0u);
            EXPECT_EQ(dcb.fAbortOnError, 0u);
            // Kept as reported.
            EXPECT_EQ(dcb.DCBlength, reported.DCBlength);
            EXPECT_EQ(dcb.fOutxDsrFlow, reported.fOutxDsrFlow);
            EXPECT_EQ(dcb.fDtrControl, reported.fDtrControl);
            EXPECT_EQ(dcb.fDsrSensitivity, reported.fDsrSensitivity);
            EXPECT_EQ(dcb.fTXContinueOnXoff, reported.fTXContinueOnXoff);
            EXPECT_EQ(dcb.fErrorChar, reported.fErrorChar);
            EXPECT_EQ(dcb.XonLim, reported.XonLim);
            EXPECT_EQ(dcb.XoffLim, reported.XoffLim);
            EXPECT_EQ(dcb.XonChar, reported.XonChar);
            EXPECT_EQ(dcb.XoffChar, reported.XoffChar);
            EXPECT_EQ(dcb.ErrorChar, reported.ErrorChar);
            EXPECT_EQ(dcb.EofChar, reported.EofChar);
            EXPECT_EQ(dcb.EvtChar, reported.EvtChar);
        }
    }
}

}  // namespace
