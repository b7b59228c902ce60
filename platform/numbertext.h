#pragma once
// Whole numbers typed as text: the one reader of every field and box that takes a number. Each
// caller passes its own bounds and says itself what a text that is no number gets.

#include <cstdint>
#include <limits>
#include <optional>

#include <QString>
#include <QStringView>

// What may stand around the digits.
enum class NumberBlanks {
    None,      // nothing
    Ascii,     // blanks, tabs and line ends (what Qt's own number conversions drop)
    Controls,  // blanks and every control character, 0x00 to 0x20 and 0x7F
    Any,       // any white space, Unicode's included (what QString::trimmed drops)
};

struct NumberTextRules {
    NumberBlanks blanks = NumberBlanks::None;
    bool sign = false;  // an optional '+' or '-' before the digits
    int64_t min = std::numeric_limits<int64_t>::min();
    int64_t max = std::numeric_limits<int64_t>::max();
};

// `text` without what `blanks` names at either end.
QStringView TrimmedBlanks(QStringView text, NumberBlanks blanks);

// True when every character is a decimal digit 0 to 9 (so also for an empty text).
bool IsDigits(QStringView text);
// The same for a text that holds at least one character.
bool AllDigits(QStringView text);

// The number of `text` as `rules` let it be typed: at least one decimal digit 0 to 9, with only
// what `rules` allow around them. Nothing for any other text and for a number outside
// rules.min to rules.max; `outOfRange`, when given, tells that case (digits too many for 64 bits
// included) from a text that is no number.
std::optional<int64_t> ReadWholeNumber(const QString& text, const NumberTextRules& rules, bool* outOfRange = nullptr);

// Whether ParseInt32 takes a '+' before the digits: an exponent typed as "1e+5" has one, a
// value typed for the device's integers does not.
enum class PlusSign { Refused, Allowed };
// A decimal integer within 32 bits: an optional '-' (or '+' as `plus` says) and digits, nothing
// around them; nothing for any other text.
std::optional<int32_t> ParseInt32(const QString& text, PlusSign plus);
