/*
 * Converts volumes between the device's whole-number digits and display text with a comma
 * separator, using the decimals of a process-wide display format held in an atomic index.
 * SetDisplayFormatIndex changes the index, and the short forms read it at each call, so a change
 * affects every later conversion.
 */
#include "link/volumeformat.h"

#include <atomic>

namespace {

constexpr int kFormatDecimals[3] = {0, 1, 2};
std::atomic<int> g_formatIndex{0};

}  // namespace

int DisplayFormatIndex() { return g_formatIndex.load(); }

void SetDisplayFormatIndex(int index)
{
    if (index >= 0 && index <= 2)
        g_formatIndex.store(index);
}

int FormatDecimals(int index) { return index >= 0 && index <= 2 ? kFormatDecimals[index] : 0; }

int CurrentFormatDecimals() { return FormatDecimals(DisplayFormatIndex()); }

bool IsVolumeFormatCode(int code) { return code == 0x39 || code == 0x3A || code == 0x48 || code == 0x5A; }

QString FormatDigitsToText(const QString& digits, int decimals)
{
    const QString zero = QStringLiteral("0");
    // Empty text, "0" and a format with no decimals come back unchanged.
    if (digits.isEmpty() || digits == zero || decimals <= 0)
        return digits;
    QString t = digits;
    // Short digits are padded to decimals+1 so that one zero stands before the separator: "5" with
    // 2 decimals becomes "005".
    if (t.size() <= decimals)
        t = t.rightJustified(decimals + 1, QLatin1Char('0'));
    t.insert(t.size() - decimals, QLatin1Char(','));
    // Trailing zeros go first, then a bare separator: "100" with 2 decimals becomes "1,00", then
    // "1,", then "1".
    while (t.endsWith(QLatin1Char('0')))
        t.chop(1);
    // A single zero before the separator stays.
    while (t.size() > 1 && t.at(0) == QLatin1Char('0') && t.at(1) != QLatin1Char(','))
        t.remove(0, 1);
    if (t.endsWith(QLatin1Char(',')))
        t.chop(1);
    return t;
}

QString TextToFormatDigits(int code, const QString& text, bool force, int decimals)
{
    if (!IsVolumeFormatCode(code) && !force)
        return text;
    if (text.isEmpty() || text == QStringLiteral("0") || decimals <= 0)
        return text;
    QString t = text;
    qsizetype sep = t.indexOf(QLatin1Char(','));
    if (sep < 0)
        sep = t.indexOf(QLatin1Char('.'));
    if (sep >= 0) {
        const qsizetype keep = sep + 1 + decimals;  // the separator and `decimals` digits after it
        if (keep > t.size())
            t = t.leftJustified(keep, QLatin1Char('0'));
        else
            t.truncate(keep);
        // Text with no separator is taken as whole units, so "7" with 2 decimals gives "700",
        // while "12,345" is cut to "12,34" and gives "1234".
        t.remove(sep, 1);
    } else {
        t.append(QString(decimals, QLatin1Char('0')));
    }
    // All leading zeros are dropped: "0,05" gives "5".
    qsizetype lead = 0;
    while (lead < t.size() && t.at(lead) == QLatin1Char('0'))
        ++lead;
    return t.mid(lead);
}

QString FormatDiscreteness(int code, const QString& text, int decimals)
{
    if (!IsVolumeFormatCode(code) || decimals <= 0)
        return text;
    return QStringLiteral("0,") + QString(decimals - 1, QLatin1Char('0')) + text;
}

QString FormatDigitsToText(const QString& digits) { return FormatDigitsToText(digits, CurrentFormatDecimals()); }

QString TextToFormatDigits(int code, const QString& text, bool force)
{
    return TextToFormatDigits(code, text, force, CurrentFormatDecimals());
}

QString FormatDiscreteness(int code, const QString& text) { return FormatDiscreteness(code, text, CurrentFormatDecimals()); }
