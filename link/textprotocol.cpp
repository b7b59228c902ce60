/*
 * Builds extended-parameter read and write frames in TxBuffer, runs the exchange, and turns the
 * reply in RxBuffer into decimal text or a result id. A write's value text passes through
 * EncodeTextValues and EncodeToken into TextNumber bytes, and StartTextFrame and PutText lay out
 * the frame. CollectReply sends the frame and gathers either a lone control byte or an STX body,
 * whose pairs' first bytes make the reply text. DecodeTextReply splits that text with
 * TakeTextValue, or maps the device code of an 'S' or 'T' reply through the error tables. Building
 * writes TxBuffer and collecting fills RxBuffer, so one exchange must finish before the next frame
 * is built.
 */
#include "link/textprotocol.h"

#include <climits>

#include <QStringList>

#include "link/deviceport.h"
#include "link/frame.h"
#include "link/messages.h"
#include "platform/numbertext.h"

namespace {

// The parameter number under which WritePasswordParam sends the password.
constexpr int kPasswordParam = 501;
// StartTextFrame writes an ID number as exactly this many digits.
constexpr int kIdDigits = 10;

bool IsSign(QChar c) { return c == QLatin1Char('A') || c == QLatin1Char('B'); }
bool IsExponentMark(QChar c) { return c == QLatin1Char('C') || c == QLatin1Char('D'); }

// Each character counts as its value minus '0', as the device's codes are read; the sum is
// held within an int so that no text can overflow it.
int AccumulateCode(const QString& s)
{
    // The sum is held in 64 bits so that each step can be checked against the int range before it
    // wraps. "30" gives 30, while a non-digit such as ':' still counts, as 10.
    int64_t v = 0;
    for (QChar c : s) {
        v = v * 10 + (int64_t(c.unicode()) - '0');
        if (v > INT_MAX)
            v = INT_MAX;
        else if (v < INT_MIN)
            v = INT_MIN;
    }
    return static_cast<int>(v);
}

// Encodes one non-empty token; false when it is no decimal number.
bool EncodeToken(QString token, QByteArray* out)
{
    // A token is written as its sign mark, then the mantissa digits without leading or trailing
    // zeros, then 'C' or 'D' and the exponent's magnitude when the exponent is not 0. For example,
    // "-1500" becomes "B15C2".
    char sign = 'A';
    if (token.startsWith(QLatin1Char('-'))) {
        sign = 'B';
        token.remove(0, 1);
    }
    int64_t exponent = 0;
    // An exponent typed after 'e' or 'E' (a plus sign allowed) sets the starting exponent.
    // Anything after the mark that is not an int32 refuses the token.
    qsizetype e = token.indexOf(QLatin1Char('e'));
    if (e < 0)
        e = token.indexOf(QLatin1Char('E'));
    if (e >= 0) {
        const std::optional<int32_t> typed = ParseInt32(token.mid(e + 1), PlusSign::Allowed);
        if (!typed)
            return false;
        exponent = *typed;
        token.truncate(e);
    }
    // A point is turned into a comma so that both separators take the same path. Each digit after
    // the separator lowers the exponent by one, so "12.5" gives mantissa 125 with exponent -1.
    const qsizetype dot = token.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        token[dot] = QLatin1Char(',');
    const qsizetype comma = token.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        exponent -= token.size() - comma - 1;
        token.remove(comma, 1);
    }
    // StripLeadingZeros keeps the last character, so "000" stays "0".
    QString mantissa = StripLeadingZeros(token);
    if (!AllDigits(mantissa))
        return false;
    // Trailing zeros move into the exponent while at least one digit remains, so each value has
    // one spelling.
    while (mantissa.size() >= 2 && mantissa.endsWith(QLatin1Char('0'))) {
        mantissa.chop(1);
        ++exponent;
    }
    // Zero carries no exponent: "0.00" ends as "A0".
    if (mantissa == QLatin1String("0"))
        exponent = 0;
    // Both bounds are plus or minus INT_MAX, so the magnitude written after 'C' or 'D' never
    // exceeds INT_MAX, the largest exponent TakeTextValue accepts.
    if (exponent > INT_MAX || exponent < -int64_t(INT_MAX))
        return false;
    out->append(sign);
    out->append(mantissa.toLatin1());
    if (exponent != 0) {
        out->append(exponent > 0 ? 'C' : 'D');
        out->append(QByteArray::number(exponent > 0 ? exponent : -exponent));
    }
    return true;
}

