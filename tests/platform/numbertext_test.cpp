/*
 * Tests the number readers with tables of text, rules and expected results. ReadWholeNumber takes
 * per-call rules for blanks, a sign and optional bounds, and reports overflow and out-of-bounds
 * values through a separate flag. IsDigits and AllDigits differ only on empty text. ParseInt32 is
 * run on every text twice, once refusing and once allowing a leading plus.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "platform/numbertext.h"

namespace {

// Not INT64_MIN, because INT64_MIN is a real expected value in the table below.
constexpr int64_t kNone = INT64_MIN + 1;  // no number: the reader gave nothing

// One row: the text, the rules it is read under, the expected number or kNone, and the expected
// out-of-range flag.
struct Case {
    const char* text;  // UTF-8
    NumberTextRules rules;
    int64_t value;     // kNone: nothing
    bool outOfRange;
};

TEST(NumberText, OneReaderWithEachCallersBlanksSignAndBounds)
{
    // The fields are given in order: which blanks may surround the number, whether a sign is
    // taken, and, for post, the bounds 1 and 255. A default-built set takes neither blanks nor a
    // sign.
    const NumberTextRules plain;
    const NumberTextRules sign{NumberBlanks::None, true};
    const NumberTextRules ascii{NumberBlanks::Ascii, true};
    const NumberTextRules any{NumberBlanks::Any, false};
    const NumberTextRules post{NumberBlanks::None, false, 1, 255};
    const NumberTextRules controls{NumberBlanks::Controls, false};
    // Only all-digit text beyond the range or the bounds sets the flag. 99999999999999999999x is
    // no number at all, so its flag stays false. Leading zeros do not count toward overflow.
    const Case cases[] = {
        {"42", plain, 42, false},
        {"0007", plain, 7, false},
        {"", plain, kNone, false},
        {"+5", plain, kNone, false},          // no sign unless allowed
        {"+5", sign, 5, false},
        {"-5", sign, -5, false},
        {"-", sign, kNone, false},
        {"+-5", sign, kNone, false},
        {"- 5", ascii, kNone, false},
        {" 5", sign, kNone, false},           // no blanks unless allowed
        {" \t5\r\n", ascii, 5, false},
        {"\xc2\xa0" "5", ascii, kNone, false},  // a no-break space is no ASCII blank
        {"\xc2\xa0" "5\xe3\x80\x80", any, 5, false},
        {"\x01 5\x1f\x7f", controls, 5, false},
        {"\x01 5\x1f\x7f", ascii, kNone, false},
        {"\xc2\xa0" "5", controls, kNone, false},
        {"1 2", any, kNone, false},
        {"1.5", sign, kNone, false},
        {"1,5", sign, kNone, false},
        {"0x10", sign, kNone, false},
        {"\xd9\xa3", plain, kNone, false},    // an Arabic-Indic three
        {"\xef\xbc\x95", plain, kNone, false},  // a full-width five
        {"\xe2\x88\x92" "5", sign, kNone, false},  // a minus sign that is no hyphen
        {"9223372036854775807", plain, INT64_MAX, false},
        {"9223372036854775808", plain, kNone, true},
        {"-9223372036854775808", sign, INT64_MIN, false},
        {"-9223372036854775809", sign, kNone, true},
        {"99999999999999999999", plain, kNone, true},
        {"99999999999999999999x", plain, kNone, false},  // no number, however long
        {"255", post, 255, false},
        {"000000000000000000000001", post, 1, false},
        {"0", post, kNone, true},
        {"256", post, kNone, true},
        {"25x", post, kNone, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so the check below passes only if
        // ReadWholeNumber writes the flag in every case, including the plain failures.
        bool outOfRange = !c.outOfRange;
        const std::optional<int64_t> v = ReadWholeNumber(QString::fromUtf8(c.text), c.rules, &outOfRange);
        // A kNone row expects no value at all, never a number.
        EXPECT_EQ(v, c.value == kNone ? std::nullopt : std::optional<int64_t>(c.value)) << c.text;
        EXPECT_EQ(outOfRange, c.outOfRange) << c.text;
    }
}

TEST(NumberText, DigitsOnly)
{
    // Empty text counts as all digits here, unlike AllDigits below.
    EXPECT_TRUE(IsDigits(u""));
    EXPECT_TRUE(IsDigits(u"0123456789"));
    for (const char16_t* text : {u" 1", u"1 ", u"+1", u"/", u":", u"\u0663"})
        EXPECT_FALSE(IsDigits(text));
    // AllDigits asks for one at least.
    EXPECT_FALSE(AllDigits(u""));
    EXPECT_TRUE(AllDigits(u"0"));
    for (const char16_t* text : {u" 1", u"+1", u"1,5", u"\u0663"})
        EXPECT_FALSE(AllDigits(text));
}

// The 32-bit reader with and without a leading '+': the text protocol's exponents take one, the
// device's integers typed in the parameter table do not.
TEST(NumberText, Int32WithOrWithoutPlus)
{
    // Expected results for the same text under each plus-sign rule. std::nullopt means the reader
    // refuses it.
    struct Case {
        const char* text;
        std::optional<int32_t> refused;  // PlusSign::Refused
        std::optional<int32_t> allowed;  // PlusSign::Allowed
    };
    const Case cases[] = {
        {"5", 5, 5},
        {"-5", -5, -5},
        {"+5", std::nullopt, 5},
        {"007", 7, 7},
        {"2147483647", 2147483647, 2147483647},
        {"+2147483647", std::nullopt, 2147483647},
        {"-2147483648", INT32_MIN, INT32_MIN},
        {"2147483648", std::nullopt, std::nullopt},
        {"-2147483649", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+-5", std::nullopt, std::nullopt},
        {"--5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"1,5", std::nullopt, std::nullopt},
    };
    // Reads each text under both rules. Only a leading plus makes the two columns differ; bounds,
    // blanks and stray signs fail under both.
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(ParseInt32(text, PlusSign::Refused), c.refused) << c.text;
        EXPECT_EQ(ParseInt32(text, PlusSign::Allowed), c.allowed) << c.text;
    }
}

}  // namespace
