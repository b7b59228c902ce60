// The classic parameter read: the input is the device's reply; its first byte picks the code
// (plain or escaped).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/commands.h"
#include "link/deviceport.h"
#include "support/memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static ScopedMemoryIo io;
    io.written.clear();
    const uint8_t code = static_cast<uint8_t>(0x30 + data[0] % (0x8C - 0x30));
    io.feed(std::vector<uint8_t>(data + 1, data + size));
    uint64_t value = 0;
    uint8_t digits = 0;
    const int result = ReadParamBin(1, code, value, digits, false);
    if (result == 48 && digits > 19)
        __builtin_trap();  // at most 19 digit pairs are taken
    // Whatever the read left unread is dropped before the next input.
    uint8_t sink[256];
    while (io.read(sink, sizeof sink) > 0) {
    }
    return 0;
}
