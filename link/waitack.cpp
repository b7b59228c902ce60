/*
 * Judges the one-byte answer to an acceptance request, showing any outcome but ACK. WaitAck makes
 * its line-loss watch before the read, so a line lost meanwhile is reported.
 */
#include "link/waitack.h"

#include "link/deviceport.h"
#include "link/frame.h"
#include "link/messages.h"

namespace {
constexpr int kDelAllowance = 2;
}

bool AckOrShown(int reply, const LineLossWatch& exchange)
{
    // Bytes not matched below keep this id.
    int id = kResultReadError;
    switch (reply) {
    case -1:
        id = LineFailureOr(exchange, kResultNoAnswer);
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

bool WaitAck()
{
    const LineLossWatch watch;
    return AckOrShown(ReadFirstReplyByte(kDelAllowance), watch);
}