void PutText(FrameBuilder& f, const QByteArray& bytes)
{
    for (char c : bytes)
        f.payload(static_cast<uint8_t>(c));
}

// The address part (post `addr`, or by ID number `id` when it is not 0: '^' and its 10
// digits), the command and 'Q' with the parameter number.
void StartTextFrame(FrameBuilder& f, int addr, int code, uint32_t id, uint8_t command)
{
    // With an ID number, the frame opens with the fixed address start and the number as 10 digits,
    // and `addr` is not used.
    if (id != 0) {
        f.startFixed(kIdTextAddress);
        f.digits(id, kIdDigits);
    } else {
        f.start(addr);
    }
    // 'Q' and the parameter number follow the command byte ('L' for a read, 'M' for a write); a
    // write's values come after them.
    f.payload(command).payload('Q');
    PutText(f, QByteArray::number(code));
}

// Body: an STX reply whose text is in `text`. Ack: an accepted write. Failed: `err` holds the
// result id.
enum class ReplyKind { Body, Ack, Failed };

// Sends the frame in TxBuffer and collects the reply: a lone control byte, or an STX body read
// pair by pair until a read brings fewer than two bytes (the checksum alone).
ReplyKind CollectReply(int length, bool isWrite, QString& text, int& err)
{
    // A negative length is sent as 0, and whatever SendFrame returns for it decides the outcome.
    err = SendFrame(length > 0 ? static_cast<size_t>(length) : 0);
    if (err != kResultOk)
        return ReplyKind::Failed;
    // The first byte lands in RxBuffer[0]; BytesDone tells how many bytes the read brought.
    ReceiveBytes(1, 0);
    if (BytesDone.load() == 0) {
        err = kResultNoAnswer;
        return ReplyKind::Failed;
    }
    // One leading DEL is skipped by reading the next byte over it at RxBuffer[0]. A DEL with
    // nothing after it is a bad reply.
    if (RxBuffer[0] == ctl::DEL) {
        ReceiveBytes(1, 0);
        if (BytesDone.load() == 0) {
            err = kResultBadReply;
            return ReplyKind::Failed;
        }
    }
    const uint8_t first = RxBuffer[0];
    // ACK only answers a write; as the answer to a read it is a bad reply.
    if (first == ctl::ACK) {
        if (isWrite) {
            err = kResultOk;
            return ReplyKind::Ack;
        }
        err = kResultBadReply;
        return ReplyKind::Failed;
    }
    if (first == ctl::NAK) {
        err = kResultNotSupported;
        return ReplyKind::Failed;
    }
    if (first != ctl::STX) {
        err = kResultBadReply;
        return ReplyKind::Failed;
    }
    // The body is read from RxBuffer[1] in two-byte steps, so `pos` stays odd. When a read brings
    // a single byte, that byte sits at `pos` and is the checksum.
    int pos = 1;
    for (;;) {
        // A reply that would run past the buffer is malformed.
        if (pos + 2 > static_cast<int>(kPortBufferSize)) {
            err = kResultBadReply;
            return ReplyKind::Failed;
        }
        ReceiveBytes(2, static_cast<uint32_t>(pos));
        const uint32_t got = BytesDone.load();
        if (got == 2) {
            pos += 2;
            continue;
        }
        // The last read must bring the checksum; nothing at all is an even-length reply.
        if (got == 0) {
            err = kResultBadReply;
            return ReplyKind::Failed;
        }
        break;
    }
    // n is the checksum's index: with STX, two value pairs and the closing pair, n is 7.
    const int n = pos;
    // Because n is odd, this demands at least one pair before the closing pair.
    if (n < 4) {
        err = kResultBadReply;
        return ReplyKind::Failed;
    }
    if (!CheckReplyChecksum(n)) {
        err = kResultChecksumMismatch;
        return ReplyKind::Failed;
    }
    text.clear();
    // The text is the first byte of each pair, with the closing pair at n-2 left out; for n = 7 it
    // is RxBuffer[1] and RxBuffer[3].
    for (int i = 1; i <= n - 4; i += 2)
        text.append(QLatin1Char(static_cast<char>(RxBuffer[i])));
    return ReplyKind::Body;
}

