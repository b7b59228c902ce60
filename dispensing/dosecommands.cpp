#include "dispensing/dosecommands.h"

#include <QCoreApplication>
#include <QThread>

#include "dispensing/statusrequest.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/frame.h"
#include "link/messages.h"
#include "link/textprotocol.h"
#include "link/volumeformat.h"
#include "platform/numbertext.h"

namespace {

constexpr int kBadDose = 169;
constexpr int kDoseSet = 195;
constexpr int kSanctioned = 196;
constexpr int kDoseNotSet = 197;
constexpr int kDoseSetWrongly = 198;
constexpr int kBadInjection = 209;
constexpr int kDoseRefusalParam = 750;
constexpr int kMaxDoseDigits = 7;
constexpr uint32_t kSanctionRetryMs = 5000;

// The flags in the order the echo carries them (characters 6 and 7): the mass unit, then full
// tank, the other way round from the request.
constexpr char DoseEcho::*kEchoFlagOrder[] = {&DoseEcho::massUnitFlag, &DoseEcho::fullTankFlag};

const QString kNotInteger = QStringLiteral("Введеные данные не являются целым числом");
const QString kNotNumber = QStringLiteral("Введеные данные не являются числом");

bool IsSeparator(QChar c) { return c == QLatin1Char(',') || c == QLatin1Char('.'); }

// The dose text in device digits under the entry's format.
QString DoseDigits(const QString& text, int formatIndex)
{
    return formatIndex == 0 ? text : TextToFormatDigits(0, text, true, FormatDecimals(formatIndex));
}

// One digit, or one digit, a separator and up to four digits.
bool InjectionTextOk(const QString& inj)
{
    if (inj.size() == 1)
        return inj[0].isDigit() && inj[0].unicode() < 128;
    if (inj.size() < 2 || inj.size() > 6 || !IsSeparator(inj[1]))
        return false;
    return AllDigits(inj.left(1)) && (inj.size() == 2 || AllDigits(inj.mid(2)));
}

// A read that must bring all `count` bytes.
bool ReadAll(uint32_t count, uint32_t offset)
{
    ReceiveBytes(count, offset);
    return BytesDone.load() == count;
}

// Characters at RxBuffer indexes first, first + 2, ... as a decimal number; -1 when one is
// no digit.
int DigitsAt(uint32_t first, int count)
{
    const std::optional<uint64_t> v = ReplyDigits(RxBuffer + first, count);
    return v ? static_cast<int>(*v) : -1;
}

// Nothing more after a line found gone since `command` began: the refresh would fail alike.
void RefreshWhenNotPolling(const CommandSteps& steps, const LineLossWatch& command)
{
    if (!command.lost() && !ContinuousPolling.load() && steps.statusRequest)
        steps.statusRequest();
}

// One plain command under its own hold of the line; the result id, or 0 when the line could
// not be taken.
int PlainCommand(int addr, uint8_t cmd)
{
    PortBusyGuard busy;
    if (!busy)
        return 0;
    return SendCmd(addr, cmd, 0, 0, 0);
}

}  // namespace

QString IntToStrZeroPad(int64_t value, int width)
{
    QString text = QString::number(value);
    while (text.size() < width)
        text.prepend(QLatin1Char('0'));
    return text;
}

