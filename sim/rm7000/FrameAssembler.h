// Cuts the bytes arriving at the controller into request frames: address, 0x46, 0xFF, byte
// count, then byte count + 2 more bytes. Bytes that cannot start a frame are skipped one at a
// time, so the reader finds the next frame after line noise.
#pragma once

#include "AnswerHandlers.h"

class FrameAssembler {
  public:
    void Feed(const std::uint8_t* bytes, std::size_t size) {
        m_buffer.insert(m_buffer.end(), bytes, bytes + size);
    }
    // Takes the next whole frame off the front; false when none is complete yet.
    bool Next(Bytes& frame);
    bool Pending() const { return !m_buffer.empty(); }
    // Drops a partial frame (the line went quiet in the middle of it).
    void Discard() { m_buffer.clear(); }
    // Bytes skipped so far because they could not start a frame.
    std::size_t Skipped() const { return m_skipped; }

  private:
    Bytes m_buffer;
    std::size_t m_skipped = 0;
};