// The same, a failure on a line found gone told as the line's own.
ReplyKind CollectTextReply(int length, bool isWrite, QString& text, int& err)
{
    // The watch is made before the exchange so that a line lost during it is seen. LineFailureOr
    // then either keeps `err` or replaces it with the line's failure.
    const LineLossWatch watch;
    const ReplyKind kind = CollectReply(length, isWrite, text, err);
    if (kind == ReplyKind::Failed)
        err = LineFailureOr(watch, err);
    return kind;
}

}  // namespace

QString StripLeadingZeros(const QString& text)
{
    // At most size-1 characters are dropped, so a non-empty text keeps its last character and ""
    // stays "".
    qsizetype lead = 0;
    while (lead + 1 < text.size() && text.at(lead) == QLatin1Char('0'))
        ++lead;
    return text.mid(lead);
}

bool CheckReplyChecksum(int n)
{
    // n must be odd and inside the buffer, as CollectReply produces it. The checksum is computed
    // over RxBuffer[0] to RxBuffer[n-3] and compared with RxBuffer[n].
    if (n < 3 || n >= static_cast<int>(kPortBufferSize) || n % 2 == 0)
        return false;
    return ReplyChecksum(RxBuffer, static_cast<size_t>(n - 2)) == RxBuffer[n];
}

int BuildReadTextFrame(int addr, int code, uint32_t id)
{
    // A negative code is refused before TxBuffer is touched.
    if (code < 0)
        return 0;
    FrameBuilder f(TxBuffer, kPortBufferSize);
    StartTextFrame(f, addr, code, id, 'L');
    return static_cast<int>(f.finish());
}

int BuildWriteTextFrame(int addr, int code, const QString& values, uint32_t id)
{
    QByteArray payload;
    // The values are encoded before anything is written to TxBuffer, so a refused value text
    // leaves TxBuffer untouched.
    if (code < 0 || !EncodeTextValues(values, &payload))
        return 0;
    FrameBuilder f(TxBuffer, kPortBufferSize);
    StartTextFrame(f, addr, code, id, 'M');
    PutText(f, payload);
    return static_cast<int>(f.finish());
}

bool EncodeTextValues(const QString& values, QByteArray* payload)
{
    // Tokens are gathered in a local buffer and copied to `payload` only when every one encodes,
    // so a failure leaves `payload` as it was. An empty or all-blank text gives true with no
    // bytes.
    QByteArray out;
    const QStringList tokens = values.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& token : tokens)
        if (!EncodeToken(token, &out))
            return false;
    if (payload)
        *payload = out;
    return true;
}

bool TextValuesEncodable(const QString& values) { return EncodeTextValues(values, nullptr); }

bool FindValueSign(const QString& text, int& pos)
{
    // Positions are 1-based: the character checked is at i-1, and a `pos` below 1 starts the
    // search at the first character.
    for (int i = pos < 1 ? 1 : pos; i <= text.size(); ++i) {
        if (IsSign(text.at(i - 1))) {
            pos = i;
            return true;
        }
    }
    return false;
}

bool FindValueExponent(const QString& text, int& pos)
{
    for (int i = pos < 1 ? 1 : pos; i <= text.size(); ++i) {
        const QChar c = text.at(i - 1);
        // A sign mark ends the current value, so a 'C' or 'D' beyond it belongs to the next value.
        if (IsSign(c))
            return false;
        if (IsExponentMark(c)) {
            pos = i;
            return true;
        }
    }
    return false;
}

