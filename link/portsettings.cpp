/*
 * Holds the port dialog's decisions as plain functions: the port list with the stored name merged
 * in and the item to preselect, the mapping between line settings or time-outs and the dialog's
 * box indexes and texts, the check and application of a form, and the failure, permission and
 * log-folder texts. CheckPortSettings fills a PortSettingsCheck that ApplyCheckedSettings then
 * consumes. ApplyPortSettings chains the two over the shared device-port globals DevicePortDcb,
 * DevicePortTimeouts and DevicePortHandle. TimeoutField is the one map from a TimeoutEdit to its
 * SerialTimeouts field and serves both reading and writing.
 */
#include "link/portsettings.h"

#include <algorithm>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include "link/deviceport.h"
#include "link/linkui.h"
#include "link/messages.h"

std::atomic<bool> AutoClosePortDialog{false};

// Nine items: the first eight match kBaudRates by index, and the last is shown for any rate
// outside them (kUnknownBaudIndex).
const char* const kBaudItems[9] = {"300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "не определена"};
const char* const kTimeoutLabels[kTimeoutEdits] = {"ReadIntervalTimeout", "ReadTotalTimeoutMultiplier",
                                                   "ReadTotalTimeoutConstant", "WriteTotalTimeoutMultiplier",
                                                   "WriteTotalTimeoutConstant"};

namespace {

constexpr uint32_t kBaudRates[8] = {300, 600, 1200, 2400, 4800, 9600, 14400, 19200};
constexpr int kUnknownBaudIndex = 8;

// Returns a reference so the same switch serves both FormFromPort's read and CheckPortSettings'
// write; any edit value outside the first four lands on writeConstant.
uint32_t& TimeoutField(SerialTimeouts& t, int edit)
{
    switch (edit) {
    case kReadInterval:
        return t.readInterval;
    case kReadMultiplier:
        return t.readMultiplier;
    case kReadConstant:
        return t.readConstant;
    case kWriteMultiplier:
        return t.writeMultiplier;
    default:
        return t.writeConstant;
    }
}

}  // namespace

bool ComparePortNames(const QString& a, const QString& b)
{
    // Comparing length first puts "/dev/ttyS2" (10 characters) before "/dev/ttyS10" (11), where
    // plain text order would not.
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

QStringList MergePortNames(const QStringList& found, const QString& stored,
                           const std::function<bool(const QString&)>& nodeExists)
{
    QStringList names;
    // Empty names are dropped, and a repeated name keeps only its first copy.
    for (const QString& name : found)
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    // With no nodeExists function, the stored name is never added.
    if (!stored.isEmpty() && !names.contains(stored) && nodeExists && nodeExists(stored))
        names.append(stored);
    std::sort(names.begin(), names.end(), ComparePortNames);
    return names;
}

QStringList ListComPorts(const QString& stored)
{
    QStringList found;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        found.append(info.systemLocation());
    return MergePortNames(found, stored, [](const QString& path) { return QFileInfo::exists(path); });
}

PortSelection ChoosePortSelection(const QStringList& ports, const QString& portName, bool portOpen)
{
    PortSelection s;
    if (ports.isEmpty()) {
        // The operator can still close a port that has dropped out of the list.
        s.openEnabled = portOpen;
        return s;
    }
    s.openEnabled = true;
    // No stored name: the first listed port is preselected.
    if (portName.isEmpty()) {
        s.index = 0;
        return s;
    }
    // A stored name that is not listed gives -1. Example: ports {"/dev/ttyS0"}, name
    // "/dev/ttyUSB0", port open: index -1, closePort true, openEnabled true.
    s.index = static_cast<int>(ports.indexOf(portName));
    if (s.index < 0 && portOpen)
        s.closePort = true;
    return s;
}

QString PortPermissionText(const QString& path)
{
    // Shown when the effective user has no passwd entry.
    QString user = QStringLiteral("<пользователь>");
    if (const struct passwd* pw = ::getpwuid(::geteuid()))
        user = QString::fromLocal8Bit(pw->pw_name);
    // Kept only when stat fails; otherwise the device's own group replaces it.
    QString group = QStringLiteral("dialout");
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        const struct group* g = ::getgrgid(st.st_gid);
        // A group id with no group entry is shown as its number.
        const QString owner = g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid);
        // Joining the group helps only when the group may read and write the device; the
        // system's own group is never the answer.
        const bool groupGrants = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
        if (!groupGrants || st.st_gid == 0) {
            return QStringLiteral("Нет доступа к порту %1: права устройства (%2, группа \"%3\") не открывают его "
                                  "группе пользователей. Администратор должен дать доступ к нему группе \"dialout\" "
                                  "(например, правилом udev) и включить в неё пользователя %4.")
                .arg(path, QString::number(st.st_mode & 0777, 8), owner, user);
        }
        group = owner;
    }
    return QStringLiteral("Нет доступа к порту %1: пользователь должен входить в группу \"%2\", "
                          "которой принадлежит устройство (sudo usermod -aG %2 %3, затем войти в систему заново).")
        .arg(path, group, user);
}

