// The reply to the third stage of a password-guarded write: the input is everything the device
// answers to the result read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/deviceport.h"
#include "link/resultids.h"
#include "link/stagethreereply.h"
#include "support/memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScopedMemoryIo io;
    io.feed(std::vector<uint8_t>(data, data + size));
    uint64_t code = 0;
    const int r = ReadStageThreeReply(code);
    // A result needs STX and the 13 bytes after it, and holds four digits.
    if (r == kResultOk && (size < 1 + kStageThreeReplySize || code > 9999))
        __builtin_trap();
    if (r != kResultOk && r != kResultNoAnswer && r != kResultBadData && r != kResultChecksumMismatch)
        __builtin_trap();
    // Whatever the read left is dropped before the next input.
    uint8_t sink[256];
    while (io.read(sink, sizeof sink) > 0) {
    }
    return 0;
}
