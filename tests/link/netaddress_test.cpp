/*
 * Pins four text helpers: IsDigits accepts the empty string and ASCII digits only; WholeNumberText
 * reads an optionally signed decimal into a 64-bit value or nothing; StrToIntOrZero reads an
 * unsigned 32-bit id and gives zero for every text it refuses; IntText prints plain decimal.
 */
#include <gtest/gtest.h>

#include "link/netaddress.h"

namespace {

TEST(NetAddressText, DigitsOnly)
{
    EXPECT_TRUE(IsDigits(QString()));
    EXPECT_TRUE(IsDigits(QStringLiteral("0123456789")));
    for (const char* text : {" 1", "1 ", "+1", "-1", "1.5", "1,5", "a", "\xd9\xa3"})  // the last: an Arabic-Indic three
        EXPECT_FALSE(IsDigits(QString::fromUtf8(text))) << text;
}

TEST(NetAddressText, WholeNumbersTakeASignAndDigitsOnly)
{
    // The digit count of a classic write is the text's length, so no blank may pass.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"5", 5}, {"-5", -5}, {"+5", 5}, {"007", 7}, {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", {}}, {" 12", {}}, {"12 ", {}}, {"", {}}, {"-", {}}, {"+-1", {}},
        {"1.5", {}}, {"1,5", {}}, {"12a", {}}, {"0x10", {}}, {"\xd9\xa3", {}},
    };
    // One past INT64_MAX yields no value rather than wrapping, and a leading or trailing blank is
    // refused like any other non-digit.
    for (const auto& c : cases)
        EXPECT_EQ(WholeNumberText(QString::fromUtf8(c.first)), c.second) << c.first;
}

TEST(NetAddressText, IdNumbersAreUnsigned32BitAndZeroMeansNone)
{
    // 4294967296 is 2^32, one past the 32-bit range, and yields zero like "0" itself, so zero
    // stands for every refused text; a plus sign is accepted, a minus sign is not.
    const struct { const char* text; uint32_t id; } cases[] = {
        {"1", 1},
        {"1000", 1000},
        {"0001234567", 1234567},
        {"4294967295", 4294967295u},
        {"+5", 5},
        {"4294967296", 0},
        {"99999999999999999999", 0},  // past 64 bits as well
        {"0", 0},
        {"-1", 0},
        {"", 0},
        {"12a", 0},
        {"12.5", 0},
        {"1 2", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToIntOrZero(QString::fromUtf8(c.text)), c.id) << c.text;
}

TEST(NetAddressText, IntTextIsPlainDecimal)
{
    EXPECT_EQ(IntText(0), QStringLiteral("0"));
    EXPECT_EQ(IntText(225), QStringLiteral("225"));
    EXPECT_EQ(IntText(-7), QStringLiteral("-7"));
}

}  // namespace
