// The three-stage write of the calibration password: the input is everything the device
// answers, from the supported-parameter lists to the 13 bytes after STX of the result read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/deviceport.h"
#include "support/memory_io.h"
#include "workbench/calibration/calibwrites.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScopedMemoryIo io;
    io.written.clear();
    io.feed(std::vector<uint8_t>(data, data + size));
    ThreeStageWrite w;
    w.addr = 1;
    w.code = 0x4A;
    w.value = 42;
    w.ndigits = 4;
    w.password = 1234;
    const int r = WriteParamThreeStage(w);
    // Confirmed only after the classic list (STX and the 101 bytes its read takes), the
    // extended list's answer, two ACKs and STX with the 13 bytes of the result.
    if (r == 1 && size < 1 + 101 + 1 + 2 + 14)
        __builtin_trap();
    if (PortBusy.load() != 0)
        __builtin_trap();
    // Whatever the exchange left unread is dropped before the next input.
    uint8_t sink[256];
    while (io.read(sink, sizeof sink) > 0) {
    }
    return 0;
}
