// Lets the window process its pending messages (repaint, clicks, close) in the middle of an
// operation that runs on the window's thread.
#pragma once

namespace fwflash {

class MessagePump {
  public:
    virtual ~MessagePump() = default;

    virtual void ProcessMessages() = 0;
};

}  // namespace fwflash
