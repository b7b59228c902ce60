// The dispensing page's replies: the input is served as the reply to a status request, to a
// full-data request and to the dose echo request, and each is read and decoded as the page does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dispensing/dosecommands.h"
#include "dispensing/statusdecode.h"
#include "dispensing/statusrequest.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/frame.h"
#include "support/memory_io.h"

namespace {

void Drain(MemoryIo& io)
{
    uint8_t sink[256];
    while (io.read(sink, sizeof sink) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScopedMemoryIo io;
    io.written.clear();
    PortBusyGuard busy;  // every exchange holds the line, as the page's do
    const std::vector<uint8_t> reply(data, data + size);

    io.feed(reply);
    uint32_t received = 0;
    if (RequestStatus(1, size % 2, &received)) {
        if (received > kPortBufferSize)
            __builtin_trap();
        StatusReply r;
        if (DecodeStatusReply(RxBuffer, received, &r) && r.characters * 2 + 2 > static_cast<int>(received))
            __builtin_trap();
    }
    Drain(io);

    io.feed(reply);
    if (RequestDispensingData(1, &received)) {
        if (received > 53)
            __builtin_trap();
        DispensingData d;
        if (DecodeDispensingData(RxBuffer, received, &d) && (d.volume < 0 || d.mass < 0 || d.volume > 9999999))
            __builtin_trap();
    }
    Drain(io);

    io.feed(reply);
    if (SendCmd(1, 'X', 0, 0, 0) == 141) {
        const int purges = io.purges;
        const DoseEcho e = ReadDoseEcho();
        // A whole echo ends with ETX, ETX and its checksum, all taken; anything else is broken
        // and dropped from the line.
        if (!e.broken && (e.dose < 0 || RxBuffer[0] != ctl::ETX || RxBuffer[1] != ctl::ETX))
            __builtin_trap();
        if (e.broken && io.purges == purges)
            __builtin_trap();
    }
    Drain(io);
    return 0;
}