bool TakeTextValue(QString& work, QString& out, bool* malformed)
{
    if (malformed)
        *malformed = false;
    // `sign`, `next` and `mark` are 1-based positions, so work.mid(sign, ...) starts right after
    // the sign mark.
    int sign = 1;
    if (!FindValueSign(work, sign))
        return false;
    const bool negative = work.at(sign - 1) == QLatin1Char('B');
    int next = sign + 1;
    // Without a following sign, the value runs to the end of `work`.
    if (!FindValueSign(work, next))
        next = static_cast<int>(work.size()) + 1;
    int mark = sign + 1;
    const bool hasExponent = FindValueExponent(work, mark);

    QString value;
    // Without an exponent mark, the characters between this sign and the next become the value,
    // with '-' in front for 'B'. For example, "RA12B3" yields "12" and then "-3".
    if (!hasExponent) {
        value = work.mid(sign, next - sign - 1);
        if (negative)
            value.prepend(QLatin1Char('-'));
    } else {
        const QString mantissaText = work.mid(sign, mark - sign - 1);
        const QString exponentText = work.mid(mark, next - mark - 1);
        const QString exponentDigits = StripLeadingZeros(exponentText);
        // Exponent digits are counted after the leading zeros go. More than 10 significant digits,
        // or a value above INT_MAX, marks the reply malformed.
        if (!AllDigits(mantissaText) || !AllDigits(exponentDigits) || exponentDigits.size() > 10) {
            if (malformed)
                *malformed = true;
            return false;
        }
        int64_t e = exponentDigits.toLongLong();
        if (e > INT_MAX) {
            if (malformed)
                *malformed = true;
            return false;
        }
        if (work.at(mark - 1) == QLatin1Char('D'))
            e = -e;
        // The mantissa is laid out on its digits, so any length reads as it would within 32 bits.
        const QString magnitude = StripLeadingZeros(mantissaText);
        // A zero mantissa never takes a minus.
        const bool minus = negative && magnitude != QLatin1String("0");
        const QString m = minus ? QStringLiteral("-") + magnitude : magnitude;
        const int64_t len = m.size();
        // There are three layouts, chosen by the length of m (minus sign included) and by e. A
        // positive e with fewer than 15 characters in all is written out with zeros ("A15C2" gives
        // "1500"). Any other e of 0 or more, and a negative e reaching 15, goes as mantissa, 'E'
        // and exponent ("A5C0" gives "5E0"). Otherwise a decimal point is placed e digits from the
        // right.
        if (e > 0 && len + e < 15) {
            value = m + QString(static_cast<qsizetype>(e), QLatin1Char('0'));
        } else if (e >= 0 || len - e >= 15) {
            value = m + QLatin1Char('E') + QString::number(e);
        } else {
            const qsizetype frac = static_cast<qsizetype>(-e);
            // Zeros are padded in front so that a digit stands before the point: "A5D3" gives
            // "0.005".
            QString digits = magnitude.rightJustified(frac + 1, QLatin1Char('0'));
            digits.insert(digits.size() - frac, QLatin1Char('.'));
            value = minus ? QStringLiteral("-") + digits : digits;
        }
    }
    out = value;
    // Everything up to the next sign mark is removed, including any text before this value's sign,
    // such as the reply's leading 'Q'.
    work.remove(0, next - 1);
    return true;
}

bool DecodeTextReply(QString& text, int& err, int* deviceCode)
{
    if (deviceCode)
        *deviceCode = 0;
    if (text.isEmpty()) {
        err = kResultBadReply;
        return false;
    }
    // 'S' and 'T' are refusals whose code ErrorReplyMessageId reads; the text is cleared.
    const QChar first = text.at(0);
    if (first == QLatin1Char('S') || first == QLatin1Char('T')) {
        err = ErrorReplyMessageId(text, deviceCode);
        text.clear();
        return false;
    }
    // 'Q' and 'R' are the only value replies; a value reply with no TextNumber gives "0".
    if (first != QLatin1Char('Q') && first != QLatin1Char('R')) {
        err = kResultBadReply;
        return false;
    }
    QString work = text;
    QStringList values;
    QString value;
    bool malformed = false;
    // Values are taken until none is left. A malformed value stops the loop and refuses the whole
    // reply, leaving `text` as it was.
    while (TakeTextValue(work, value, &malformed))
        values.append(value);
    if (malformed) {
        err = kResultBadReply;
        return false;
    }
    text = values.isEmpty() ? QStringLiteral("0") : values.join(QLatin1Char(' '));
    err = kResultOk;
    return true;
}

int ParamErrorMessageId(int code)
{
    switch (code) {
    case 1: return 103;
    case 2: return 104;
    case 3: return 105;
    case 4: return 106;
    case 5: return 107;
    case 6: return 108;
    case 7: return 109;
    case 8: return 110;
    case 9: return 224;
    case 14: return 225;
    case 21: return 226;
    default: return kUnknownParamError;
    }
}

