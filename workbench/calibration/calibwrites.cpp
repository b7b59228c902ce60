#include "workbench/calibration/calibwrites.h"

#include <algorithm>

#include "link/commands.h"
#include "link/deviceport.h"
#include "link/frame.h"
#include "link/messages.h"
#include "link/netaddress.h"
#include "link/stagethreereply.h"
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
constexpr int kMaxStageDigits = 9;  // a digit field of the three-stage frames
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
int FieldDigits(int n) { return n >= 1 && n <= kMaxStageDigits ? n : 0; }

// Whether `value` goes whole into a digit field of `n` digits: its first digit is the value's
// 10^(n-1) digit, so a larger value would lose its top. A field of the code alone takes any.
bool FitsDigitField(int n, uint32_t value)
{
    const int digits = FieldDigits(n);
    return digits == 0 || FitsDigits(value, digits);
}

// The code pair and the field's digits; the caller has checked that the value fits.
void LayDigitField(FrameBuilder& f, uint8_t code, int n, uint32_t value)
{
    f.payload(code);
    const int digits = FieldDigits(n);
    if (digits > 0)
        f.digits(value, digits);
}

// Stages 1 and 2: the heading, the frame and its one-byte answer. A link failure of the frame
// goes to the calibration status line, one of the answer to the main status bar (WaitAck).
bool SendWriteStage(size_t length, const QString& heading, bool purge)
{
    if (length == 0) {
        ShowCalibStatusMessage(kResultBadFormat);
        return false;
    }
    AddTerminalLine(heading);
    if (purge)
        PurgePort();
    if (SendFrame(length) != kResultOk) {
        ShowCalibStatusMessage(kResultWriteError);
        return false;
    }
    return WaitAck();
}

// Stage 3: the read of 0x4A and its reply, whose 4 digits are the result.
bool ReadStageThree(int addr, uint64_t& code)
{
    const size_t length = BuildThreeStageReadFrame(addr);
    if (length == 0) {
        ShowCalibStatusMessage(kResultBadFormat);
        return false;
    }
    AddTerminalLine(kThreeStageHeading3);
    PurgePort();
    if (SendFrame(length) != kResultOk) {
        ShowCalibStatusMessage(kResultWriteError);
        return false;
    }
    const int r = ReadStageThreeReply(code);
    if (r != kResultOk) {
        ShowCalibStatusMessage(r);
        return false;
    }
    return true;
}

}  // namespace

bool AppendDigitField(uint8_t code, uint8_t n, uint32_t value, int& position)
{
    const int digits = FieldDigits(n);
    if (position < 0 || position + 2 + 2 * digits > static_cast<int>(kPortBufferSize))
        return false;
    if (!FitsDigitField(n, value))
        return false;
    // The field's pairs laid from `position` on, as the frame's builder lays them.
    FrameBuilder f(TxBuffer + position, kPortBufferSize - static_cast<size_t>(position));
    LayDigitField(f, code, n, value);
    position += static_cast<int>(f.size());
    return true;
}

size_t BuildThreeStageWriteFrame(int addr, uint8_t code, int ndigits, uint32_t value)
{
    if (ndigits < 0 || ndigits > 255 || !FitsDigitField(ndigits, value))
        return 0;
    FrameBuilder f(TxBuffer, kPortBufferSize);
    f.start(addr, 'O');
    LayDigitField(f, code, ndigits, value);
    return f.finish();
}

size_t BuildThreeStageReadFrame(int addr)
{
    FrameBuilder f(TxBuffer, kPortBufferSize);
    f.start(addr, 'N').payload(kCalibPasswordParam);
    return f.finish();
}

int WriteParamThreeStage(const ThreeStageWrite& w)
{
    if (!FitsDigitFieldCode(w.code))
        return 0;
    // A value stage 2 cannot carry is refused before stage 1 opens the access.
    if (w.ndigits < 0 || w.ndigits > 255 || !FitsDigitField(w.ndigits, w.value)) {
        ShowCalibStatusMessage(kResultBadFormat);
        return 0;
    }
    int result = 0;
    GuardedOperation op;
    op.lineRefused = [] { ShowCalibStatusText(LineRefusedText()); };
    op.lineLost = [] { ShowCalibStatusMessage(kResultWriteError); };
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
            ShowCalibStatusMessage(kResultNotSupported);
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
            ShowCalibStatusMessage(kResultAccepted);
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
    w.before = [addr] { return CalibAdminPasswordStep(addr); };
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
    GuardedOperation op = CalibGuardedOperation(addr, *password, kPasswordNotWritten);
    op.request = [addr, code, text] {
        if (!IsClassicCode(code)) {
            int err = 0;
            int deviceCode = 0;
            if (WriteParamText(addr, code, text, err, 0, &deviceCode) && err == kResultOk)
                return GuardedStep::Done();
            ShowTextResult(err, deviceCode, true);
            return GuardedStep::Failed();
        }
        // The list holds no writable classic row: a text that is no whole number is refused here.
        const std::optional<int64_t> value = WholeNumberText(text);
        if (!value) {
            ShowCalibStatusMessage(kBadValue);
            return GuardedStep::Failed();
        }
        const int r = SendCmd(addr, 'O', static_cast<uint8_t>(code), static_cast<int>(text.size()), *value);
        if (r == kResultAccepted)
            return GuardedStep::Done();
        ShowCalibStatusMessage(r);
        return GuardedStep::Failed();
    };
    op.resultFailedText = kResultNotRead;
    op.resultText = [](uint64_t c) { return CalibResultText(c); };
    op.showResult = [](const QString& resultText, uint64_t) { ShowCalibStatusText(resultText); };
    return RunPasswordGuarded(op).confirmed();
}
