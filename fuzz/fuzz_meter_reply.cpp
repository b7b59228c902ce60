// The density meters' replies: the input is judged as a Plot3M and as a Micro Motion reply,
// and the CRC is computed both ways over it.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "dispensing/densitymeter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray reply(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const uint16_t crc = ModbusCrc16(reply);
    const QByteArray text = ModbusCrcText(reply);
    if (text.size() != 2 || crc != uint16_t(uint8_t(text[0]) | (uint8_t(text[1]) << 8)))
        __builtin_trap();

    // An accepted reply has its exact size and its CRC at the end.
    auto crcAtEnd = [&] { return size >= 2 && ModbusCrcText(reply.left(reply.size() - 2)) == reply.right(2); };
    const float plot = Plot3m::DecodePlot3MReply(reply);
    if (plot != -1.0f && (size != 19 || !crcAtEnd() || !std::isfinite(plot)))
        __builtin_trap();
    const float mm = Plot3m::DecodeMicroMotionReply(reply);
    if (mm != -1.0f && (size != 9 || !crcAtEnd() || !(mm >= 600.0f && mm <= 1200.0f)))
        __builtin_trap();
    return 0;
}
