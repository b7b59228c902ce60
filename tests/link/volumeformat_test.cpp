/*
 * Checks the conversion between a device's digit strings for volume values and the text shown with
 * a decimal comma, with an explicit decimal count or through short forms that read it from the
 * display format index. The last test changes that global index, so it saves it first and restores
 * it at the end.
 */
#include <gtest/gtest.h>

#include "link/volumeformat.h"

namespace {

struct DigitsCase {
    int decimals;
    const char* digits;
    const char* text;
};

TEST(VolumeFormat, DigitsToText)
{
    // "1250" with 2 decimals splits into 12 and 50, and the fraction's trailing zero is dropped,
    // giving "12,5". An all-zero fraction leaves only the integer part. With 0 decimals the digits
    // come back unchanged, leading zeros kept.
    const DigitsCase cases[] = {
        {2, "1250", "12,5"}, {2, "1200", "12"}, {2, "5", "0,05"}, {2, "000", "0"}, {2, "0100", "1"},
        {2, "7", "0,07"},    {2, "10", "0,1"},  {2, "", ""},      {2, "0", "0"},   {2, "12345", "123,45"},
        {1, "125", "12,5"},  {1, "5", "0,5"},   {1, "120", "12"},
        {0, "1250", "1250"}, {0, "0100", "0100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDigitsToText(QString::fromLatin1(c.digits), c.decimals), QString::fromLatin1(c.text))
            << c.digits << " with " << c.decimals << " decimals";
}

struct TextCase {
    int decimals;
    int code;
    bool force;
    const char* text;
    const char* digits;
};

TEST(VolumeFormat, TextToDigits)
{
    // With 2 decimals, "7" is padded to "700" and "9.876" is cut to "987", so a point is taken as
    // a separator like the comma. Only the four volume codes convert unless force is set, and 0
    // decimals leaves the text as it is.
    const TextCase cases[] = {
        {2, 0x39, false, "12,5", "1250"}, {2, 0x39, false, "9.876", "987"}, {2, 0x39, false, "7", "700"},
        {2, 0x3A, false, "0,05", "5"},    {2, 0x48, false, "012", "1200"},  {2, 0x5A, false, "0,07", "7"},
        {2, 0x39, false, "0,00", ""},     {2, 0x39, false, "", ""},         {2, 0x39, false, "0", "0"},
        {1, 0x39, false, "1,239", "12"},  // further decimals are cut, not rounded
        {1, 0x39, false, "3,", "30"},
        // Other codes only when forced.
        {2, 0x32, false, "7", "7"},       {2, 0x32, true, "7", "700"},      {2, 0x32, false, "1,5", "1,5"},
        {0, 0x39, false, "12,5", "12,5"}, {0, 0x39, true, "7", "7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextToFormatDigits(c.code, QString::fromLatin1(c.text), c.force, c.decimals),
                  QString::fromLatin1(c.digits))
            << c.text << " code " << c.code << " with " << c.decimals << " decimals";
}

TEST(VolumeFormat, CodesAndDiscreteness)
{
    for (int code = 0; code < 0x100; ++code)
        EXPECT_EQ(IsVolumeFormatCode(code), code == 0x39 || code == 0x3A || code == 0x48 || code == 0x5A) << code;

    // A step of "1" is one unit of the last decimal, so with 2 decimals it shows as "0,01". A code
    // outside the four, or 0 decimals, returns it as given.
    EXPECT_EQ(FormatDiscreteness(0x39, QStringLiteral("1"), 2), QStringLiteral("0,01"));
    EXPECT_EQ(FormatDiscreteness(0x48, QStringLiteral("5"), 1), QStringLiteral("0,5"));
    EXPECT_EQ(FormatDiscreteness(0x39, QStringLiteral("1"), 0), QStringLiteral("1"));
    EXPECT_EQ(FormatDiscreteness(0x32, QStringLiteral("1"), 2), QStringLiteral("1"));
}

TEST(VolumeFormat, ShortFormsFollowTheDisplayFormat)
{
    const int saved = DisplayFormatIndex();
    SetDisplayFormatIndex(2);
    EXPECT_EQ(CurrentFormatDecimals(), 2);
    EXPECT_EQ(FormatDigitsToText(QStringLiteral("1250")), QStringLiteral("12,5"));
    EXPECT_EQ(TextToFormatDigits(0x39, QStringLiteral("12,5")), QStringLiteral("1250"));
    EXPECT_EQ(FormatDiscreteness(0x39, QStringLiteral("1")), QStringLiteral("0,01"));

    SetDisplayFormatIndex(1);
    EXPECT_EQ(FormatDigitsToText(QStringLiteral("1250")), QStringLiteral("125"));
    SetDisplayFormatIndex(7);  // ignored
    EXPECT_EQ(DisplayFormatIndex(), 1);

    SetDisplayFormatIndex(0);  // 5/0: every conversion returns its input
    EXPECT_EQ(FormatDigitsToText(QStringLiteral("0100")), QStringLiteral("0100"));
    EXPECT_EQ(TextToFormatDigits(0x39, QStringLiteral("12,5"), true), QStringLiteral("12,5"));
    EXPECT_EQ(FormatDiscreteness(0x39, QStringLiteral("1")), QStringLiteral("1"));
    SetDisplayFormatIndex(saved);
}

}  // namespace