DoseRequest BuildDoseRequest(const DoseEntry& entry)
{
    DoseRequest req;
    const QString digits = DoseDigits(entry.doseText, entry.formatIndex);
    // Digits only, at most seven of them once the leading zeros are gone.
    QString significant = digits;
    while (significant.size() > 1 && significant.startsWith(QLatin1Char('0')))
        significant.remove(0, 1);
    if (!AllDigits(digits) || significant.size() > kMaxDoseDigits) {
        req.messageId = kBadDose;
        return req;
    }
    QString d = IntToStrZeroPad(significant.toLongLong(), 5);
    QString high;
    if (d.size() > 5) {
        high = d.left(d.size() - 5);
        d = d.right(5);
    }
    req.Dose = d;
    QString text = d;
    text += entry.fullTank ? QLatin1Char('1') : QLatin1Char('0');
    text += entry.massUnit ? QLatin1Char('1') : QLatin1Char('0');
    if (entry.consoleOn)
        text += IntToStrZeroPad(entry.consoleAddress, 3) + IntToStrZeroPad(entry.consolePost, 2);
    if (!high.isEmpty()) {
        while (high.size() < 2)
            high.prepend(QLatin1Char('0'));
        if (!entry.consoleOn)
            text += QStringLiteral("00000");
        text += high;
    }
    const QString inj = entry.injectionText;
    if (!inj.isEmpty()) {
        if (!InjectionTextOk(inj)) {
            req.messageId = kBadInjection;
            return req;
        }
        if (high.isEmpty()) {
            if (!entry.consoleOn)
                text += QStringLiteral("00000");
            high = QStringLiteral("00");
            text += high;
        }
        QString field = inj.size() == 1 ? inj + QStringLiteral("0000") : inj.left(1) + inj.mid(2);
        while (field.size() < 5)
            field += QLatin1Char('0');
        text += field;
        req.Injection = field.toInt();
    }
    req.DoseHigh = high;
    req.text = text;
    return req;
}

DoseEcho ReadDoseEcho()
{
    DoseEcho e;
    // The rest of a broken echo is dropped, or the next command would take it for its reply.
    auto broken = [&e] {
        e.broken = true;
        PurgePort();
        return e;
    };
    if (RxBuffer[0] != ctl::STX)
        return broken();
    // Character 0 is not used; the dose's digits are characters 1 to 5.
    if (!ReadAll(12, 0))
        return broken();
    e.dose = DigitsAt(2, 5);
    if (e.dose < 0)
        return broken();

    // Each later field is read once its first byte shows the reply goes on; an ETX there is
    // the end, which must be ETX, ETX and the checksum, all taken off the line so that the
    // next command does not meet them. False for a short read or another end.
    auto fieldFollows = [&](bool* end) {
        *end = false;
        if (!ReadAll(1, 0))
            return false;
        if (RxBuffer[0] != ctl::ETX)
            return true;
        *end = true;
        return ReadAll(2, 1) && RxBuffer[1] == ctl::ETX;
    };
    bool end = false;
    for (char DoseEcho::*flag : kEchoFlagOrder) {
        if (!fieldFollows(&end))
            return broken();
        if (end)
            return e;
        if (!ReadAll(1, 1))
            return broken();
        e.*flag = static_cast<char>(RxBuffer[0]);
    }
    if (!fieldFollows(&end))
        return broken();
    if (end)
        return e;
    if (!ReadAll(5, 1) || (e.consoleAddress = DigitsAt(0, 3)) < 0)
        return broken();
    if (!fieldFollows(&end))
        return broken();
    if (end)
        return e;
    if (!ReadAll(3, 1) || (e.consolePost = DigitsAt(0, 2)) < 0)
        return broken();
    if (!fieldFollows(&end))
        return broken();
    if (end)
        return e;
    if (!ReadAll(3, 1))
        return broken();
    e.high = QString(QLatin1Char(static_cast<char>(RxBuffer[0]))) + QLatin1Char(static_cast<char>(RxBuffer[2]));
    if (!fieldFollows(&end))
        return broken();
    if (end)
        return e;
    if (!ReadAll(9, 1) || (e.injection = DigitsAt(0, 5)) < 0)
        return broken();
    // Nothing but the end follows the injection.
    if (!fieldFollows(&end) || !end)
        return broken();
    return e;
}

bool EchoMatches(const DoseEcho& echo, const DoseEntry& entry, const DoseRequest& request)
{
    if (echo.broken)
        return false;
    auto agrees = [](char flag, bool chosen) { return flag == (chosen ? '1' : '0'); };
    if (echo.dose != request.Dose.toInt())
        return false;
    if (!agrees(echo.fullTankFlag, entry.fullTank) || !agrees(echo.massUnitFlag, entry.massUnit))
        return false;
    if (entry.consoleOn && (echo.consoleAddress != entry.consoleAddress || echo.consolePost != entry.consolePost))
        return false;
    return echo.injection == request.Injection && echo.high == request.DoseHigh;
}

