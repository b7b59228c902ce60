// The RTF reader of the help panel: any input either reads or is refused with the document
// left empty, never a crash or a hang.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QGuiApplication>
#include <QTextDocument>

#include "platform/rtfreader.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Text formats need fonts, and fonts need the application object.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray rtf(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("previous"));
    if (!ReadRtf(rtf, &doc) && !doc.isEmpty())
        __builtin_trap();
    return 0;
}
