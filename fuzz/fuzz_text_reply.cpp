// The text protocol's reply collection and decoding: the input is served as the reply to a
// read and to a write, and is also decoded directly as a reply text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <QString>

#include "link/deviceport.h"
#include "link/textprotocol.h"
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
    const std::vector<uint8_t> reply(data, data + size);

    io.feed(reply);
    QString out;
    int err = -1;
    const bool read = ReadParamText(1, 750, out, err);
    if (read != (err == 0))
        __builtin_trap();
    Drain(io);

    io.feed(reply);
    const bool written = WriteParamText(1, 750, QStringLiteral("12.5 -3"), err, size % 2 ? 0u : 4000000000u);
    if (written != (err == 0))
        __builtin_trap();
    Drain(io);

    QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    int code = 0;
    if (DecodeTextReply(text, err, &code) != (err == 0))
        __builtin_trap();

    // Operator-side encoding never throws either, whatever it is given.
    QByteArray payload;
    EncodeTextValues(QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), &payload);
    return 0;
}
