/*
 * Reads decimal whole numbers from typed text. TrimmedBlanks cuts whatever the chosen NumberBlanks
 * names off both ends, ReadWholeNumber then takes an optional sign and the digits, builds the
 * magnitude with an overflow guard and checks the caller's bounds. ParseInt32 is ReadWholeNumber
 * with no blanks allowed and 32-bit bounds.
 */
#include "platform/numbertext.h"

namespace {

bool IsAsciiBlank(QChar c)
{
    const char16_t u = c.unicode();
    // '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

// Everything from NUL up to the space, plus DEL.
bool IsBlankOrControl(QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; }

QStringView TrimmedWhere(QStringView text, bool (*blank)(QChar))
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && blank(text[from]))
        ++from;
    while (to > from && blank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

}  // namespace

QStringView TrimmedBlanks(QStringView text, NumberBlanks blanks)
{
    switch (blanks) {
    case NumberBlanks::None:
        break;
    case NumberBlanks::Ascii:
        return TrimmedWhere(text, IsAsciiBlank);
    case NumberBlanks::Controls:
        return TrimmedWhere(text, IsBlankOrControl);
    case NumberBlanks::Any:
        // QStringView::trimmed also drops Unicode white space such as a no-break space.
        return text.trimmed();
    }
    // None leaves the text as it came, so any blank then fails the digit test.
    return text;
}

bool IsDigits(QStringView text)
{
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

bool AllDigits(QStringView text) { return !text.isEmpty() && IsDigits(text); }

std::optional<int64_t> ReadWholeNumber(const QString& text, const NumberTextRules& rules, bool* outOfRange)
{
    if (outOfRange)
        *outOfRange = false;
    QStringView digits = TrimmedBlanks(text, rules.blanks);
    bool negative = false;
    if (rules.sign && !digits.isEmpty() && (digits.front() == QLatin1Char('+') || digits.front() == QLatin1Char('-'))) {
        negative = digits.front() == QLatin1Char('-');
        digits = digits.mid(1);
    }
    if (digits.isEmpty() || !IsDigits(digits))
        return std::nullopt;

    // The magnitude is held within what 64 bits carry with either sign: 2^63 at most.
    constexpr uint64_t kLimit = uint64_t(std::numeric_limits<int64_t>::max()) + 1;
    uint64_t magnitude = 0;
    bool tooLarge = false;
    for (QChar c : digits) {
        const unsigned d = c.unicode() - u'0';
        // Checks before multiplying that magnitude * 10 + d stays within 2^63. For magnitude
        // 922337203685477580, d = 8 passes and reaches 2^63 exactly, while d = 9 trips the guard.
        if (magnitude > (kLimit - d) / 10) {
            tooLarge = true;
            break;
        }
        magnitude = magnitude * 10 + d;
    }
    // 2^63 fits only as -2^63, so "9223372036854775808" without '-' is too large.
    if (!negative && magnitude == kLimit)
        tooLarge = true;
    int64_t value = 0;
    if (!tooLarge)
        value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    if (tooLarge || value < rules.min || value > rules.max) {
        if (outOfRange)
            *outOfRange = true;
        return std::nullopt;
    }
    return value;
}

std::optional<int32_t> ParseInt32(const QString& text, PlusSign plus)
{
    // ReadWholeNumber is told to take a sign and would accept '+', so the refusal has to happen
    // here first.
    if (plus == PlusSign::Refused && text.startsWith(QLatin1Char('+')))
        return std::nullopt;
    const std::optional<int64_t> v = ReadWholeNumber(
        text, {NumberBlanks::None, true, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()});
    if (!v)
        return std::nullopt;
    // The bounds passed above keep *v within int32_t, so this cast never changes the value.
    return static_cast<int32_t>(*v);
}
