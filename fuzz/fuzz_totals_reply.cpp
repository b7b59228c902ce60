// The totals request '6': the input is the device's reply; the litre total is taken from it
// only in one of its two layouts.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/commands.h"
#include "link/deviceport.h"
#include "link/totalsreply.h"
#include "support/memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScopedMemoryIo io;
    io.written.clear();
    io.feed(std::vector<uint8_t>(data, data + size));
    if (SendQueryCmd(1, '6', kTotalsReplyLength)) {
        // Ten digits of at most 15 each (a digit is a byte's low four bits).
        const auto litres = TotalsReplyLitres(RxBuffer, kPortBufferSize);
        if (litres && *litres > 16666666665ULL)
            __builtin_trap();
    }
    uint8_t sink[256];
    while (io.read(sink, sizeof sink) > 0) {
    }
    return 0;
}
