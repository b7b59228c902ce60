/*
 * Turns the calibration window's typed texts into checked numbers and runs the two calibration
 * writes to a device address. For display, ExpectedCoefficientText uses SplitDecimal through
 * TruncatedDecimal and ReadingValue to rebuild exactly the integers the device would get, then
 * formats the ratio with FourDecimals. For the write, RunCalibrationWrite checks the password and
 * reading first and shows a box, with nothing sent, when either fails. It then fills a
 * GuardedOperation from CalibGuardedOperation with a request that prepares the reading and writes
 * it, and hands the operation to RunPasswordGuarded. The sibling write does the same without a
 * request, with its own narrower result table.
 */
#include "workbench/calibration/calibprocedure.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <string>

#include "link/adminpassword.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "link/netaddress.h"
#include "link/textprotocol.h"
#include "platform/prompt.h"
#include "workbench/params/paramwrite.h"

namespace {

constexpr uint8_t kReadingCode = 0x4B;   // classic: the measuring-can reading, 8 digits
constexpr int kReadingDigits = 8;
constexpr int kReadingParam = 75;        // the same reading as an extended parameter
// Dose and reading limits are inclusive at both ends: a dose of 8 or 99999 passes, and so does a
// reading of exactly 8.0 or 30000.0.
constexpr int kMinDose = 8;
constexpr int kMaxDose = 99999;
constexpr float kMinReading = 8.0f;
constexpr float kMaxReading = 30000.0f;
// Counted on the text after the 4 / 1 shift, the comma included.
constexpr int kMaxReadingChars = 9;
// Put into ReadingForDevice.value when the text could not be converted; it matches the struct's
// default.
constexpr int kNoValue = -100;

// Appended to each refusal below so its box ends with the same closing line; kResultNotRead has no
// closing line.
const QString kNotDone = QStringLiteral("\nЮстировка НЕ произведена");
const QString kNoPassword = QStringLiteral("Не введён пароль!") + kNotDone;
const QString kBadPassword = QStringLiteral("Введен не корректный пароль") + kNotDone;
const QString kBadReading = QStringLiteral("Значение мерника некорректно!") + kNotDone;
const QString kPasswordNotWritten = QStringLiteral("Ошибка при записи пароля.") + kNotDone;
const QString kStep01 = QStringLiteral("Неверная разрядность показаний мерника. Дискретность должна быть 0.1") + kNotDone;
const QString kStep02 = QStringLiteral("Неверная разрядность показаний мерника. Дискретность должна быть 0.2") + kNotDone;
const QString kTooManyDigits =
    QStringLiteral("Неверная разрядность показаний мерника. Количество разрядов не должно превышать 8") + kNotDone;
const QString kNotConverted = QStringLiteral("Ошибка преобразования показаний мерника.") + kNotDone;
const QString kReadingNotWritten = QStringLiteral("Ошибка при записи показаний мерника") + kNotDone;
const QString kResultNotRead = QStringLiteral("Ошибка при чтении подтверждения операции юстировки");

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// A decimal text split into its parts: an optional sign, the whole digits and the fraction
// digits around at most one "," or ".". At least one digit in all.
struct DecimalParts {
    bool negative = false;
    QString whole;
    QString fraction;
};

// Examples: " -12,5 " gives negative, whole "12", fraction "5"; ",5" gives an empty whole part;
// "5." gives an empty fraction; "1,2.3" fails at the second separator; "-" and "" fail for lack of
// a digit. A sign is taken only as the first character, and an inner blank fails.
std::optional<DecimalParts> SplitDecimal(const QString& text)
{
    const QString t = text.trimmed();
    DecimalParts d;
    qsizetype i = 0;
    if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+'))) {
        d.negative = t.at(i) == QLatin1Char('-');
        ++i;
    }
    bool separator = false;
    for (; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (IsDigit(c)) {
            (separator ? d.fraction : d.whole).append(c);
        } else if ((c == QLatin1Char(',') || c == QLatin1Char('.')) && !separator) {
            separator = true;
        } else {
            return std::nullopt;
        }
    }
    if (d.whole.isEmpty() && d.fraction.isEmpty())
        return std::nullopt;
    return d;
}

// The first "." of a reading stands for the decimal comma.
QString FirstPointToComma(QString text)
{
    // A comma written before the dot stays as it is, so "1,2.3" becomes "1,2,3", which
    // SplitDecimal rejects.
    const qsizetype p = text.indexOf(QLatin1Char('.'));
    if (p >= 0)
        text[p] = QLatin1Char(',');
    return text;
}

// A whole number: an optional sign and digits that fit 32 bits; nothing else.
std::optional<int32_t> Int32Text(const QString& text)
{
    const std::optional<int64_t> value = WholeNumberText(text);
    // The 64-bit result is narrowed only when it fits; anything outside the int32 range gives
    // nullopt rather than a wrapped value.
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(*value);
}

