#include "link/terminalframe.h"

#include <cstring>

#include <QDateTime>
#include <QSaveFile>

#include "link/deviceport.h"
#include "link/frame.h"
#include "link/netaddress.h"
#include "link/linkui.h"
#include "link/messages.h"
#include "platform/codepage.h"
#include "platform/numbertext.h"

namespace {

const QString kEntryError = QStringLiteral("---- Команда содержит ошибку ----");
const QString kTerminalHeading = QStringLiteral("---- Команда с терминала ----");
constexpr uint32_t kTerminalReplyBytes = 105;

bool IsSeparator(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char(','); }

int HexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

}  // namespace

void AddTerminalLine(const QString& text)
{
    // A heading belongs to its exchange: written while the line is held, it lands with that
    // exchange's lines, never between another's.
    RequireLineHeld("AddTerminalLine");
    LinkUiSide().AddMemoLine(QString());
    LinkUiSide().AddMemoLine(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    LinkUiSide().AddMemoLine(text);
}

TerminalEntry ParseTerminalEntry(const QString& entry, std::vector<uint8_t>& payload)
{
    payload.clear();
    const QStringView text = TrimmedBlanks(entry, NumberBlanks::Controls);
    const qsizetype to = text.size();
    qsizetype i = 0;
    while (i < to) {
        if (IsSeparator(text[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < to && !IsSeparator(text[end]))
            ++end;
        const qsizetype length = end - i;
        if (length > 2 || static_cast<int>(payload.size()) >= kTerminalMaxPayload) {
            payload.clear();
            return TerminalEntry::Error;
        }
        int value = 0;
        for (qsizetype k = i; k < end; ++k) {
            const int digit = HexValue(text[k]);
            // Pasted text may hold anything the key filter would have kept out.
            if (digit < 0) {
                payload.clear();
                return TerminalEntry::Error;
            }
            value = value * 16 + digit;
        }
        payload.push_back(static_cast<uint8_t>(value));
        i = end;
    }
    return payload.empty() ? TerminalEntry::Empty : TerminalEntry::Ok;
}

size_t BuildTerminalFrame(const std::vector<uint8_t>& payload, int post, uint8_t* out, size_t capacity)
{
    if (payload.empty() || payload.size() > static_cast<size_t>(kTerminalMaxPayload) || post < 0 || post > 255)
        return 0;
    FrameBuilder f(out, capacity);
    size_t next = 0;
    if (post > 0) {
        f.start(post);
    } else {
        // Without an address the first typed byte stands where the address byte would.
        f.startFixed(payload[0]);
        next = 1;
    }
    for (; next < payload.size(); ++next)
        f.payload(payload[next]);
    return f.finish();
}

bool SendTerminalEntry(const QString& entry, bool withAddress, const QString& addressText)
{
    const int post = ParseNetAddress(addressText);
    if (post < 0)
        return false;
    std::vector<uint8_t> payload;
    switch (ParseTerminalEntry(entry, payload)) {
    case TerminalEntry::Empty:
        return false;
    case TerminalEntry::Error: {
        CommandLineHold line;
        if (line)
            AddTerminalLine(kEntryError);
        return false;
    }
    case TerminalEntry::Ok:
        break;
    }
    // Built aside and copied in only once the line is ours: a holder we wait for uses TxBuffer.
    uint8_t frame[kPortBufferSize];
    const size_t length = BuildTerminalFrame(payload, withAddress ? post : 0, frame, sizeof frame);
    if (length == 0)
        return false;

    CommandLineHold line;
    if (!line)
        return false;
    // The heading once the line is ours: it stands with this command's lines.
    AddTerminalLine(kTerminalHeading);
    std::memcpy(TxBuffer, frame, length);
    if (const int r = SendFrame(length)) {
        ShowStatusMessage(r);
        return false;
    }
    // Whatever comes is only shown; a line found gone while it was awaited is said, as a failed
    // send is.
    const LineLossWatch watch;
    ReceiveBytes(kTerminalReplyBytes, 0);
    if (watch.lost())
        ShowStatusMessage(kResultWriteError);
    return true;
}

bool TerminalCharAllowed(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char(',') || HexValue(c) >= 0; }

bool SaveTerminalText(const QString& path, const QStringList& lines)
{
    if (path.isEmpty())
        return false;
    QString text;
    for (const QString& line : lines) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = ToCp1251(text);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
