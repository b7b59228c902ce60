#include "link/netaddress.h"

#include "link/messages.h"

namespace {

constexpr int kMinPost = 1;
constexpr int kMaxTypedPost = 255;
constexpr qlonglong kMaxIdNumber = 4294967295LL;

bool IsBlankOrControl(QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; }

QString TrimBlanksAndControls(const QString& text)
{
    int from = 0;
    int to = text.size();
    while (from < to && IsBlankOrControl(text[from]))
        ++from;
    while (to > from && IsBlankOrControl(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

}  // namespace

int ParseNetAddress(const QString& text)
{
    if (text.isEmpty()) {
        ShowStatusMessage(27);
        return -1;
    }
    const QString trimmed = TrimBlanksAndControls(text);
    bool allDigits = !trimmed.isEmpty();
    for (QChar c : trimmed)
        allDigits = allDigits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!allDigits) {
        ShowStatusMessage(28);
        return -1;
    }
    // A digit string too long for a number is out of range as well, and is told so.
    bool ok = false;
    const int value = trimmed.toInt(&ok);
    if (!ok || value < kMinPost || value > kMaxTypedPost) {
        ShowStatusMessage(29);
        return -1;
    }
    return value;
}

QString IntText(int value) { return QString::number(value); }

bool IsDigits(const QString& text)
{
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

std::optional<int64_t> WholeNumberText(const QString& text)
{
    const qsizetype start = (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) ? 1 : 0;
    if (text.size() == start || !IsDigits(text.mid(start)))
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return static_cast<int64_t>(value);
}

uint32_t StrToIntOrZero(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok || value < 1 || value > kMaxIdNumber)
        return 0;
    return static_cast<uint32_t>(value);
}