// `value` with four decimals and the decimal comma, the last one rounded half away from zero
// on the value's exact digits: a float times 10^4 is exact in long double (24 + 14 bits), and
// so is the half added to it.
QString FourDecimals(float value)
{
    // Example: 0.95f is stored as 0.949999988...; scaled it is 9499.99988..., and
    // floor(9500.49988...) gives 9500, so the text is "0,9500". The fraction part is zero-padded,
    // so 12 becomes "0012".
    const long double scaled = static_cast<long double>(value) * 10000.0L;
    const long double rounded = value < 0 ? std::ceil(scaled - 0.5L) : std::floor(scaled + 0.5L);
    const int64_t n = static_cast<int64_t>(rounded);
    const int64_t a = n < 0 ? -n : n;
    const QString text = QString::number(a / 10000) + QLatin1Char(',') +
                         QString::number(a % 10000).rightJustified(4, QLatin1Char('0'));
    // The sign comes from the rounded integer, so a small negative value that rounds to 0 shows as
    // "0,0000" with no minus.
    return n < 0 ? QLatin1Char('-') + text : text;
}

void PlainBox(const QString& text) { Prompts().message(text, Prompt::Kind::Plain); }

// The password field's checks of both calibration writes; a box when it does not hold.
std::optional<int> CalibWritePassword(const QString& passwordText)
{
    // A blank field gets its own box; any other text is left to ParseCalibPassword, and its
    // failure gets the second box, so at most one box appears.
    if (passwordText.trimmed().isEmpty()) {
        PlainBox(kNoPassword);
        return std::nullopt;
    }
    const std::optional<int> password = ParseCalibPassword(passwordText);
    if (!password)
        PlainBox(kBadPassword);
    return password;
}

}  // namespace

// ---- Input ------------------------------------------------------------------------------

bool CalibDoseCharAllowed(QChar c) { return IsDigit(c) || c == QChar(8) || c == QChar(22); }

bool CalibReadingCharAllowed(QChar c)
{
    return CalibDoseCharAllowed(c) || c == QLatin1Char(',') || c == QLatin1Char('.');
}

// Example: "102,25" with scale 1 keeps the digits "1022" and gives 1022; the second decimal is
// dropped, not rounded. A negative scale gives nullopt.
std::optional<int64_t> TruncatedDecimal(const QString& text, int scale)
{
    const std::optional<DecimalParts> d = SplitDecimal(text);
    if (!d || scale < 0)
        return std::nullopt;
    // The digits that stay: the whole part and the first `scale` decimals, padded.
    QString digits = d->whole + d->fraction.left(scale);
    // The fraction is padded to `scale` digits: "1,5" at scale 2 gets one zero, giving "150", and
    // "102" at scale 2 gives 10200.
    digits.append(QString(scale - std::min<qsizetype>(scale, d->fraction.size()), QLatin1Char('0')));
    int64_t value = 0;
    for (QChar c : digits) {
        // Each step multiplies by 10 and adds the digit with GCC/Clang overflow checks, so a text
        // beyond int64 gives nullopt instead of wrapping.
        if (__builtin_mul_overflow(value, int64_t{10}, &value) ||
            __builtin_add_overflow(value, int64_t{c.unicode() - '0'}, &value))
            return std::nullopt;
    }
    // The magnitude never exceeds INT64_MAX, so negating it cannot overflow; "-0,07" at scale 1
    // gives 0.
    return d->negative ? -value : value;
}

std::optional<float> ReadingValue(const QString& text)
{
    // Only the first "." stands for the comma: a second separator of either kind is no number.
    const std::optional<DecimalParts> d = SplitDecimal(FirstPointToComma(text.trimmed()));
    if (!d)
        return std::nullopt;
    // An empty part is filled with "0" so that from_chars in fixed format always sees "a.b": ",5"
    // becomes "0.5" and "12" becomes "12.0". The sign comes back only as "-", since from_chars
    // does not take "+".
    const std::string number = (d->negative ? std::string("-") : std::string()) +
                               (d->whole.isEmpty() ? std::string("0") : d->whole.toStdString()) + "." +
                               (d->fraction.isEmpty() ? std::string("0") : d->fraction.toStdString());
    float value = 0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
    // A value that float cannot hold makes from_chars report out of range, and the whole string
    // has to be consumed; either failure gives nullopt.
    if (r.ec != std::errc() || r.ptr != number.data() + number.size())
        return std::nullopt;
    return value;
}

int DoseValue(const QString& text)
{
    // Empty text, text that is not whole, and numbers outside int32 all give -1, which is below
    // kMinDose, so the expected coefficient is left blank.
    const std::optional<int32_t> value = Int32Text(text.trimmed());
    return value ? *value : -1;
}

