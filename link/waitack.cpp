#include "link/waitack.h"

#include "link/frame.h"
#include "link/messages.h"

namespace {
constexpr int kDelAllowance = 2;
}

bool AckOrShown(int reply)
{
    int id = kResultReadError;
    switch (reply) {
    case -1:
        id = kResultNoAnswer;
        break;
    case ctl::ACK:
        return true;
    case ctl::CAN:
        id = kResultRefused;
        break;
    case ctl::NAK:
        id = kResultDataRefused;
        break;
    default:
        break;
    }
    ShowStatusMessage(id);
    return false;
}

bool WaitAck() { return AckOrShown(ReadFirstReplyByte(kDelAllowance)); }