QString PortOpenFailureText(const QString& path, SerialError err)
{
    QString text = GetMessage(3);
    if (err == SerialError::Permission)
        text += QStringLiteral("\n\n") + PortPermissionText(path);
    return text;
}

void ShowPortOpenFailure(const QString& path, SerialError err)
{
    ShowLinkBox(PortOpenFailureText(path, err), true);
}

PortSettingsForm FormFromPort(const LineSettings& settings, const SerialTimeouts& timeouts)
{
    PortSettingsForm f;
    // A rate outside kBaudRates, for example 115200, leaves the index at 8.
    f.baudIndex = kUnknownBaudIndex;
    for (int i = 0; i < 8; ++i)
        if (kBaudRates[i] == settings.baud)
            f.baudIndex = i;
    // Eight data bits give index 3; values below 5 or above 8 clamp to the first or last item.
    f.byteSizeIndex = std::clamp(settings.dataBits - 5, 0, 3);
    // Any stop-bits value other than One and OneAndHalf shows as index 2.
    f.stopBitsIndex = settings.stopBits == StopBits::One ? 0 : settings.stopBits == StopBits::OneAndHalf ? 1 : 2;
    switch (settings.parity) {
    case Parity::None:
        f.parityIndex = 0;
        break;
    case Parity::Odd:
        f.parityIndex = 1;
        break;
    case Parity::Even:
        f.parityIndex = 2;
        break;
    case Parity::Mark:
        f.parityIndex = 3;
        break;
    case Parity::Space:
        f.parityIndex = 4;
        break;
    }
    // Any RTS mode other than Disable or Enable shows as index 3; index 2 is never produced here.
    f.rtsIndex = settings.rts == RtsControl::Disable ? 0 : settings.rts == RtsControl::Enable ? 1 : 3;
    f.dtrIndex = settings.dtr == DtrControl::Disable ? 0 : 1;
    // A copy, because TimeoutField needs a mutable object.
    SerialTimeouts t = timeouts;
    for (int e = 0; e < kTimeoutEdits; ++e)
        f.timeouts[e] = QString::number(TimeoutField(t, e));
    return f;
}

PortSettingsForm DefaultPortForm()
{
    PortSettingsForm f = FormFromPort(DeviceLineSettings(), DeviceTimeouts());
    return f;
}