// ---- The expected coefficient -----------------------------------------------------------

QString ExpectedCoefficientText(const QString& coefficientText, const QString& doseText, const QString& readingText,
                                bool format41)
{
    const QString k = coefficientText.trimmed();
    if (k.isEmpty() || k == QLatin1String("---"))
        return QString();
    if (doseText.trimmed().isEmpty())
        return QString();
    const int dose = DoseValue(doseText);
    if (dose < kMinDose || dose > kMaxDose)
        return QString();
    const QString reading = readingText.trimmed();
    if (reading.isEmpty())
        return QString();
    const std::optional<float> value = ReadingValue(reading);
    if (!value || *value < kMinReading || *value > kMaxReading)
        return QString();
    // S is the device's reading unit per litre or kilogram: hundredths under 4 / 1, otherwise
    // tenths.
    const int s = format41 ? 100 : 10;
    const std::optional<int64_t> k4 = TruncatedDecimal(k, 4);
    // Worked case: coefficient "1,0000" gives K4 = 10000; reading "102,25" with tenths gives M =
    // 1022; with a dose of 100 the exact value is 1 × 1022 / 1000 = 1.022. The float lies just
    // below that, and FourDecimals shows it as "1,0220".
    const std::optional<int64_t> m = TruncatedDecimal(FirstPointToComma(reading), format41 ? 2 : 1);
    if (!k4 || !m)
        return QString();
    const long double exact = 0.0001L * static_cast<long double>(*k4) *
                              (static_cast<long double>(*m) / (static_cast<long double>(dose) * s));
    const float e = static_cast<float>(exact);
    // Compared as stored: 0.9 in single precision lies just below 0.9 and is not shown.
    const long double stored = e;
    if (stored < 0.9L || stored >= 1.1L)
        return QString();
    return FourDecimals(e);
}

// ---- The result codes -------------------------------------------------------------------

QString CalibResultText(uint64_t code)
{
    // Codes 0 to 14 have their own text; any other code goes to UnknownResultCodeText.
    switch (code) {
    case 0: return QStringLiteral("Операция юстировки успешно произведена");
    case 1: return QStringLiteral("Ошибка без указания причины");
    case 2: return QStringLiteral("Неверный пароль");
    case 3: return QStringLiteral("Неверное значение показаний мерника или юстировочного коэффициента");
    case 4:
        return QStringLiteral(
            "Достигнут предел регулирования или большая разница между заданной дозой и показаниями мерника");
    case 5: return QStringLiteral("Неверное значение дискретности");
    case 6: return QStringLiteral("Превышено максимальное количество операций записей суммарника");
    case 7: return QStringLiteral("Превышено максимальное количество операций юстировки");
    case 8: return QStringLiteral("Неверное значение количества импульсов датчика расхода на один литр топлива");
    case 9:
        return QStringLiteral("Возможность предустановки суммарников заблокирована с момента первого задания дозы");
    case 10: return QStringLiteral("Юстировка невозможна при включенной термокомпенсации");
    case 11: return QStringLiteral("Неверное значение режима термокомпенсации");
    case 12: return QStringLiteral("Не выбрана гидроветвь (при юстировке ТРК повышенной производительности)");
    case 13: return QStringLiteral("Неверная последовательность действий");
    case 14: return QStringLiteral("Некорректное значение параметра");
    default: return UnknownResultCodeText(code);
    }
}

QString SiblingCalibResultText(uint64_t code)
{
    // Only codes 0 to 4 and 7 are shared with CalibResultText; its other known codes read as
    // unknown here.
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
        return CalibResultText(code);
    default:
        return UnknownResultCodeText(code);
    }
}

// ---- The writes -------------------------------------------------------------------------

bool SendAdminPasswordCalib(int addr, uint32_t id)
{
    int deviceCode = 0;
    // A failure shows the device's own code along with the local result, and the caller then
    // stops.
    const int r = SendAdminPasswordQuietly(addr, id, &deviceCode);
    if (r != kResultOk) {
        ShowTextResult(r, deviceCode, true);
        return false;
    }
    return true;
}

GuardedStep CalibAdminPasswordStep(int addr)
{
    // An ID of 0 means the password is sent without the ID-number form.
    return SendAdminPasswordCalib(addr, 0) ? GuardedStep::Done() : GuardedStep::Failed();
}

GuardedOperation CalibGuardedOperation(int addr, int password, const QString& passwordFailedText)
{
    GuardedOperation op;
    op.lineRefused = [] { ShowCalibStatusText(LineRefusedText()); };
    op.lineLost = [] { ShowCalibStatusMessage(kResultWriteError); };
    op.addr = addr;
    op.password = password;
    // The address is captured by value because the step runs later, inside RunPasswordGuarded.
    op.before = [addr] { return CalibAdminPasswordStep(addr); };
    op.passwordFailedText = passwordFailedText;
    return op;
}

