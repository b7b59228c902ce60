// The INI file module: any bytes load; what loads saves and loads again to the same document,
// every key it lists reads back, and a value written reads back before and after a save.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "platform/codepage.h"
#include "platform/inifile.h"

namespace {
void Check(bool ok)
{
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    IniFile ini;
    ini.parse(bytes);
    const QByteArray saved = ini.serialize();
    IniFile again;
    again.parse(saved);
    Check(again.serialize() == saved);

    for (const QString& section : ini.sections()) {
        Check(ini.hasSection(section));
        for (const auto& kv : ini.sectionValues(section)) Check(ini.readString(section, kv.first) == kv.second);
        ini.readInteger(section, QStringLiteral("Count"), 0);
        ini.readFloat(section, QStringLiteral("X0"), 0);
    }

    // A write taken from the input: a section and key from its first bytes, the rest as value.
    // (Characters 1251 has no place for are written as "?": the value compared is what the
    // file can hold.)
    const QString section = FromCp1251(bytes.left(4)).trimmed();
    const QString key = FromCp1251(bytes.mid(4, 3)).trimmed();
    const QString value = FromCp1251(bytes.mid(7, 40));
    const QString stored = FromCp1251(ToCp1251(value));
    if (ini.writeString(section, key, value)) {
        Check(ini.readString(section, key) == stored);
        IniFile reloaded;
        reloaded.parse(ini.serialize());
        Check(reloaded.readString(section, key) == stored);
    }
    double number = 0;
    if (TextToFloat(QString::fromLatin1(bytes.left(64)), &number)) {
        double back = 0;
        Check(TextToFloat(FloatToText(number), &back));
    }
    return 0;
}