PortSettingsCheck CheckPortSettings(const PortSettingsForm& form, const LineSettings& settings,
                                    const SerialTimeouts& timeouts, uint32_t maxTimeout, uint32_t otherBaud)
{
    PortSettingsCheck c;
    c.settings = settings;
    c.timeouts = timeouts;
    // The control checks come first and return with `settings` and `timeouts` as passed.
    if (form.rtsIndex == 1 || form.rtsIndex == 2) {
        c.messageId = 12;
        return c;
    }
    if (form.dtrIndex == 2) {
        c.messageId = 13;
        return c;
    }
    // Every edit is checked before any is taken, so a bad one leaves all as they were.
    SerialTimeouts t = timeouts;
    for (int e = 0; e < kTimeoutEdits; ++e) {
        const QString text = form.timeouts[e].trimmed();
        if (text.isEmpty())
            continue;
        // The length bound keeps toUInt within range. With maxTimeout 999, "500" passes, while
        // "1000" and "0999" both fail on their four characters.
        bool digits = text.size() <= QString::number(maxTimeout).size();
        for (QChar ch : text)
            digits = digits && ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
        // A rejected text gets a value above the bound, so the single test below covers both kinds
        // of failure.
        const uint32_t value = digits ? text.toUInt() : maxTimeout + 1;
        if (!digits || value > maxTimeout) {
            // Named by the label the operator sees beside the field.
            c.error = QStringLiteral("%1: \"%2\" - нужно целое число от 0 до %3. Настройки не применены.")
                          .arg(QLatin1String(kTimeoutLabels[e]), form.timeouts[e])
                          .arg(maxTimeout);
            return c;
        }
        TimeoutField(t, e) = value;
    }
    // Without a total read time-out a read waits for ever for the first byte of a silent
    // device (the interval counts only once a byte has come): all three 0 is one such set.
    if (t.readMultiplier == 0 && t.readConstant == 0) {
        c.messageId = 10;
        return c;
    }
    c.timeouts = t;

    // Any stop-bits index other than 1 or 2 gives one stop bit.
    c.settings.stopBits = form.stopBitsIndex == 1 ? StopBits::OneAndHalf
                          : form.stopBitsIndex == 2 ? StopBits::Two
                                                    : StopBits::One;
    static const Parity kParities[5] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space};
    c.settings.parity = kParities[std::clamp(form.parityIndex, 0, 4)];
    c.settings.dataBits = std::clamp(form.byteSizeIndex, 0, 3) + 5;
    // Only index 3 (toggle) is kept; index 0, and anything the checks above let through, disables
    // RTS.
    c.settings.rts = form.rtsIndex == 3 ? RtsControl::Toggle : RtsControl::Disable;
    c.settings.dtr = form.dtrIndex == 1 ? DtrControl::Enable : DtrControl::Disable;
    const int b = form.baudIndex;
    // Index 8, or any index out of range, takes `otherBaud` (4800 by default).
    c.settings.baud = (b >= 0 && b < 8) ? kBaudRates[b] : otherBaud;
    return c;
}

int ApplyCheckedSettings(const PortSettingsCheck& c, SerialPort& port, LineSettings& dcb, SerialTimeouts& timeouts,
                         int successId)
{
    // A bad time-out edit is shown as a warning box and returns 0, and nothing is stored.
    if (!c.error.isEmpty()) {
        LinkUiSide().ShowMessageBox(c.error, true);
        return 0;
    }
    if (c.messageId != 0) {
        ShowMessageBox(c.messageId, QString());
        return c.messageId;
    }
    // Settings and time-outs are stored before the port is touched. After a failed apply on a
    // closed port, `dcb` keeps the requested settings, and the time-outs are kept in either case.
    dcb = c.settings;
    timeouts = c.timeouts;
    port.setTimeouts(c.timeouts);
    const bool ok = port.applySettings(c.settings);
    if (!ok && port.isOpen())
        dcb = port.settings();  // the port kept what it had
    // Every failed apply reports 10, whatever `successId` is.
    const int id = ok ? successId : 10;
    ShowMessageBox(id, QString());
    return id;
}

int ApplyPortSettings(const PortSettingsForm& form, int successId)
{
    return ApplyCheckedSettings(CheckPortSettings(form, DevicePortDcb, DevicePortTimeouts), DevicePortHandle,
                                DevicePortDcb, DevicePortTimeouts, successId);
}

void SetPortStatusPanel(int index, const QString& text) { LinkUiSide().SetStatusPanel(index, text); }

QString HomeLogDir() { return QCoreApplication::applicationDirPath() + QStringLiteral("/Logs/"); }

QString LogFileInFolder(const QString& folder, const QString& oldFile)
{
    // Only the file name survives. Example: folder "/tmp/x" and old file "/a/b/log.txt" give
    // "/tmp/x/log.txt".
    const QString name = QFileInfo(oldFile).fileName();
    if (name.isEmpty())
        return QString();
    QString dir = folder;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + name;
}

QString LogFolderOpenFailedText(const QString& dir)
{
    // The reason first: a long path is what the panel cuts off.
    return QStringLiteral("Не найден файловый менеджер для папки лог-файлов %1").arg(dir);
}
