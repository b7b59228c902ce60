#include "link/commands.h"

#include <algorithm>

#include "link/deviceport.h"
#include "link/frame.h"
#include "link/messages.h"
#include "link/terminalframe.h"
#include "link/textprotocol.h"
#include "platform/codepage.h"

std::atomic<uint8_t> DeviceProtocolState{kProtocolUnknown};

namespace {

constexpr int kMaxReplyPairs = 19;  // data pairs of a classic read; a 20th is malformed
constexpr int kProtocolProbeParam = 50;

// Always taken as supported, whatever the lists say.
constexpr int kAlwaysSupported[] = {26, 27, 323, 364, 393, 519, 520};

// Commands that carry no code byte and no digits.
bool IsBareCommand(uint8_t cmd)
{
    switch (cmd) {
    case '1': case '2': case '3': case '4': case '5': case '8': case 'U': case 'V': case 'X':
        return true;
    default:
        return false;
    }
}

int Shown(int id)
{
    ShowStatusMessage(id);
    return id;
}

// Sends the frame (0: refused while built) and judges the one reply byte of a command.
int CommandExchange(size_t length, bool ackRequired)
{
    const LineLossWatch watch;
    if (const int r = SendFrame(length))
        return Shown(r);
    const int b = ReadFirstReplyByte(1);
    if (b < 0)
        return Shown(LineFailureOr(watch, kResultNoAnswer));
    if (b == ctl::CAN)
        return Shown(kResultRefused);
    if (b == ctl::NAK) {
        ShowStatusMessage(kResultDataRefused);
        return kResultRefused;
    }
    if (ackRequired && b != ctl::ACK)
        return Shown(kResultReadError);
    return kResultAccepted;
}

// The first byte of a list reply: at most three reads while they bring DEL, then a byte that
// is neither STX nor NAK (a third DEL included) replaced by the next one. -1 when a read
// brought nothing.
int ReadListReplyByte()
{
    int b = ReadFirstReplyByte(2);
    if (b < 0)
        return -1;
    if (b != ctl::STX && b != ctl::NAK) {
        ReceiveBytes(1, 0);
        if (BytesDone.load() == 0)
            return -1;
        b = RxBuffer[0];
    }
    return b;
}

// Checksum of a body read into RxBuffer from index 0 without its STX: the first bytes of the
// pairs up to the pair whose second byte is ETX, then OR 0x40, against the byte after that
// pair. Only the `received` bytes of this exchange are judged, and pairs only within
// `scanLimit`; no ETX pair there counts as a mismatch.
bool BodyChecksumOk(uint32_t received, uint32_t scanLimit)
{
    const uint32_t end = std::min(received, scanLimit);
    for (uint32_t i = 0; i + 1 < end; i += 2) {
        if (RxBuffer[i + 1] == ctl::ETX) {
            const uint32_t at = i + 2;
            return at < received && RxBuffer[at] == ReplyPairsChecksum(RxBuffer, i);
        }
    }
    return false;
}

size_t BuildListRequest(int addr, bool extended)
{
    FrameBuilder f(TxBuffer, kPortBufferSize);
    f.start(addr, 'N');
    if (extended)
        f.payload(kCodeEscape);
    return f.finish();
}

}  // namespace

int SendCmd(int addr, uint8_t cmd, uint8_t code, int ndigits, int64_t value)
{
    FrameBuilder f(TxBuffer, kPortBufferSize);
    f.start(addr, cmd);
    if (cmd == '1' && code == 1)
        f.payload('1');
    if (!IsBareCommand(cmd)) {
        f.payload(code);
        // A value that does not fit its digits would go out with a wrong leading digit.
        if (!FitsDigits(value, ndigits, kMaxCommandDigits))
            return Shown(kResultBadFormat);
        f.digits(value, ndigits);
    }
    return CommandExchange(f.finish(), cmd == 'O' || cmd == '2');
}

int SendTextCmd(int addr, uint8_t cmd, uint8_t code, const QString& text)
{
    FrameBuilder f(TxBuffer, kPortBufferSize);
    f.start(addr, cmd);
    if (cmd != 'T')
        f.payload(code);
    const QByteArray bytes = ToCp1251(text);
    for (char c : bytes)
        f.payload(static_cast<uint8_t>(c));
    return CommandExchange(f.finish(), cmd == 'O');
}

