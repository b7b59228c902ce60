#include "workbench/calibration/calibwrites.h"

#include <algorithm>

#include "link/commands.h"
#include "link/deviceport.h"
#include "link/frame.h"
#include "link/messages.h"
#include "link/terminalframe.h"
#include "link/textprotocol.h"
#include "link/waitack.h"
#include "platform/prompt.h"
#include "workbench/calibration/calibprocedure.h"
#include "workbench/calibration/caliblist.h"
#include "workbench/passwordquery.h"

const QString kThreeStageHeading1 = QStringLiteral("---- Команда <<запись параметра с паролем 1-й этап>> ----");
const QString kThreeStageHeading2 = QStringLiteral("---- Команда <<запись параметра с паролем 2-й этап>> ----");
const QString kThreeStageHeading3 = QStringLiteral("---- Команда <<чтение параметра с паролем 3-й этап>> ----");

namespace {

constexpr uint8_t kCalibPasswordParam = 0x4A;
constexpr int kPasswordDigits = 4;
constexpr int kMaxFieldDigits = 9;
constexpr uint32_t kStageThreeReply = 13;  // after STX
constexpr int kCommandAccepted = 141;
constexpr int kNoAnswer = 16;
constexpr int kBadFormat = 19;
constexpr int kChecksumMismatch = 20;
constexpr int kWriteError = 23;
constexpr int kFrameNotMade = 38;
constexpr int kNotSupported = 43;
constexpr int kWritten = 141;
constexpr int kNotWritten = 142;
constexpr int kFirstReasonBox = 154;  // + the result code 1 to 9
constexpr int kNoPasswordId = 164;
constexpr int kChangeCaption = 166;
constexpr int kChangePrompt = 167;
constexpr int kBadPasswordId = 168;
constexpr int kBadValue = 223;

const QString kNoPassword = QStringLiteral("Не введён пароль!");
const QString kPasswordNotWritten = QStringLiteral("Ошибка при записи пароля");
const QString kResultNotRead = QStringLiteral("Ошибка при чтении подтверждения записи параметра");

// The codes a three-stage frame can carry as they are: higher ones would need the escape.
bool FitsDigitFieldCode(uint8_t code) { return code >= 0x30 && code < kCodeEscape; }

// The digits of a digit field: 1 to 9 of them; any other count writes the code alone.
int FieldDigits(int n) { return n >= 1 && n <= kMaxFieldDigits ? n : 0; }

// Whether `value` goes whole into a digit field of `n` digits: its first digit is the value's
// 10^(n-1) digit, so a larger value would lose its top.
bool FitsDigitField(int n, uint32_t value)
{
    const int digits = FieldDigits(n);
    uint32_t power = 1;
    for (int i = 1; i < digits; ++i)
        power *= 10;
    return digits == 0 || value / power < 10;
}

// Puts the frame's head at TxBuffer[0]: DEL, the address bytes, the command and its complement.
int PutHead(int addr, uint8_t command)
{
    const PostAddress a = EncodePostAddress(addr);
    TxBuffer[0] = ctl::DEL;
    TxBuffer[1] = a.group;
    TxBuffer[2] = a.address;
    TxBuffer[3] = Complement7(a.address);
    TxBuffer[4] = command;
    TxBuffer[5] = Complement7(command);
    return 6;
}

size_t PutTail(int pos)
{
    TxBuffer[pos] = ctl::ETX;
    TxBuffer[pos + 1] = ctl::ETX;
    TxBuffer[pos + 2] = RequestChecksum(TxBuffer, static_cast<size_t>(pos));
    return static_cast<size_t>(pos + 3);
}

// Stages 1 and 2: the heading, the frame and its one-byte answer. A link failure of the frame
// goes to the calibration status line, one of the answer to the main status bar (WaitAck).
bool SendWriteStage(size_t length, const QString& heading, bool purge)
{
    if (length == 0) {
        ShowCalibStatusMessage(kFrameNotMade);
        return false;
    }
    AddTerminalLine(heading);
    if (purge)
        PurgePort();
    if (SendFrame(length) != 0) {
        ShowCalibStatusMessage(kWriteError);
        return false;
    }
    return WaitAck();
}

// Stage 3: the read of 0x4A and its 13-byte reply after STX, whose 4 digits are the result.
bool ReadStageThree(int addr, uint64_t& code)
{
    const size_t length = BuildThreeStageReadFrame(addr);
    if (length == 0) {
        ShowCalibStatusMessage(kFrameNotMade);
        return false;
    }
    AddTerminalLine(kThreeStageHeading3);
    PurgePort();
    if (SendFrame(length) != 0) {
        ShowCalibStatusMessage(kWriteError);
        return false;
    }
    const int first = ReadFirstReplyByte(2);  // three reads at most
    if (first < 0) {
        ShowCalibStatusMessage(kNoAnswer);
        return false;
    }
    if (first != ctl::STX) {
        ShowCalibStatusMessage(kBadFormat);
        return false;
    }
    ReceiveBytes(kStageThreeReply, 1);
    if (BytesDone.load() < kStageThreeReply) {
        ShowCalibStatusMessage(kBadFormat);
        return false;
    }
    const uint8_t* r = RxBuffer + 1;
    const uint8_t cs = static_cast<uint8_t>((r[0] ^ r[2] ^ r[4] ^ r[6] ^ r[8] ^ r[10]) | 0x40);
    if (cs != r[12]) {
        ShowCalibStatusMessage(kChecksumMismatch);
        return false;
    }
    code = 0;
    for (int i = 2; i <= 8; i += 2)
        code = code * 10 + (r[i] & 0x0F);
    return true;
}

GuardedStep AdminPasswordStep(int addr)
{
    return SendAdminPasswordCalib(addr, 0) ? GuardedStep::Done() : GuardedStep::Failed();
}

// A whole number of the list's value text: an optional sign and digits.
std::optional<int64_t> WholeNumber(const QString& text)
{
    qsizetype i = 0;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        ++i;
    if (i == text.size())
        return std::nullopt;
    for (qsizetype k = i; k < text.size(); ++k)
        if (text.at(k) < QLatin1Char('0') || text.at(k) > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return static_cast<int64_t>(value);
}

}  // namespace

bool AppendDigitField(uint8_t code, uint8_t n, uint32_t value, int& position)
{
    const int digits = FieldDigits(n);
    if (position < 0 || position + 2 + 2 * digits > static_cast<int>(kPortBufferSize))
        return false;
    if (!FitsDigitField(n, value))
        return false;
    uint32_t power = 1;
    for (int i = 1; i < digits; ++i)
        power *= 10;
    int pos = position;
    TxBuffer[pos++] = code;
    TxBuffer[pos++] = Complement7(code);
    for (int i = 0; i < digits; ++i, power /= 10) {
        const uint8_t d = static_cast<uint8_t>('0' + value / power % 10);
        TxBuffer[pos++] = d;
        TxBuffer[pos++] = Complement7(d);
    }
    position = pos;
    return true;
}

size_t BuildThreeStageWriteFrame(int addr, uint8_t code, int ndigits, uint32_t value)
{
    if (addr < 1 || addr > 255 || ndigits < 0 || ndigits > 255)
        return 0;
    int pos = PutHead(addr, 'O');
    if (!AppendDigitField(code, static_cast<uint8_t>(ndigits), value, pos))
        return 0;
    return PutTail(pos);
}

size_t BuildThreeStageReadFrame(int addr)
{
    if (addr < 1 || addr > 255)
        return 0;
    int pos = PutHead(addr, 'N');
    TxBuffer[pos++] = kCalibPasswordParam;
    TxBuffer[pos++] = Complement7(kCalibPasswordParam);
    return PutTail(pos);
}

int WriteParamThreeStage(const ThreeStageWrite& w)
{
    if (!FitsDigitFieldCode(w.code))
        return 0;
    // A value stage 2 cannot carry is refused before stage 1 opens the access.
    if (w.ndigits < 0 || w.ndigits > 255 || !FitsDigitField(w.ndigits, w.value)) {
        ShowCalibStatusMessage(kFrameNotMade);
        return 0;
    }
    int result = 0;
    GuardedOperation op;
    op.lineRefused = [] { ShowCalibStatusText(LineRefusedText()); };
    op.addr = w.addr;
    op.password = w.password;
    op.before = [&w, &result] {
        if (w.before) {
            GuardedStep s = w.before();
            if (!s.ok)
                return s;
        }
        if (w.addr < 0)
            return GuardedStep::Failed();
        PurgePort();
        std::fill(CalibParamBitmap, CalibParamBitmap + kSupportedBitmapSize, uint8_t(0));
        if (!ReadSupportedParams(w.addr, CalibParamBitmap))
            return GuardedStep::Failed();
        if (!BitmapHas(CalibParamBitmap, w.supportCode)) {
            ShowCalibStatusMessage(kNotSupported);
            result = 2;
            return GuardedStep::Failed();
        }
        return GuardedStep::Done();
    };
    op.writePassword = [&w] {
        return SendWriteStage(
            BuildThreeStageWriteFrame(w.addr, kCalibPasswordParam, kPasswordDigits, static_cast<uint32_t>(w.password)),
            kThreeStageHeading1, false);
    };
    op.request = [&w] {
        const bool ok = SendWriteStage(BuildThreeStageWriteFrame(w.addr, w.code, w.ndigits, w.value),
                                       kThreeStageHeading2, true);
        return ok ? GuardedStep::Done() : GuardedStep::Failed();
    };
    op.readResult = [&w](uint64_t& code) { return ReadStageThree(w.addr, code); };
    op.resultText = [](uint64_t) { return QString(); };
    op.showResult = [](const QString&, uint64_t code) {
        if (code == 0) {
            ShowCalibStatusMessage(kWritten);
            return;
        }
        ShowCalibStatusMessage(kNotWritten);
        // Codes above 9 have no text of their own: the reason without one.
        ShowMessageBox(kFirstReasonBox + static_cast<int>(code > 9 ? 1 : code), QString());
    };
    const GuardedOutcome out = RunPasswordGuarded(op);
    if (out.stage == GuardedStage::Done)
        return out.code == 0 ? 1 : 0;
    return result;
}

int ChangeCalibPassword(int addr, const QString& passwordText, int supportCode)
{
    if (passwordText.trimmed().isEmpty()) {
        ShowCalibStatusMessage(kNoPasswordId);
        return -1;
    }
    const std::optional<int> current = ParseCalibPassword(passwordText);
    if (!current) {
        ShowCalibStatusMessage(kBadPasswordId);
        return -1;
    }
    QString entry = passwordText;
    const bool ok = PasswordQuery(GetMessage(kChangeCaption), GetMessage(kChangePrompt), entry, false);
    const std::optional<int> fresh = ok ? ParseCalibPassword(entry) : std::nullopt;
    if (!fresh) {
        ShowCalibStatusMessage(kBadPasswordId);
        return -1;
    }
    ThreeStageWrite w;
    w.addr = addr;
    w.code = kCalibPasswordParam;
    w.value = static_cast<uint32_t>(*fresh);
    w.ndigits = kPasswordDigits;
    w.password = *current;
    w.supportCode = supportCode;
    w.before = [addr] { return AdminPasswordStep(addr); };
    return WriteParamThreeStage(w);
}

bool WriteCalibParamWithPassword(int addr, const QString& passwordText, int code, const QString& text)
{
    if (code < 0)
        return false;
    if (passwordText.trimmed().isEmpty()) {
        Prompts().message(kNoPassword, Prompt::Kind::Plain);
        return false;
    }
    const std::optional<int> password = ParseCalibPassword(passwordText);
    if (!password) {
        Prompts().message(GetMessage(kBadPasswordId), Prompt::Kind::Plain);
        return false;
    }
    GuardedOperation op;
    op.lineRefused = [] { ShowCalibStatusText(LineRefusedText()); };
    op.addr = addr;
    op.password = *password;
    op.before = [addr] { return AdminPasswordStep(addr); };
    op.passwordFailedText = kPasswordNotWritten;
    op.request = [addr, code, text] {
        if (!IsClassicCode(code)) {
            int err = 0;
            int deviceCode = 0;
            if (WriteParamText(addr, code, text, err, 0, &deviceCode) && err == 0)
                return GuardedStep::Done();
            ShowTextResult(err, deviceCode, true);
            return GuardedStep::Failed();
        }
        // The list holds no writable classic row: a text that is no whole number is refused here.
        const std::optional<int64_t> value = WholeNumber(text);
        if (!value) {
            ShowCalibStatusMessage(kBadValue);
            return GuardedStep::Failed();
        }
        const int r = SendCmd(addr, 'O', static_cast<uint8_t>(code), static_cast<int>(text.size()), *value);
        if (r == kCommandAccepted)
            return GuardedStep::Done();
        ShowCalibStatusMessage(r);
        return GuardedStep::Failed();
    };
    op.resultFailedText = kResultNotRead;
    op.resultText = [](uint64_t c) { return CalibResultText(c); };
    op.showResult = [](const QString& resultText, uint64_t) { ShowCalibStatusText(resultText); };
    return RunPasswordGuarded(op).confirmed();
}
