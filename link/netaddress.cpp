#include "link/netaddress.h"

#include "link/messages.h"

namespace {

constexpr int kMinPost = 1;
constexpr int kMaxTypedPost = 255;

}  // namespace

int ParseNetAddress(const QString& text)
{
    if (text.isEmpty()) {
        ShowStatusMessage(27);
        return -1;
    }
    // A digit string too long for a number is out of range as well, and is told so.
    bool outOfRange = false;
    const std::optional<int64_t> value =
        ReadWholeNumber(text, {NumberBlanks::Controls, false, kMinPost, kMaxTypedPost}, &outOfRange);
    if (!value) {
        ShowStatusMessage(outOfRange ? 29 : 28);
        return -1;
    }
    return static_cast<int>(*value);
}

QString IntText(int value) { return QString::number(value); }

std::optional<int64_t> WholeNumberText(const QString& text)
{
    NumberTextRules rules;
    rules.sign = true;
    return ReadWholeNumber(text, rules);
}

uint32_t StrToIntOrZero(const QString& text)
{
    return static_cast<uint32_t>(ReadWholeNumber(text, {NumberBlanks::Ascii, true, 1, kMaxIdNumber}).value_or(0));
}