int CommandErrorMessageId(int code)
{
    switch (code) {
    case 1: return 112;
    case 2: return 113;
    case 3: return 114;
    case 4: return 115;
    case 8: return 116;
    case 9: return kResultTextNotSupported;
    case 10: return 118;
    case 11: return 119;
    case 12: return 120;
    case 13: return 121;
    case 14: return 122;
    case 15: return 123;
    default: return kUnknownCommandError;
    }
}

int ErrorReplyMessageId(const QString& text, int* deviceCode)
{
    if (deviceCode)
        *deviceCode = 0;
    if (text.startsWith(QLatin1Char('S'))) {
        // The code follows the first 'A'; without one the whole text is read.
        const qsizetype a = text.indexOf(QLatin1Char('A'));
        // "SA14" reads 14 and gives 225. For an 'S' text with no 'A', the 'S' itself is counted,
        // by its value minus '0'.
        const int code = AccumulateCode(a >= 0 ? text.mid(a + 1) : text);
        if (deviceCode)
            *deviceCode = code;
        return ParamErrorMessageId(code);
    }
    if (text.startsWith(QLatin1Char('T'))) {
        // "T30" gives code 30, which is not in the table, so the result is kUnknownCommandError,
        // later shown with 30 after its text.
        const int code = AccumulateCode(text.mid(1));
        if (deviceCode)
            *deviceCode = code;
        return CommandErrorMessageId(code);
    }
    return kUnknownCommandError;
}

QString TextResultMessage(int id, int deviceCode)
{
    const QString text = GetMessage(id);
    if (id == kUnknownParamError || id == kUnknownCommandError)
        return text + QLatin1Char(' ') + QString::number(deviceCode);
    return text;
}

void ShowTextResult(int id, int deviceCode, bool calib)
{
    const bool withCode = id == kUnknownParamError || id == kUnknownCommandError;
    if (calib) {
        if (withCode)
            ShowCalibStatusText(TextResultMessage(id, deviceCode));
        else
            ShowCalibStatusMessage(id);
    } else {
        if (withCode)
            ShowStatusText(TextResultMessage(id, deviceCode));
        else
            ShowStatusMessage(id);
    }
}

bool ReadParamText(int addr, int code, QString& out, int& err, int* deviceCode)
{
    // The device code is reset first, so a caller sees 0 unless an 'S' or 'T' reply supplied one.
    if (deviceCode)
        *deviceCode = 0;
    QString text;
    // The frame is built with id 0, so a read always goes to post `addr`. A built length of 0
    // still goes through CollectTextReply, which reports what SendFrame returns.
    const ReplyKind kind = CollectTextReply(BuildReadTextFrame(addr, code, 0), false, text, err);
    if (kind != ReplyKind::Body)
        return false;
    if (!DecodeTextReply(text, err, deviceCode))
        return false;
    // `out` is written only here, after a decoded value reply.
    out = text;
    return true;
}

bool WriteParamText(int addr, int code, const QString& values, int& err, uint32_t id, int* deviceCode)
{
    if (deviceCode)
        *deviceCode = 0;
    QString text;
    switch (CollectTextReply(BuildWriteTextFrame(addr, code, values, id), true, text, err)) {
    case ReplyKind::Ack:
        return true;
    case ReplyKind::Body:
        // A write is answered with ACK; any body is the device's refusal.
        err = ErrorReplyMessageId(text, deviceCode);
        return false;
    // `err` already holds the send or reply failure from CollectTextReply.
    case ReplyKind::Failed:
        break;
    }
    return false;
}

int WritePasswordParam(int addr, int pw, uint32_t id, int* deviceCode)
{
    if (deviceCode)
        *deviceCode = 0;
    // -1 means no password: nothing is sent and the result is kResultOk.
    if (pw == -1)
        return kResultOk;
    int err = 0;
    // Whether the write succeeds or not, `err` carries the outcome, since WriteParamText sets it
    // on every path (kResultOk on ACK).
    WriteParamText(addr, kPasswordParam, QString::number(pw), err, id, deviceCode);
    return err;
}
