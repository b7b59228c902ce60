#include "link/waitack.h"

#include "link/frame.h"
#include "link/messages.h"

namespace {
constexpr int kDelAllowance = 2;
}

bool WaitAck()
{
    const int b = ReadFirstReplyByte(kDelAllowance);
    int id = 18;
    switch (b) {
    case -1:
        id = 16;
        break;
    case ctl::ACK:
        return true;
    case ctl::CAN:
        id = 17;
        break;
    case ctl::NAK:
        id = 101;
        break;
    default:
        break;
    }
    ShowStatusMessage(id);
    return false;
}
