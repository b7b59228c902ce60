#include "workbench/params/paramwrite.h"

#include <QLocale>

#include "link/adminpassword.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/frame.h"
#include "link/linkui.h"
#include "link/messages.h"
#include "link/textprotocol.h"
#include "link/volumeformat.h"
#include "platform/numbertext.h"

namespace {

constexpr int kMsgReadOnlyMarker = 50;  // "Только чтение", a "Запись" value that is no value
constexpr int kMsgBadValue = 139;       // "Введено недопустимое значение параметра"
constexpr int kMsgReadOnly = 140;
constexpr int kMsgEntered = 150;
constexpr int kMsgNotWrittenList = 151;
constexpr int kMsgAllWritten = 152;
constexpr int kMsgNoneWritten = 153;
constexpr int kMsgWritingParams = 154;  // "Запись параметров..."
constexpr int kMsgNoPassword = 221;
constexpr int kMsgWrongPassword = 222;
constexpr int kMsgIncorrectValue = 223;  // "Введено некорректное значение параметра"
constexpr int kProgressPanel = 4;
constexpr int kSensorCode = 0x3D;
constexpr int kTemperatureCode = 0x3E;
constexpr int kUnconvertedCode = 710;
constexpr int kUnconfirmedCode = 711;
constexpr int kOffsetListCode = 362;

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool HasDigit(const QString& text)
{
    for (QChar c : text)
        if (IsDigit(c))
            return true;
    return false;
}

bool IsDisplayFormatCode(int code) { return code >= 714 && code <= 717; }

// One decimal number: an optional minus, digits with at most one "," or ".", an optional
// exponent; its value as sign, significant digits and power of ten.
struct Decimal {
    bool negative = false;
    QString digits;  // no leading or trailing zeros; "0" for zero
    int64_t exponent = 0;
    bool operator==(const Decimal& o) const
    {
        return negative == o.negative && digits == o.digits && exponent == o.exponent;
    }
};

std::optional<Decimal> ParseDecimal(const QString& token)
{
    Decimal d;
    qsizetype i = 0;
    if (token.startsWith(QLatin1Char('-'))) {
        d.negative = true;
        ++i;
    }
    QString mantissa;
    int64_t fraction = 0;
    bool separator = false;
    for (; i < token.size(); ++i) {
        const QChar c = token.at(i);
        if (IsDigit(c)) {
            mantissa.append(c);
            if (separator)
                ++fraction;
        } else if ((c == QLatin1Char(',') || c == QLatin1Char('.')) && !separator) {
            separator = true;
        } else {
            break;
        }
    }
    if (mantissa.isEmpty())
        return std::nullopt;
    int64_t exponent = 0;
    if (i < token.size()) {
        if (token.at(i) != QLatin1Char('e') && token.at(i) != QLatin1Char('E'))
            return std::nullopt;
        QString e = token.mid(i + 1);
        bool negativeExponent = false;
        if (e.startsWith(QLatin1Char('-')) || e.startsWith(QLatin1Char('+'))) {
            negativeExponent = e.at(0) == QLatin1Char('-');
            e.remove(0, 1);
        }
        // Far beyond any value a parameter holds; a longer exponent is no number here.
        if (e.isEmpty() || e.size() > 9)
            return std::nullopt;
        for (QChar c : e) {
            if (!IsDigit(c))
                return std::nullopt;
            exponent = exponent * 10 + (c.unicode() - '0');
        }
        if (negativeExponent)
            exponent = -exponent;
    }
    exponent -= fraction;
    qsizetype lead = 0;
    while (lead < mantissa.size() && mantissa.at(lead) == QLatin1Char('0'))
        ++lead;
    mantissa.remove(0, lead);
    while (mantissa.endsWith(QLatin1Char('0'))) {
        mantissa.chop(1);
        ++exponent;
    }
    if (mantissa.isEmpty()) {
        d.negative = false;  // -0 is 0
        d.digits = QStringLiteral("0");
        d.exponent = 0;
        return d;
    }
    d.digits = mantissa;
    d.exponent = exponent;
    return d;
}

// A text the text protocol can carry as exactly one decimal number.
bool IsOneDecimalNumber(const QString& text)
{
    const QStringList tokens = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return tokens.size() == 1 && ParseDecimal(tokens.first()) && TextValuesEncodable(text);
}

// The operator's floating-point number ("," or "." as separator, optional exponent).
std::optional<double> ParseFloat(const QString& text)
{
    if (!ParseDecimal(text))
        return std::nullopt;
    QString c = text;
    c.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(c, &ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// The decimals of a step: the characters after its first separator ("0,01" has 2, "1" none).
qsizetype StepDecimals(const QString& discreteness)
{
    QString step = discreteness;
    step.replace(QLatin1Char('.'), QLatin1Char(','));
    const qsizetype comma = step.indexOf(QLatin1Char(','));
    return comma < 0 ? 0 : step.size() - comma - 1;
}

// Whether `value` can go as exactly `ndigits` digits of a classic write.
bool FitsClassicDigits(int64_t value, int ndigits) { return FitsDigits(value, ndigits, kMaxCommandDigits); }

// 0x3E: a temperature below zero goes as 200 + its degrees ("-5" is 205, "-10" is 210).
std::optional<int64_t> TemperatureDeviceInt(const QString& text)
{
    if (!HasDigit(text))
        return std::nullopt;
    if (!text.startsWith(QLatin1Char('-')))
        return ParseInt32(text, PlusSign::Refused);
    const QString degrees = text.mid(1).rightJustified(2, QLatin1Char('0'));
    // "2" first: no second sign gets through.
    return ParseInt32(QLatin1Char('2') + degrees, PlusSign::Refused);
}

// 714 to 717: "a-b", "a.b", "a,b" or "ab" as the two-digit number ab.
std::optional<int64_t> DisplayFormatDeviceInt(QString text)
{
    if (text.size() >= 2) {
        const QChar second = text.at(1);
        if (second == QLatin1Char('.') || second == QLatin1Char(',') ||
            (text.size() == 3 && second == QLatin1Char('-')))
            text.remove(1, 1);
    }
    if (text.size() != 2 || !IsDigit(text.at(0)) || !IsDigit(text.at(1)))
        return std::nullopt;
    return ParseInt32(text, PlusSign::Refused);
}

int IndexOfItem(const QStringList& items, const QString& text)
{
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

// The value of a free-text editor checked against the row for "Внести в таблицу": the text
// to enter, or none.
std::optional<QString> CheckedTableValue(const ParamRow& row, const QString& text)
{
    const int code = row.codeNumber();
    if (code < 0)
        return std::nullopt;
    if ((DeviceProtocolState.load() == kProtocolText && IsVolumeFormatCode(code)) || code == kUnconvertedCode)
        return text;
    if (IsDisplayFormatCode(code)) {
        QString t = text;
        t.replace(QLatin1Char('.'), QLatin1Char('-'));
        t.replace(QLatin1Char(','), QLatin1Char('-'));
        return t;
    }
    const QString number = TableValueText(text, FormatDiscreteness(code, row.Discreteness()));
    double value = 0;
    if (row.Discreteness() == QLatin1String("1")) {
        QString digits = TextToFormatDigits(code, number, false);
        // A volume of zero with decimals ("0,0") loses every digit on the way.
        if (digits.isEmpty() && IsVolumeFormatCode(code) && HasDigit(number))
            digits = QStringLiteral("0");
        const std::optional<int64_t> v = ParseInt32(digits, PlusSign::Refused);
        if (!v)
            return std::nullopt;
        value = static_cast<double>(*v);
    } else {
        const std::optional<double> v = ParseFloat(number);
        if (!v)
            return std::nullopt;
        value = *v;
    }
    if (!row.Min().isEmpty() && !row.Max().isEmpty()) {
        const std::optional<double> min = ParseFloat(row.Min());
        const std::optional<double> max = ParseFloat(row.Max());
        if (!min || !max)
            return std::nullopt;
        // Compared as the catalogue's bounds were meant: in single precision, bounds included.
        const float v = static_cast<float>(value);
        if (v < static_cast<float>(*min) || v > static_cast<float>(*max))
            return std::nullopt;
    }
    return text;
}

QString NotWrittenLine(const ParamRow& row) { return row.Code() + QLatin1Char(' ') + row.Name(); }

// Shows the failure of a write the device did not accept.
void ShowWriteFailure(const ParamWriteValue& value, const ParamWriteExchange& exchange)
{
    if (value.textRoad)
        ShowTextResult(exchange.status, exchange.deviceCode);
    else
        ShowStatusMessage(exchange.status);
}

}  // namespace

// ---- Conversion -------------------------------------------------------------------------------

std::optional<int64_t> TextToDeviceInt(const QString& text, int digits, const QString& discreteness)
{
    QString t = text;
    t.replace(QLatin1Char('.'), QLatin1Char(','));
    // A text without a digit names no value, whatever zeros the step would add to it.
    if (!HasDigit(t))
        return std::nullopt;
    const qsizetype decimals = StepDecimals(discreteness);
    const qsizetype comma = t.indexOf(QLatin1Char(','));
    if (comma < 0) {
        t.append(QString(decimals, QLatin1Char('0')));
    } else {
        const qsizetype typed = t.size() - comma - 1;
        if (typed > decimals)
            return std::nullopt;
        t.append(QString(decimals - typed, QLatin1Char('0')));
        t.remove(comma, 1);
    }
    if (t.size() > digits)
        return std::nullopt;
    return ParseInt32(t, PlusSign::Refused);
}

QString TableValueText(const QString& text, const QString& discreteness)
{
    QString t = text;
    // "+5" is 5, as everywhere a whole number is typed; "+-5" stays what it is.
    if (t.size() > 1 && t.at(0) == QLatin1Char('+') &&
        (IsDigit(t.at(1)) || t.at(1) == QLatin1Char(',') || t.at(1) == QLatin1Char('.')))
        t.remove(0, 1);
    qsizetype sep = t.indexOf(QLatin1Char(','));
    if (sep < 0)
        sep = t.indexOf(QLatin1Char('.'));
    if (sep < 0)
        return t;
    // Only a plain decimal number: an optional minus, digits, one separator, digits.
    const qsizetype start = t.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (!IsDigits(QStringView(t).mid(start, sep - start)) || !IsDigits(QStringView(t).mid(sep + 1)))
        return t;
    const qsizetype keep = StepDecimals(discreteness);
    const qsizetype decimals = t.size() - sep - 1;
    if (decimals < keep || (decimals == keep && keep > 0))
        return t;
    for (qsizetype i = sep + 1 + keep; i < t.size(); ++i)
        if (t.at(i) != QLatin1Char('0'))
            return t;
    t.truncate(keep > 0 ? sep + 1 + keep : sep);
    // ",0" with a whole step is zero, not nothing.
    if (!HasDigit(t))
        t = QStringLiteral("0");
    return t;
}

std::optional<ParamWriteValue> ConvertWriteValue(const ParamRow& row, const QString& typed, int itemIndex)
{
    // Blanks at either end are no part of a value (a template's value may carry them).
    const QString text = typed.trimmed();
    ParamWriteValue w;
    w.code = row.codeNumber();
    if (w.code < 0)
        return std::nullopt;
    w.textRoad = ReadsByText(w.code);

    if (row.isList()) {
        if (itemIndex < 0 || itemIndex >= SplitItems(row.Items()).size())
            return std::nullopt;
        w.digits = 1;
        w.value = itemIndex;
        if (w.code == kSensorCode) {
            w.value = itemIndex == 0 ? 1 : 200;
            w.digits = 3;
        } else if (w.code == kOffsetListCode) {
            w.value = itemIndex + 2;
        }
        w.text = QString::number(w.value);
        if (!w.textRoad && !FitsClassicDigits(w.value, w.digits))
            return std::nullopt;
        return w;
    }

    bool digitsOk = false;
    w.digits = row.Digits().toInt(&digitsOk);
    if (!digitsOk)
        w.digits = 0;
    w.text = text;
    if (w.code == kUnconvertedCode) {
        // Goes as typed; only what the text protocol cannot carry is refused.
        if (!w.textRoad || text.split(QLatin1Char(' '), Qt::SkipEmptyParts).isEmpty() || !TextValuesEncodable(text))
            return std::nullopt;
        return w;
    }
    std::optional<int64_t> v;
    if (IsDisplayFormatCode(w.code)) {
        // "5,0" is the format 5-0 here, not a number with a decimal.
        v = DisplayFormatDeviceInt(text);
        if (v)
            w.text = QString::number(*v);
    } else {
        const QString step = FormatDiscreteness(w.code, row.Discreteness());
        w.text = TableValueText(text, step);
        if (w.code == kTemperatureCode)
            v = TemperatureDeviceInt(w.text);
        else if (w.textRoad && IsVolumeFormatCode(w.code))
            // The device takes the volume as the number typed.
            return IsOneDecimalNumber(w.text) ? std::optional<ParamWriteValue>(w) : std::nullopt;
        else
            v = TextToDeviceInt(w.text, w.digits, step);
    }
    if (!v)
        return std::nullopt;
    if (w.textRoad)
        return IsOneDecimalNumber(w.text) ? std::optional<ParamWriteValue>(w) : std::nullopt;
    if (!FitsClassicDigits(*v, w.digits))
        return std::nullopt;
    w.value = *v;
    return w;
}

bool SameDecimalValues(const QString& a, const QString& b)
{
    const QStringList x = a.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList y = b.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (x.size() != y.size())
        return false;
    for (qsizetype i = 0; i < x.size(); ++i) {
        const std::optional<Decimal> dx = ParseDecimal(x.at(i));
        const std::optional<Decimal> dy = ParseDecimal(y.at(i));
        if (dx && dy) {
            if (!(*dx == *dy))
                return false;
            continue;
        }
        QString tx = x.at(i);
        QString ty = y.at(i);
        tx.replace(QLatin1Char('.'), QLatin1Char(','));
        ty.replace(QLatin1Char('.'), QLatin1Char(','));
        if (tx != ty)
            return false;
    }
    return true;
}

// ---- The exchange -----------------------------------------------------------------------------

ParamWriteExchange WriteAndReadBack(int addr, const ParamWriteValue& value, bool learnVolumeRoad)
{
    ParamWriteExchange r;
    const LineLossWatch watch;
    PurgePort();
    if (value.textRoad) {
        const bool ok = WriteParamText(addr, value.code, value.text, r.status, 0, &r.deviceCode);
        if (!ok && r.status == kResultOk)
            r.status = kResultBadReply;
    } else {
        if (learnVolumeRoad && DeviceProtocolState.load() == kProtocolUnknown && IsVolumeFormatCode(value.code)) {
            int err = 0;
            WriteParamText(addr, value.code, value.text, err);
            if (err == kResultOk)
                DeviceProtocolState = kProtocolText;
            else if (IsNotSupportedResult(err))
                DeviceProtocolState = kProtocolClassicOnly;
        }
        r.status = SendCmd(addr, 'O', static_cast<uint8_t>(value.code), value.digits, value.value);
    }
    if (!r.accepted())
        return r;
    if (value.textRoad) {
        QString text;
        int err = 0;
        r.readBack = ReadParamText(addr, value.code, text, err) && err == kResultOk;
        r.readText = text;
    } else {
        uint64_t v = 0;
        uint8_t digits = 0;
        r.readBack = ReadParamBin(addr, static_cast<uint8_t>(value.code), v, digits, false) == kResultRead;
        r.readValue = v;
    }
    r.lineLost = watch.lost();
    return r;
}

bool ReadBackMatches(const ParamWriteValue& value, const ParamWriteExchange& exchange)
{
    if (!exchange.readBack)
        return false;
    if (!value.textRoad)
        return value.value >= 0 && exchange.readValue == static_cast<uint64_t>(value.value);
    return SameDecimalValues(value.text, exchange.readText);
}

// ---- The page's three buttons ----------------------------------------------------------------

bool EnterParamValue(int addr, ParamTableModel& table, int index, ParamEditorState& editor)
{
    if (index < 0 || index >= table.count())
        return false;
    const ParamRow row = table.row(index);
    if (row.ReadValue() == kReadFailedText) {
        ShowMessageBox(kResultNotSupported, QString());
        return false;
    }
    if (row.ReadOnly() == QLatin1String("1")) {
        ShowMessageBox(kMsgReadOnly, QString());
        return false;
    }
    if (!EnsureDeviceHoldingLine(addr))
        return false;
    editor.text = editor.text.trimmed();
    editor.text.replace(QLatin1Char('.'), QLatin1Char(','));
    QString value;
    if (editor.listStyle) {
        // No item chosen names no value.
        if (editor.itemIndex < 0 || editor.itemIndex >= editor.items.size()) {
            ShowMessageBox(kMsgBadValue, QString());
            return false;
        }
        value = editor.items.at(editor.itemIndex);
    } else {
        const std::optional<QString> checked = CheckedTableValue(row, editor.text);
        if (!checked) {
            ShowMessageBox(kMsgBadValue, QString());
            return false;
        }
        value = *checked;
        // The display formats are entered in their "a-b" form, and the editor shows that.
        editor.text = value;
    }
    table.setField(index, kFieldWriteValue, value);
    ShowStatusMessage(kMsgEntered);
    return true;
}

bool WriteEditorValue(int addr, ParamTableModel& table, int index, ParamEditorState& editor)
{
    if (index < 0 || index >= table.count())
        return false;
    const ParamRow row = table.row(index);
    std::optional<ParamWriteValue> value;
    ParamWriteExchange r;
    {
        // One hold from the protocol's question to the read-back; what the outcome shows in a box
        // comes once the line is let go.
        CommandLineHold line;
        if (!line)
            return false;
        if (!EnsureDevice(addr, false))
            return false;
        editor.text = editor.text.trimmed();
        editor.text.replace(QLatin1Char('.'), QLatin1Char(','));
        value = ConvertWriteValue(row, editor.text, editor.itemIndex);
        if (!value) {
            ShowStatusMessage(kMsgIncorrectValue);
            return false;
        }
        if (!SendAdminPassword(addr, 0))
            return false;
        r = WriteAndReadBack(addr, *value);
    }
    if (!r.accepted()) {
        ShowWriteFailure(*value, r);
        return false;
    }
    // A read-back the line's loss cut short says nothing of the value: the device may well hold
    // it, and no password would help. The line's failure stands, and "Запись" keeps the value.
    if (r.lineLost && !r.readBack) {
        ShowStatusMessage(kResultWriteError);
        return false;
    }
    // The device may report 711 as it likes once it took the write.
    if ((value->textRoad && value->code == kUnconfirmedCode) || ReadBackMatches(*value, r)) {
        table.setField(index, kFieldReadValue, editor.text);
        table.setField(index, kFieldWriteValue, editor.text);
        ShowStatusMessage(kResultAccepted);
        return true;
    }
    // The sensor switched on reads back as the temperature it measures.
    if (!value->textRoad && value->code == kSensorCode && value->value == 1 && r.readBack && r.readValue != 200) {
        const QString read = QString::number(r.readValue);
        table.setField(index, kFieldReadValue, read);
        table.setField(index, kFieldWriteValue, read);
        ShowStatusMessage(kResultAccepted);
        return true;
    }
    table.setField(index, kFieldWriteValue, QString());
    ShowStatusMessage(AdminPassword.load() == -1 ? kMsgNoPassword : kMsgWrongPassword);
    return false;
}

QString WriteProgressText(int done, int total)
{
    return GetMessage(kMsgWritingParams) + QStringLiteral("... ") + QString::number(ProgressPercent(done, total))
           + QLatin1Char('%');
}

WriteAllOutcome WriteAllParams(int addr, ParamTableModel& table, const ExchangeRunner& run)
{
    auto exchange = [&run](const std::function<void()>& fn) { return run ? run(fn) : RunHoldingLine(fn); };
    WriteAllOutcome out;
    LinkUiSide().ProcessEvents();
    bool known = false;
    if (!exchange([&] { known = EnsureDevice(addr, false); }) || !known)
        return out;
    // Once for the run. Its refusal is shown once the line is let go: the box waits for the
    // operator.
    int refused = 0;
    int deviceCode = 0;
    if (!exchange([&] { refused = SendAdminPasswordQuietly(addr, 0, &deviceCode); }))
        return out;
    if (refused != kResultOk) {
        ShowTextResult(refused, deviceCode);
        return out;
    }
    out.ran = true;

    const QString readOnlyMarker = GetMessage(kMsgReadOnlyMarker);
    for (int i = 0; i < table.count(); ++i) {
        const ParamRow row = table.row(i);  // a copy: the exchange may run on another thread
        const QString written = row.WriteValue();
        if (written.isEmpty())
            continue;
        if (written == kReadFailedText || written == readOnlyMarker) {
            out.notWritten.append(NotWrittenLine(row));
            continue;
        }
        const int itemIndex = row.isList() ? IndexOfItem(SplitItems(row.Items()), written.trimmed()) : -1;
        const std::optional<ParamWriteValue> value = ConvertWriteValue(row, written, itemIndex);
        if (!value) {
            out.notWritten.append(NotWrittenLine(row));
            continue;
        }
        ParamWriteExchange r;
        bool lost = false;
        if (!exchange([&] {
                const LineLossWatch watch;
                r = WriteAndReadBack(addr, *value, true);
                lost = watch.lost();
            }))
            return out;
        if (lost) {
            // The port closed or the line hung up: every later row would fail alike. The rows
            // not written (this one too, unless its read-back came whole) keep their values.
            if (ReadBackMatches(*value, r)) {
                table.setField(i, kFieldReadValue, written);
                out.anyWritten = true;
            }
            out.lineLost = true;
            ShowStatusMessage(kResultWriteError);
            return out;
        }
        if (!r.accepted()) {
            out.notWritten.append(NotWrittenLine(row));
            continue;
        }
        if (ReadBackMatches(*value, r)) {
            table.setField(i, kFieldReadValue, written);
            out.anyWritten = true;
        } else {
            table.setField(i, kFieldWriteValue, QString());
            out.notWritten.append(NotWrittenLine(row));
        }
        LinkUiSide().SetStatusPanel(kProgressPanel, WriteProgressText(i + 1, table.count()));
        LinkUiSide().ProcessEvents();
    }
    ShowStatusMessage(out.anyWritten ? kMsgAllWritten : kMsgNoneWritten);
    return out;
}

QString WriteAllSummaryText(const WriteAllOutcome& outcome)
{
    // After a lost line the status says so, and every value not confirmed still stands in
    // "Запись" for the next run: a list of some of them would only mislead.
    if (outcome.lineLost || outcome.notWritten.isEmpty())
        return QString();
    QString text = GetMessage(kMsgNotWrittenList) + QLatin1Char('\n');
    for (const QString& line : outcome.notWritten)
        text += line + QLatin1Char('\n');
    return text;
}

void ShowWriteAllSummary(const WriteAllOutcome& outcome)
{
    const QString text = WriteAllSummaryText(outcome);
    if (!text.isEmpty())
        LinkUiSide().ShowMessageBox(text, true);
}
