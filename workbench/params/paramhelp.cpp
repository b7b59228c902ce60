#include "workbench/params/paramhelp.h"

#include <QFile>
#include <QTextDocument>

#include "platform/rtfreader.h"

// The resources of a static library are registered by hand: nothing else references them.
static void InitParamHelpResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(paramhelp);
        return true;
    }();
    (void)done;
}

namespace {

const char* const kHelpFolder = ":/paramhelp";

// Resource names are letters and digits; anything else names no document.
bool IsPlainName(const QString& suffix)
{
    if (suffix.isEmpty()) return false;
    for (const QChar c : suffix)
        if (!(c.isDigit() && c.unicode() < 0x80) && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('z')))
            return false;
    return true;
}

}  // namespace

bool LoadHelpRtf(QTextDocument* richEdit, const QString& suffix, const QString& folder)
{
    if (!richEdit) return false;
    if (!IsPlainName(suffix)) {
        richEdit->clear();
        return false;
    }
    // Resource names are found without regard to case, as the program always has.
    QFile file(folder + QStringLiteral("/PAR") + suffix.toUpper());
    if (!file.open(QIODevice::ReadOnly)) {
        richEdit->clear();
        return false;
    }
    const QByteArray rtf = file.readAll();
    if (rtf.isEmpty()) return false;  // an empty document leaves the panel as it was
    return ReadRtf(rtf, richEdit);   // clears the panel when the document does not read
}

bool LoadHelpRtf(QTextDocument* richEdit, const QString& suffix)
{
    InitParamHelpResources();
    return LoadHelpRtf(richEdit, suffix, QString::fromLatin1(kHelpFolder));
}
