// The ID-number read: the input is the device's reply to the service request.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/deviceport.h"
#include "support/memory_io.h"
#include "workbench/identification/identification.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScopedMemoryIo io;
    io.written.clear();
    io.feed(std::vector<uint8_t>(data, data + size));
    uint32_t id = 0;
    if (ReadDeviceIdNumber(id) && size < 14)
        __builtin_trap();  // no number without STX and at least 13 bytes after it
    // Whatever the read left unread is dropped before the next input.
    uint8_t sink[256];
    while (io.read(sink, sizeof sink) > 0) {
    }
    return 0;
}
