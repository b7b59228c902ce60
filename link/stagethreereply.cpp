/*
 * Reads and checks the reply to the stage-three result read through the link's shared RxBuffer and
 * BytesDone counter. It waits for the first byte, then reads the 13-byte body, verifies the
 * checksum and parses four result digits. LineLossWatch turns a missing or short reply into the
 * line-failure result when the line went away meanwhile.
 */
#include "link/stagethreereply.h"

#include "link/deviceport.h"
#include "link/frame.h"
#include "link/resultids.h"

namespace {

constexpr int kDelAllowance = 2;
// Offsets within the body, counted from the byte after the STX.
constexpr size_t kFirstEtx = 10;    // in the bytes after the STX
constexpr size_t kChecksumAt = 12;
constexpr size_t kFirstDigit = 2;
constexpr int kResultDigits = 4;

}  // namespace

int ReadStageThreeReply(uint64_t& code)
{
    const LineLossWatch watch;
    const int first = ReadFirstReplyByte(kDelAllowance);
    if (first < 0)
        return LineFailureOr(watch, kResultNoAnswer);
    if (first != ctl::STX)
        return kResultBadData;
    // The body is read in behind the STX, which is why `body` starts at RxBuffer + 1.
    ReceiveBytes(kStageThreeReplySize, 1);
    if (BytesDone.load() < kStageThreeReplySize)
        return LineFailureOr(watch, kResultBadData);
    const uint8_t* body = RxBuffer + 1;
    // The checksum is tested before any digit is parsed.
    if (ReplyPairsChecksum(body, kFirstEtx) != body[kChecksumAt])
        return kResultChecksumMismatch;
    const std::optional<uint64_t> digits = ReplyDigits(body + kFirstDigit, kResultDigits);
    if (!digits)
        return kResultBadData;
    // `code` is written only on success.
    code = *digits;
    return kResultOk;
}