bool SendQueryCmd(int addr, uint8_t cmd, int replyLen)
{
    const LineLossWatch watch;
    FrameBuilder f(TxBuffer, kPortBufferSize);
    f.start(addr, cmd);
    if (const int r = SendFrame(f.finish())) {
        ShowStatusMessage(r);
        return false;
    }
    const int b = ReadFirstReplyByte(1);
    if (b < 0) {
        ShowExchangeFailure(watch, kResultNoAnswer);
        return false;
    }
    if (b != ctl::STX) {
        ShowStatusMessage(kResultRefused);
        return false;
    }
    const uint32_t asked = replyLen > 2 ? static_cast<uint32_t>(replyLen - 2) : 0;
    ReceiveBytes(asked, 0);
    uint32_t received = BytesDone.load();
    if (received < 5) {
        ShowExchangeFailure(watch, kResultBadData);
        return false;
    }
    // A totalizer reply of the longer layout has four more bytes.
    if (cmd == '6' && received == asked && received > 6 && RxBuffer[6] != ctl::ETX) {
        constexpr uint32_t kMoreAt = 35;
        ReceiveBytes(4, kMoreAt);
        const uint32_t more = BytesDone.load();
        if (received >= kMoreAt)
            received = std::max(received, kMoreAt + more);
    }
    if (!BodyChecksumOk(received, received)) {
        ShowExchangeFailure(watch, kResultChecksumMismatch);
        return false;
    }
    return true;
}

int ReadParamBin(int addr, uint8_t code, uint64_t& value, uint8_t& digits, bool show)
{
    const LineLossWatch watch;
    auto fail = [show, &watch](int id) {
        id = LineFailureOr(watch, id);
        if (show)
            ShowStatusMessage(id);
        return id;
    };
    FrameBuilder f(TxBuffer, kPortBufferSize);
    f.start(addr, 'N').paramCode(code);
    if (const int r = SendFrame(f.finish()))
        return fail(r);
    const int first = ReadFirstReplyByte(1);
    if (first < 0)
        return fail(kResultNoAnswer);
    if (first == ctl::NAK)
        return fail(kResultNotSupported);
    if (first != ctl::STX)
        return fail(kResultRefused);

    value = 0;
    digits = 0;
    uint32_t pos = 1;
    // Each read's count is tested before its bytes are judged.
    auto readPair = [&pos]() {
        ReceiveBytes(2, pos);
        return BytesDone.load() == 2;
    };
    auto isPair = [&pos](uint8_t b) { return RxBuffer[pos] == b && RxBuffer[pos + 1] == (b ^ 0x7F); };

    uint8_t cs;
    if (code >= kCodeEscape) {
        const uint8_t sent = static_cast<uint8_t>(code - 0x2E);
        if (!readPair() || !isPair(kCodeEscape))
            return fail(kResultBadData);
        pos += 2;
        if (!readPair() || !isPair(sent))
            return fail(kResultBadData);
        pos += 2;
        cs = kCodeEscape ^ sent;
    } else {
        if (!readPair() || !isPair(code))
            return fail(kResultBadData);
        pos += 2;
        cs = code;
    }

    // A '^' among the digits changes how the following ones are used, by the digit count D
    // at that moment: D 1 goes on accumulating, D 0 or 2 only counts, D of 3 or more places
    // the next two digits at 10^(D-1) and 10^(D-2).
    int caretDigits = -1;  // D; -1 before any '^'
    int sinceCaret = 0;
    int pairs = 0;
    uint8_t a = 0;
    uint8_t b = 0;
    for (;;) {
        if (!readPair())
            return fail(kResultBadData);
        a = RxBuffer[pos];
        b = RxBuffer[pos + 1];
        if (a == ctl::ETX || b == ctl::ETX)
            break;
        if (pairs == kMaxReplyPairs || b != (a ^ 0x7F))
            return fail(kResultBadData);
        cs ^= a;
        if (a == kCodeEscape) {
            caretDigits = digits;
            sinceCaret = 0;
        } else {
            ++digits;
            const uint64_t d = a & 0x0F;
            if (caretDigits < 0 || caretDigits == 1)
                value = value * 10 + d;
            else if (caretDigits >= 3 && sinceCaret < 2)
                value += d * Pow10(caretDigits - 1 - sinceCaret);
            ++sinceCaret;
        }
        ++pairs;
        pos += 2;
    }
    if (a != ctl::ETX || b != ctl::ETX)
        return fail(kResultBadData);
    const uint32_t csAt = pos + 2;
    ReceiveBytes(1, csAt);
    if (BytesDone.load() != 1 || RxBuffer[csAt] != ((cs ^ ctl::ETX) | 0x40))
        return fail(kResultChecksumMismatch);
    return kResultRead;
}

