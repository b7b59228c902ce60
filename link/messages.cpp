#include "link/messages.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <QFile>
#include <QHash>
#include <QTime>
#include <QtGlobal>

#include "link/deviceport.h"
#include "link/linkui.h"

QStringList MessageTable;

namespace {

// The table's lines live in resources/messages.txt: UTF-8, one line per table line "key=text",
// in table order. A text cannot hold a raw line feed, so the file escapes it: "\n" stands for a
// line feed and "\\" for one backslash; any other backslash is kept as it stands. A CR before
// the line end (a checkout with CR LF) and empty lines are ignored.
const char* const kTableResource = ":/link/messages.txt";

QString Unescape(const QString& line)
{
    if (!line.contains(QLatin1Char('\\')))
        return line;
    QString out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            const QChar next = line.at(i + 1);
            if (next == QLatin1Char('n')) { out += QLatin1Char('\n'); ++i; continue; }
            if (next == QLatin1Char('\\')) { out += QLatin1Char('\\'); ++i; continue; }
        }
        out += c;
    }
    return out;
}

QStringList ReadTableResource()
{
    QFile file(QString::fromLatin1(kTableResource));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("message table resource %s is missing", kTableResource);
        return {};
    }
    QString all = QString::fromUtf8(file.readAll());
    if (all.startsWith(QChar(0xFEFF)))
        all.remove(0, 1);
    QStringList lines;
    for (QString line : all.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(Unescape(line));
    }
    return lines;
}

// Key -> text of the first line with that key (keys folded to lower case). Built from a
// snapshot that shares MessageTable's data: any change of MessageTable detaches it from the
// snapshot, so a pointer comparison tells whether the index still describes the table, and a
// stale index falls back to the plain scan instead of answering wrongly.
struct MessageIndex {
    QStringList lines;
    QHash<QString, QString> textByKey;
};

std::shared_ptr<const MessageIndex> g_index;  // accessed with std::atomic_load/store
std::mutex g_fillMutex;                        // serialises EnsureMessageTable

void RebuildIndex()
{
    auto index = std::make_shared<MessageIndex>();
    index->lines = MessageTable;
    index->textByKey.reserve(index->lines.size());
    for (const QString& line : std::as_const(index->lines)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq).toLower();
        if (!index->textByKey.contains(key))
            index->textByKey.insert(key, line.mid(eq + 1));
    }
    std::atomic_store(&g_index, std::shared_ptr<const MessageIndex>(std::move(index)));
}

QString ScanTable(const QString& key)
{
    for (const QString& line : std::as_const(MessageTable)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(line).left(eq).compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

QString LookUp(const QString& key)
{
    const std::shared_ptr<const MessageIndex> index = std::atomic_load(&g_index);
    if (index && index->lines.size() == MessageTable.size()
        && index->lines.constData() == std::as_const(MessageTable).constData())
        return index->textByKey.value(key.toLower());
    return ScanTable(key);
}

QString WallClock()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
}

std::atomic<QString (*)()> g_clock{&WallClock};

QString Stamped(const QString& text)
{
    return g_clock.load()() + QLatin1Char(' ') + text;
}

// Composes "<base text> <number>" for the codes that a table of fixed texts does not cover.
QString TextWithNumber(int baseId, long long number)
{
    return GetMessage(baseId) + QLatin1Char(' ') + QString::number(number);
}

const int kMainStatusPanel = 4;

}  // namespace

void FillMessageTable(QStringList& table)
{
    // The file is read once; the lines are immutable afterwards, so later fills only copy.
    static const QStringList lines = [] {
        Q_INIT_RESOURCE(messages);  // the link library is static: its resources need this
        return ReadTableResource();
    }();
    table.append(lines);
    if (&table == &MessageTable)
        RebuildIndex();
}

void EnsureMessageTable()
{
    std::lock_guard<std::mutex> lock(g_fillMutex);
    if (MessageTable.isEmpty())
        FillMessageTable(MessageTable);
}

QString GetMessage(int id)
{
    return LookUp(QString::number(id));
}

QString GetMessageText(int id)
{
    return GetMessage(id);
}

QString GetPostModeName(int mode)
{
    if (mode < 0 || mode > 2)
        return QString();
    return GetMessage(31 + mode);
}

void ShowMessageBox(int id, const QString& insert)
{
    QString text = GetMessage(id);
    if (!insert.isEmpty())
        text.replace(QStringLiteral("###"), insert);
    ShowLinkBox(text, true);
}

void ShowStatusMessage(int id)
{
    // Read errors and checksum mismatches mostly come from a second device on the line: the
    // warning window says so before the status changes.
    if (id == kResultReadError || id == kResultChecksumMismatch)
        LinkUiSide().ShowWarningWindow(QString(), 0);
    const QString text = GetMessage(id);
    LinkUiSide().SetStatusPanel(kMainStatusPanel, Stamped(text));
    // A write refused for a password must not pass unnoticed in the status bar.
    if (id == 108 || id == 109 || id == 221 || id == 222)
        ShowLinkBox(text, false);
}

void ShowStatusText(const QString& text)
{
    LinkUiSide().SetStatusPanel(kMainStatusPanel, Stamped(text));
}

void ClearStatusText()
{
    LinkUiSide().SetStatusPanel(kMainStatusPanel, QString());
}

void ShowCalibStatusMessage(int id)
{
    LinkUiSide().SetCalibStatus(Stamped(GetMessage(id)));
}

void ShowCalibStatusText(const QString& text)
{
    LinkUiSide().SetCalibStatus(Stamped(text));
}

void ClearCalibStatus()
{
    LinkUiSide().SetCalibStatus(QString());
}

void ShowCalibStatusUnstamped(const QString& text)
{
    LinkUiSide().SetCalibStatus(text);
}

QString DoseErrorText(int code)
{
    if (code >= 0 && code <= 13)
        return GetMessage(300 + code);
    if (code >= 21 && code <= 40)
        return TextWithNumber(321, code - 20);  // a prohibiting sensor, numbered from 1
    return TextWithNumber(322, code);
}

QString StopReasonText(int code)
{
    if (code >= 0 && code <= 27)
        return GetMessage(400 + code);
    if (code >= 31 && code <= 50)
        return TextWithNumber(431, code - 30);  // an enabling signal, numbered from 1
    return TextWithNumber(432, code);
}

void SetMessageClock(QString (*now)())
{
    g_clock.store(now ? now : &WallClock);
}