void RunDoseCommand(const DoseEntry& entry, const CommandSteps& steps)
{
    ContinueDispensing = false;
    if (!ContinuousPolling.load() && steps.startPolling)
        steps.startPolling();
    const DoseRequest request = BuildDoseRequest(entry);
    if (request.messageId != 0) {
        ShowStatusMessage(request.messageId);
        return;
    }
    // A line found gone ends the dose where it was met, with its failure standing last.
    const LineLossWatch command;
    DoseEcho echo;
    {
        PortBusyGuard busy;
        if (!busy)
            return;
        if (SendTextCmd(steps.addr, 'T', 0, request.text) != kResultAccepted) {
            if (command.lost())
                return;
            // The device keeps why it refused the dose in parameter 750.
            QString text;
            int err = 0;
            if (ReadParamText(steps.addr, kDoseRefusalParam, text, err)) {
                bool ok = false;
                const int m = text.trimmed().toInt(&ok);
                if (ok && m > 0)
                    ShowStatusText(GetMessageText(kDoseNotSet) + QStringLiteral(". ") + DoseErrorText(m));
            }
            return;
        }
        ShowStatusMessage(kDoseSet);
        if (SendCmd(steps.addr, 'X', 0, 0, 0) != kResultAccepted) {
            busy.release();
            RefreshWhenNotPolling(steps, command);
            return;
        }
        echo = ReadDoseEcho();
    }
    if (command.lost()) {
        // The echo's own reads met it: no verdict on an echo that could not come.
        ShowStatusMessage(kResultWriteError);
        return;
    }
    ShowStatusMessage(EchoMatches(echo, entry, request) ? kDoseSet : kDoseSetWrongly);
    RunSanction(steps);
    RefreshWhenNotPolling(steps, command);
}

void RunSanction(const CommandSteps& steps)
{
    const LineLossWatch command;
    {
        PortBusyGuard busy;
        if (!busy)
            return;
        const uint32_t start = TickCount();
        for (;;) {
            const int r = SendCmd(steps.addr, '2', 0, 0, 0);
            if (r == kResultAccepted) {
                ShowStatusMessage(kSanctioned);
                break;
            }
            const bool retried = r == kResultRefused || r == kResultReadError;
            if (!retried || (TickCount() - start) / 1000 >= kSanctionRetryMs / 1000)
                break;
            // No pause between attempts, but the window keeps painting; the operator's input
            // waits until the sanction is through.
            if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    RefreshWhenNotPolling(steps, command);
}

void RunStartCommand(const CommandSteps& steps)
{
    const LineLossWatch command;
    if (PlainCommand(steps.addr, 'V') == kResultAccepted)
        RefreshWhenNotPolling(steps, command);
}

void RunAbortCommand(const CommandSteps& steps)
{
    const LineLossWatch command;
    if (PlainCommand(steps.addr, '3') == kResultAccepted)
        RefreshWhenNotPolling(steps, command);
}

void RunFinishCommand(const CommandSteps& steps)
{
    const LineLossWatch command;
    RefreshWhenNotPolling(steps, command);
    if (command.lost())
        return;
    if (PlainCommand(steps.addr, '8') == kResultAccepted)
        RefreshWhenNotPolling(steps, command);
}

void RunContinueCommand(const CommandSteps& steps)
{
    const LineLossWatch command;
    ContinueDispensing = true;
    RunFinishCommand(steps);
    if (command.lost())
        return;
    if (PlainCommand(steps.addr, 'U') == kResultAccepted) {
        RunSanction(steps);
        RefreshWhenNotPolling(steps, command);
    }
}

QString DoseTextRefusal(const QString& text, int formatIndex)
{
    if (text.isEmpty())
        return QString();
    if (formatIndex != 0) {
        // "0," and the like: the operator is about to type the decimals.
        int separators = 0;
        bool zerosOnly = true;
        for (QChar c : text) {
            if (IsSeparator(c))
                ++separators;
            else if (c != QLatin1Char('0'))
                zerosOnly = false;
        }
        if (zerosOnly && separators == 1)
            return QString();
    }
    const QString digits = DoseDigits(text, formatIndex);
    bool ok = AllDigits(digits);
    if (ok)
        digits.toInt(&ok);
    if (ok)
        return QString();
    return formatIndex == 0 ? kNotInteger : kNotNumber;
}

int DispenserAddressMaximum(bool consoleOn) { return consoleOn ? 110 : 225; }
