#include "link/exchangelog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "link/linkui.h"
#include "platform/codepage.h"

std::atomic<bool> LogEnabled{false};

namespace {
// Status panel 2: messages 4 and 5 of the message table.
const QString kLogOnText = QStringLiteral("Лог ведется");
const QString kLogOffText = QStringLiteral("Лог не ведется");
constexpr int kLogPanel = 2;

const char kLineEnd[] = "\r\n";

// Everything below is guarded by g_mutex: the stream, the folder and the file name.
std::mutex g_mutex;
FILE* g_stream = nullptr;
QString g_dir;
QString g_file;

QString SystemClock() { return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")); }
std::atomic<QString (*)()> g_clock{&SystemClock};

// Window effects are made only after g_mutex is released: the window side may wait for the
// window thread, which may itself be waiting for g_mutex to write a line.
struct UiEffects {
    bool panelSet = false;
    QString panelText;
    bool uncheckLogBox = false;

    void apply() const
    {
        if (uncheckLogBox)
            LinkUiSide().SetLogCheckBox(false);
        if (panelSet)
            LinkUiSide().SetStatusPanel(kLogPanel, panelText);
    }
};

void CloseStreamLocked()
{
    if (g_stream) {
        std::fclose(g_stream);
        g_stream = nullptr;
    }
}

void FlushLocked()
{
    if (!g_stream)
        return;
    std::fflush(g_stream);
    // The lines must survive a crash of the program or of the machine.
    ::fdatasync(::fileno(g_stream));
}

bool CanAppendLocked(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return false;
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (folder != g_dir)
        return false;
    return info.size() < kLogReuseLimit;
}

bool OpenLocked(UiEffects& fx)
{
    CloseStreamLocked();
    QString stamp = g_clock.load()();
    stamp.replace(QLatin1Char(':'), QLatin1Char(' '));
    if (!g_dir.isEmpty() && !g_dir.endsWith(QLatin1Char('/')))
        g_dir += QLatin1Char('/');
    if (!CanAppendLocked(g_file))
        g_file = g_dir + QStringLiteral("vizi_log (") + stamp + QStringLiteral(").txt");
    // Binary mode: the line ends are written as CR LF by us, as on the other copies' files.
    g_stream = std::fopen(QFile::encodeName(g_file).constData(), "abe");
    fx.panelSet = true;
    if (g_stream) {
        fx.panelText = LogEnabled ? kLogOnText : kLogOffText;
        return true;
    }
    g_dir.clear();
    g_file.clear();
    LogEnabled = false;
    fx.uncheckLogBox = true;
    fx.panelText = kLogOffText;
    return false;
}

// The size of what is in the file, buffered bytes having been flushed after every line.
qint64 StreamSizeLocked()
{
    struct stat st {};
    if (::fstat(::fileno(g_stream), &st) != 0)
        return 0;
    return static_cast<qint64>(st.st_size);
}
}  // namespace

QString LogDir()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_dir;
}

void SetLogDir(const QString& dir)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dir = dir;
}

QString LogFile()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_file;
}

void SetLogFile(const QString& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_file = path;
}

bool OpenNewLogFile()
{
    UiEffects fx;
    bool opened;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        opened = OpenLocked(fx);
    }
    fx.apply();
    return opened;
}

void CloseLogFile()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        CloseStreamLocked();
    }
    LinkUiSide().SetStatusPanel(kLogPanel, kLogOffText);
}

bool CanAppendLogFile(const QString& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return CanAppendLocked(path);
}

void FlushLogFile()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    FlushLocked();
}

bool LogStreamOpen()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_stream != nullptr;
}

void WriteLogLine(const QString& line, bool blankBefore)
{
    if (!LogEnabled)
        return;
    QByteArray bytes;
    if (blankBefore)
        bytes += kLineEnd;
    bytes += ToCp1251(line);
    bytes += kLineEnd;

    UiEffects fx;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Logging may have been switched off, or its file closed, while this line waited.
        if (!LogEnabled || !g_stream)
            return;
        if (StreamSizeLocked() > kLogRollOverSize && !OpenLocked(fx)) {
            // No file to write to: logging is off now and the line is dropped.
        } else {
            std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), g_stream);
            FlushLocked();
        }
    }
    fx.apply();
}

void SetLogClock(QString (*now)())
{
    g_clock.store(now ? now : &SystemClock);
}
