#include "workbench/settings.h"

#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include "dispensing/densityport.h"
#include "link/deviceport.h"
#include "link/exchangelog.h"
#include "link/messages.h"
#include "link/portsettings.h"
#include "workbench/statusbar.h"

namespace {

constexpr int kMsgLogOn = 4;          // "Лог ведется"
constexpr int kMsgLogOff = 5;         // "Лог не ведется"
constexpr int kMsgLogFileFailed = 8;  // "Не удалось открыть лог-файл"
constexpr int kMsgNoPort = 9;         // "Порт не выбран"

// A stored number, or `fallback` when the value is absent or no number.
int ReadInt(QSettings& st, const QString& key, int fallback)
{
    const QVariant v = st.value(key);
    if (!v.isValid()) return fallback;
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    return ok ? n : fallback;
}

bool ReadFlag(QSettings& st, const QString& key, bool fallback)
{
    return ReadInt(st, key, fallback ? 1 : 0) != 0;
}

QString ReadText(QSettings& st, const QString& key, const QString& fallback)
{
    const QVariant v = st.value(key);
    return v.isValid() ? v.toString() : fallback;
}

QString FlagText(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

} // namespace

void LoadSettings(StoredSettings& s)
{
    QSettings st(QStringLiteral("Zoren"), QStringLiteral("Tuner_458R2D"));
    // A file that cannot be read leaves every value at its default; the log state and the
    // panels are still settled below, so the program starts in a known state.

    st.beginGroup(QStringLiteral("Common"));
    s.queryOnClose = ReadFlag(st, QStringLiteral("QueryOnClose"), true);
    st.endGroup();

    st.beginGroup(QStringLiteral("Port"));
    PortName = ReadText(st, QStringLiteral("Name"), kDefaultPortName);
    AutoClosePortDialog = ReadFlag(st, QStringLiteral("CloseWindow"), false);
    st.endGroup();

    SetStatusPanel(0, GetMessage(kMsgNoPort));

    st.beginGroup(QStringLiteral("Port2"));
    DensityPortName = ReadText(st, QStringLiteral("Name2"), kDefaultDensityPortName);
    AutoCloseDensityDialog = ReadFlag(st, QStringLiteral("CloseWindow2"), false);
    DensityMeterAddress = static_cast<uint8_t>(ReadInt(st, QStringLiteral("Channel"), 1) & 0xFF);
    st.endGroup();

    st.beginGroup(QStringLiteral("Log"));
    bool logOn = ReadFlag(st, QStringLiteral("Used"), false);
    QString logDir = ReadText(st, QStringLiteral("Path"), QString());
    QString logFile = ReadText(st, QStringLiteral("File"), QString());
    st.endGroup();

    s.showLogOnStart = false;

    // A folder that is gone switches logging off for the run and is forgotten at close.
    if (logDir.isEmpty() || !QFileInfo(logDir).isDir()) {
        logOn = false;
        logDir.clear();
        logFile.clear();
    }
    SetLogDir(logDir);
    SetLogFile(logFile);

    LogEnabled = logOn;
    if (logOn) {
        if (OpenNewLogFile()) {
            SetStatusPanel(2, GetMessage(kMsgLogOn));
            LogEnabled = true;
            return;
        }
        // The port dialog does not exist yet: it shows the switch from LogEnabled when it opens.
        ShowMessageBox(kMsgLogFileFailed, QString());
        SetStatusPanel(2, GetMessage(kMsgLogOff));
        LogEnabled = false;
        return;
    }
    CloseLogFile();
    SetStatusPanel(2, GetMessage(kMsgLogOff));
    LogEnabled = false;
}

void SaveSettings(const StoredSettings& s)
{
    QSettings st(QStringLiteral("Zoren"), QStringLiteral("Tuner_458R2D"));
    if (st.status() != QSettings::NoError) return;

    st.beginGroup(QStringLiteral("Common"));
    st.setValue(QStringLiteral("QueryOnClose"), FlagText(s.queryOnClose));
    st.endGroup();

    st.beginGroup(QStringLiteral("Port"));
    st.setValue(QStringLiteral("Name"), PortName);
    st.setValue(QStringLiteral("CloseWindow"), FlagText(AutoClosePortDialog.load()));
    st.endGroup();

    st.beginGroup(QStringLiteral("Port2"));
    st.setValue(QStringLiteral("Name2"), DensityPortName);
    st.setValue(QStringLiteral("CloseWindow2"), FlagText(AutoCloseDensityDialog));
    st.setValue(QStringLiteral("Channel"), static_cast<int>(DensityMeterAddress));
    st.endGroup();

    st.beginGroup(QStringLiteral("Log"));
    st.setValue(QStringLiteral("Used"), FlagText(LogEnabled.load()));
    st.setValue(QStringLiteral("Path"), LogDir());
    st.setValue(QStringLiteral("File"), LogFile());
    st.setValue(QStringLiteral("ShowOnStart"), FlagText(s.showLogOnStart));
    st.endGroup();

    st.sync();
}
