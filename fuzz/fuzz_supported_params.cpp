// The supported-parameter lists: the input is what the device sends back to the classic list
// request and then to the extended one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/commands.h"
#include "link/deviceport.h"
#include "support/memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScopedMemoryIo io;
    io.written.clear();
    static uint8_t bitmap[kSupportedBitmapSize];
    // The two replies follow one another on the line, as they would from the device.
    io.feed(std::vector<uint8_t>(data, data + size));
    if (ReadSupportedParams(1, bitmap)) {
        // The always-supported numbers stand whatever the lists held.
        for (int n : {26, 27, 323, 364, 393, 519, 520})
            if (!BitmapHas(bitmap, n))
                __builtin_trap();
    }
    uint8_t sink[256];
    while (io.read(sink, sizeof sink) > 0) {
    }
    return 0;
}
