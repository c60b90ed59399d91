#include "platform/SerialPort.h"

namespace platform {

long SerialPort::MarkLost(SerialLoss loss, unsigned long code) {
    SerialLoss none = SerialLoss::None;
    // The code first: a reader that sees the loss sees its code.
    if (m_loss.load() == SerialLoss::None) m_ulLossCode = code;
    m_loss.compare_exchange_strong(none, loss);
    return -1;
}

}  // namespace platform