ReadingForDevice PrepareReadingForDevice(const QString& readingText, bool format41)
{
    ReadingForDevice out;
    QString s = readingText.trimmed();
    // Unlike ReadingValue, every dot becomes a comma here, so "1.2.3" has two commas and fails the
    // count of decimals below.
    s.replace(QLatin1Char('.'), QLatin1Char(','));
    qsizetype p = s.indexOf(QLatin1Char(','));
    // A whole number gets ",0", with p on the new comma: "12" becomes "12,0", p = 4 - 2 = 2.
    if (p < 0) {
        s.append(QStringLiteral(",0"));
        p = s.size() - 2;
    }
    const qsizetype decimals = s.size() - p - 1;
    // Tenths cannot take two decimals. Any count other than 1 or 2, such as 0 for "12," or 3 for
    // "1,234", is refused with the message for the current format.
    if (decimals == 2 && !format41) {
        out.refusal = kStep01;
        return out;
    }
    if (decimals != 1 && decimals != 2) {
        out.refusal = format41 ? kStep02 : kStep01;
        return out;
    }
    // Under 4 / 1 the device counts hundredths: one decimal place to the right.
    if (format41) {
        // Traced on the string: "12,3" becomes "123" and "45,67" becomes "456,7"; TextToDeviceInt
        // then reads the text with step "0,2".
        if (decimals == 1)
            s.remove(p, 1);
        else
            s = s.left(p) + s.mid(p + 1, 1) + QLatin1Char(',') + s.mid(p + 2);
    }
    if (s.size() > kMaxReadingChars) {
        out.refusal = kTooManyDigits;
        return out;
    }
    const std::optional<int64_t> value =
        TextToDeviceInt(s, kReadingDigits, format41 ? QStringLiteral("0,2") : QStringLiteral("0,1"));
    // A failed conversion leaves kNoValue together with a refusal, so callers test refusal before
    // using value.
    out.value = value ? *value : kNoValue;
    if (!value)
        out.refusal = kNotConverted;
    return out;
}

std::optional<GuardedOutcome> RunCalibrationWrite(int addr, const QString& passwordText, const QString& readingText,
                                                  bool format41)
{
    const std::optional<int> password = CalibWritePassword(passwordText);
    if (!password)
        return std::nullopt;
    const std::optional<float> reading = ReadingValue(readingText);
    // These are the same limits that ExpectedCoefficientText uses, so a reading outside 8 to 30000
    // never reaches the device.
    if (readingText.isEmpty() || !reading || *reading < kMinReading || *reading > kMaxReading) {
        PlainBox(kBadReading);
        return std::nullopt;
    }

    GuardedOperation op = CalibGuardedOperation(addr, *password, kPasswordNotWritten);
    // The lambda holds copies of the texts, so later edits in the window do not change what is
    // written.
    op.request = [addr, readingText, format41] {
        // Checked only now, after the password, as the device's procedure has it.
        const ReadingForDevice n = PrepareReadingForDevice(readingText, format41);
        if (!n.refusal.isEmpty())
            return GuardedStep::FailedWithBox(n.refusal);
        int err = 0;
        const LineLossWatch watch;
        // Parameter 75 receives the reading as typed; only the classic command receives the
        // prepared n.value. The extended write counts only when it succeeds and err is kResultOk.
        bool written = WriteParamText(addr, kReadingParam, readingText, err, 0) && err == kResultOk;
        // The classic road would only fail alike on a line found gone.
        if (!written && !watch.lost())
            written = SendCmd(addr, 'O', kReadingCode, kReadingDigits, n.value) == kResultAccepted;
        // A refusal from preparation, or a failure of both roads, ends the guarded run with its
        // own box.
        return written ? GuardedStep::Done() : GuardedStep::FailedWithBox(kReadingNotWritten);
    };
    op.resultFailedText = kResultNotRead;
    op.resultText = [](uint64_t code) { return CalibResultText(code); };
    return RunPasswordGuarded(op);
}

std::optional<GuardedOutcome> RunSiblingCalibration(int addr, const QString& passwordText)
{
    // No reading is checked and no request is set; after the password steps only the result is
    // read, using the sibling table.
    const std::optional<int> password = CalibWritePassword(passwordText);
    if (!password)
        return std::nullopt;
    GuardedOperation op = CalibGuardedOperation(addr, *password, kPasswordNotWritten);
    op.resultFailedText = kResultNotRead;
    op.resultText = [](uint64_t code) { return SiblingCalibResultText(code); };
    return RunPasswordGuarded(op);
}
