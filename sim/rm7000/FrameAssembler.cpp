/*
 * Searches the received bytes for a request frame. Next waits while a plausible header announces
 * more bytes than have arrived, and hands the frame out once its CRC matches; otherwise it moves
 * on by one byte and looks again.
 */
#include "FrameAssembler.h"

#include "transports/ModbusFrames.h"

bool FrameAssembler::Next(Bytes& frame) {
    for (;;) {
        if (m_buffer.size() < 4) return false;
        const bool plausible = m_buffer[1] == TUNNEL_FUNCTION_CODE && m_buffer[2] == TUNNEL_REQUEST_MARK &&
                               m_buffer[3] >= 3 && m_buffer[3] <= TUNNEL_MAX_REQUEST_DATA + 3;
        if (plausible) {
            const std::size_t total = m_buffer[3] + 6u;
            if (m_buffer.size() < total) return false;
            if (TunnelCrcMatches(m_buffer.data(), total)) {
                frame.assign(m_buffer.begin(), m_buffer.begin() + static_cast<long>(total));
                m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(total));
                return true;
            }
        }
        // A failed CRC costs one byte, not the whole span, because the real frame may start inside
        // it.
        m_buffer.erase(m_buffer.begin());
        ++m_skipped;
    }
}