int ReadParamValue(int addr, int code, QString& text)
{
    PurgePort();
    if (code >= 0x30 && code <= 0x8B) {
        uint64_t value = 0;
        uint8_t digits = 0;
        const int result = ReadParamBin(addr, static_cast<uint8_t>(code), value, digits, true);
        if (result == kResultRead)
            text = QString::number(value).rightJustified(digits, QLatin1Char('0'));
        return result;
    }
    int err = 0;
    ReadParamText(addr, code, text, err);
    return err;
}

bool EnsureDevice(int addr, bool calib)
{
    if (DeviceProtocolState.load() != kProtocolUnknown)
        return true;
    PurgePort();
    QString text;
    int err = 0;
    int deviceCode = 0;
    ReadParamText(addr, kProtocolProbeParam, text, err, &deviceCode);
    if (err == kResultOk) {
        DeviceProtocolState = kProtocolText;
        return true;
    }
    if (IsNotSupportedResult(err)) {
        DeviceProtocolState = kProtocolClassicOnly;
        return true;
    }
    ShowTextResult(err, deviceCode, calib);
    return false;
}

bool ReadSupportedParams(int addr, uint8_t* bitmap)
{
    if (!bitmap)
        return false;
    const LineLossWatch watch;
    AddTerminalLine(QStringLiteral("----Команда <Запрос параметров поддерживаемых ОУ> ----"));
    if (const int r = SendFrame(BuildListRequest(addr, false))) {
        ShowStatusMessage(r);
        return false;
    }
    int b = ReadListReplyByte();
    if (b < 0) {
        ShowExchangeFailure(watch, kResultNoAnswer);
        return false;
    }
    if (b == ctl::NAK) {
        ShowStatusMessage(kResultParamsUnsupported);
        return false;
    }
    if (b != ctl::STX) {
        ShowStatusMessage(kResultRefused);
        return false;
    }
    constexpr uint32_t kClassicRead = 101;
    ReceiveBytes(kClassicRead, 0);
    uint32_t received = BytesDone.load();
    if (!BodyChecksumOk(received, kClassicRead - 1)) {
        ShowExchangeFailure(watch, kResultChecksumMismatch);
        return false;
    }
    std::fill(bitmap, bitmap + kSupportedBitmapSize, uint8_t(0));
    auto set = [bitmap](int n) { bitmap[n / 8] |= static_cast<uint8_t>(1u << (n % 8)); };
    for (int n : kAlwaysSupported)
        set(n);
    for (uint32_t i = 0; i < received && i <= 100 && RxBuffer[i] >= 0x30 && RxBuffer[i] <= 0x5D; i += 2)
        set(RxBuffer[i]);

    AddTerminalLine(QStringLiteral("----Команда <Запрос расширенных параметров поддерживаемых ОУ> ----"));
    if (const int r = SendFrame(BuildListRequest(addr, true))) {
        ShowStatusMessage(r);
        return false;
    }
    b = ReadListReplyByte();
    if (b < 0) {
        ShowExchangeFailure(watch, kResultNoAnswer);
        return false;
    }
    if (b == ctl::NAK) {
        ShowStatusMessage(kResultExtendedUnsupported);  // the classic list stands
        return true;
    }
    if (b != ctl::STX) {
        ShowStatusMessage(kResultRefused);
        return false;
    }
    constexpr uint32_t kExtendedRead = 87;
    ReceiveBytes(kExtendedRead, 0);
    received = BytesDone.load();
    if (!BodyChecksumOk(received, kExtendedRead - 1)) {
        ShowExchangeFailure(watch, kResultChecksumMismatch);
        return false;
    }
    if (RxBuffer[0] != kCodeEscape) {
        ShowStatusMessage(kResultExtendedUnsupported);
        return true;
    }
    for (uint32_t i = 2; i < received && i <= 80; i += 2) {
        const uint8_t v = RxBuffer[i];
        if (v == ctl::ETX || v < 2 || v > 101)
            break;
        set(v);
    }
    return true;
}
