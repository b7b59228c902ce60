#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include "link/adminpassword.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "link/textprotocol.h"
#include "link/volumeformat.h"
#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/line_loss.h"
#include "support/recording_ui.h"
#include "support/run_watch.h"
#include "support/test_app.h"
#include "workbench/lineworker.h"
#include "workbench/params/parampage.h"
#include "workbench/params/paramwrite.h"
#include "workbench/params/templates.h"

namespace {

// A request to post 1 as the device expects it, built here from the frame rules: DEL, group
// 0x02, address 0x21 and its complement, the command and its complement, every payload byte
// with its 7-bit complement, ETX, ETX, and the checksum (the address byte and the first byte
// of every pair up to the first ETX, XORed, OR 0x40).
std::string Post1Frame(uint8_t command, const std::string& payload)
{
    Bytes f{0x7F, 0x02, 0x21, 0x5E, command, static_cast<uint8_t>(command ^ 0x7F)};
    for (char c : payload) {
        f.push_back(static_cast<uint8_t>(c));
        f.push_back(static_cast<uint8_t>(c) ^ 0x7F);
    }
    f.push_back(0x03);
    f.push_back(0x03);
    uint8_t cs = 0x21;
    for (size_t i = 4; i + 2 <= f.size(); i += 2)
        cs ^= f[i];
    f.push_back(cs | 0x40);
    return Hex(f);
}
// The classic write and read of `code`, and the text write and read of `number`.
std::string ClassicWrite(uint8_t code, const std::string& digits)
{
    return Post1Frame('O', std::string(1, static_cast<char>(code)) + digits);
}
std::string ClassicRead(uint8_t code) { return Post1Frame('N', std::string(1, static_cast<char>(code))); }
std::string TextWrite(int number, const std::string& textNumbers)
{
    return Post1Frame('M', "Q" + std::to_string(number) + textNumbers);
}
std::string TextRead(int number) { return Post1Frame('L', "Q" + std::to_string(number)); }

ParamRow RowOf(const QString& code)
{
    for (const ParamRow& row : BuildParamRows())
        if (row.Code() == code)
            return row;
    for (int id : CalibrationListIds()) {
        const auto e = CatalogEntry(id);
        if (e && e->Code == QStringLiteral("dx") + code)
            return MakeParamRow(*e, 0, true);
    }
    ADD_FAILURE() << "no row " << code.toStdString();
    return {};
}

EmulatorFault Silence() { return {EmulatorFault::Kind::Silence, 0, 0, {}}; }
// A fault that changes nothing: the next reply goes as it is.
EmulatorFault Unchanged() { return {EmulatorFault::Kind::LeadingDel, 0, 0, {}}; }

class ParamWriteRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureTestApplication();
        EnsureMessageTable();
        SetLinkUi(&ui_);
        DeviceProtocolState = kProtocolClassicOnly;
        SetDisplayFormatIndex(0);
        AdminPassword = -1;
    }
    void TearDown() override
    {
        SetLinkUi(nullptr);
        DeviceProtocolState = kProtocolUnknown;
        SetDisplayFormatIndex(0);
    }
    RecordingUi ui_;
};

// ---- TextToDeviceInt ----------------------------------------------------------------------

TEST_F(ParamWriteRules, TextToDeviceInt)
{
    const struct {
        const char* text;
        int digits;
        const char* step;
        std::optional<int64_t> expected;
    } cases[] = {
        // The examples.
        {"12,5", 4, "0,1", 125},
        {"12", 4, "0,1", 120},
        {"12,55", 4, "0,1", std::nullopt},
        {"56789", 4, "1", std::nullopt},
        {"5", 3, "0,01", 500},
        {"-5", 2, "1", -5},
        {"-50", 2, "1", std::nullopt},  // the minus sign counts
        // A legal -100 is a value like any other.
        {"-100", 4, "1", -100},
        {"-1", 4, "0,01", -100},
        // Points and commas alike, in the text and in the step.
        {"12.5", 4, "0.1", 125},
        {"12.5", 4, "0,1", 125},
        {"1,25", 6, "0,001", 1250},
        {"1,", 4, "0,1", 10},
        {",5", 4, "0,1", 5},
        {"-,5", 4, "0,1", -5},
        {"1,5", 6, "0.001", 1500},
        // Leading zeros count against the digits.
        {"0012", 4, "1", 12},
        {"00012", 4, "1", std::nullopt},
        {"9999", 4, "1", 9999},
        {"999,9", 4, "0,1", 9999},
        {"1000,0", 4, "0,1", std::nullopt},
        // 32 bits.
        {"2147483647", 10, "1", 2147483647},
        {"2147483648", 10, "1", std::nullopt},
        {"-2147483648", 11, "1", int64_t(INT_MIN)},
        {"-2147483649", 11, "1", std::nullopt},
        // Steps without decimals: "1", empty, or a bare "2" of some extended entries.
        {"5", 2, "", 5},
        {"5", 2, "2", 5},
        {"5,0", 2, "1", std::nullopt},
        // No digit, no value, even where the step would append zeros.
        {"", 4, "0,1", std::nullopt},
        {"-", 4, "1", std::nullopt},
        {",", 4, "0,1", std::nullopt},
        // Nothing but a minus and digits.
        {"1e3", 4, "1", std::nullopt},
        {"+5", 4, "1", std::nullopt},
        {" 5", 4, "1", std::nullopt},
        {"5 ", 4, "1", std::nullopt},
        {"1,2,3", 6, "0,001", std::nullopt},
        {"0x1F", 4, "1", std::nullopt},
        {"--5", 4, "1", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<int64_t> v =
            TextToDeviceInt(QString::fromUtf8(c.text), c.digits, QString::fromUtf8(c.step));
        EXPECT_EQ(v, c.expected) << "'" << c.text << "' " << c.digits << " " << c.step;
    }
}

TEST_F(ParamWriteRules, ZerosBeyondTheStepAndAPlusSignChangeNoValue)
{
    const struct {
        const char* text;
        const char* step;
        const char* expected;
    } cases[] = {
        // Decimals beyond the step that are all zeros go, with the separator for a whole step.
        {"-10,000", "1", "-10"},
        {"5,0", "1", "5"},
        {"5.00", "1", "5"},
        {"5,", "1", "5"},
        {"1,50", "0,1", "1,5"},
        {"1.500", "0.01", "1.50"},
        {"12,5000", "0,001", "12,500"},
        {"7,0", "", "7"},
        {"7,00", "2", "7"},  // a step without a separator has no decimals
        {",0", "1", "0"},
        {"-,00", "1", "0"},
        // Decimals the step has, or any that is not zero, stay for the conversion to judge.
        {"1,5", "0,1", "1,5"},
        {"1,50", "0,01", "1,50"},
        {"5,01", "1", "5,01"},
        {"-10,0001", "0,001", "-10,0001"},
        {"12", "0,1", "12"},
        // A plus before a number is no part of it; anything else around it stays.
        {"+5", "1", "5"},
        {"+5,0", "1", "5"},
        {"+,5", "0,1", ",5"},
        {"+-5", "1", "+-5"},
        {"-+5", "1", "-+5"},
        {"+", "1", "+"},
        {"++5", "1", "++5"},
        // Only plain decimal numbers are touched.
        {"1e3,0", "1", "1e3,0"},
        {"5,0,0", "1", "5,0,0"},
        {"5-0", "1", "5-0"},
        {"1 2,0", "1", "1 2,0"},
        {"abc", "1", "abc"},
        {"", "1", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TableValueText(QString::fromUtf8(c.text), QString::fromUtf8(c.step)), QString::fromUtf8(c.expected))
            << "'" << c.text << "' step " << c.step;
}

// ---- The conversion of a write ------------------------------------------------------------

TEST_F(ParamWriteRules, ConvertsEveryCodeAsTheDeviceTakesIt)
{
    struct Expected {
        bool textRoad;
        int digits;
        int64_t value;
        const char* text;
    };
    const struct {
        const char* code;
        uint8_t protocol;
        int format;
        const char* text;
        int item;
        std::optional<Expected> expected;
    } cases[] = {
        // Plain classic values: digits and step of the row; negative or too long is refused.
        {"0x37", kProtocolClassicOnly, 0, "5", -1, Expected{false, 2, 5, "5"}},
        {"0x37", kProtocolClassicOnly, 0, "-5", -1, std::nullopt},
        {"0x37", kProtocolClassicOnly, 0, "123", -1, std::nullopt},
        {"0x35", kProtocolClassicOnly, 0, "1,5", -1, Expected{false, 3, 15, "1,5"}},
        {"0x35", kProtocolClassicOnly, 0, "0,25", -1, std::nullopt},
        {"0x4F", kProtocolClassicOnly, 0, "1200,01", -1, Expected{false, 6, 120001, "1200,01"}},  // no bounds here
        {"0x37", kProtocolClassicOnly, 0, "", -1, std::nullopt},
        {"0x37", kProtocolClassicOnly, 0, " 5 ", -1, Expected{false, 2, 5, "5"}},
        // A read-only row of 15 digits cannot go in a classic write frame at all.
        {"0x31", kProtocolClassicOnly, 0, "1", -1, std::nullopt},
        // 0x3E: below zero as 200 + the degrees.
        {"0x3E", kProtocolClassicOnly, 0, "-5", -1, Expected{false, 3, 205, "-5"}},
        {"0x3E", kProtocolClassicOnly, 0, "-10", -1, Expected{false, 3, 210, "-10"}},
        {"0x3E", kProtocolClassicOnly, 0, "5", -1, Expected{false, 3, 5, "5"}},
        {"0x3E", kProtocolClassicOnly, 0, "999", -1, Expected{false, 3, 999, "999"}},
        {"0x3E", kProtocolClassicOnly, 0, "-5,5", -1, std::nullopt},
        {"0x3E", kProtocolClassicOnly, 0, "-100", -1, std::nullopt},  // 2100: four digits
        {"0x3E", kProtocolClassicOnly, 0, "-", -1, std::nullopt},
        {"0x3E", kProtocolClassicOnly, 0, "-+5", -1, std::nullopt},
        {"0x3E", kProtocolClassicOnly, 0, "1000", -1, std::nullopt},
        // Lists: the position; 0x3D 1 or 200 in three digits; no item chosen is refused.
        {"0x38", kProtocolClassicOnly, 0, "", 1, Expected{false, 1, 1, "1"}},
        {"0x3D", kProtocolClassicOnly, 0, "", 0, Expected{false, 3, 1, "1"}},
        {"0x3D", kProtocolClassicOnly, 0, "", 1, Expected{false, 3, 200, "200"}},
        {"0x3D", kProtocolClassicOnly, 0, "", -1, std::nullopt},
        {"0x3D", kProtocolClassicOnly, 0, "", 2, std::nullopt},
        {"29", kProtocolText, 0, "", 6, Expected{true, 1, 6, "6"}},
        {"362", kProtocolText, 0, "", 0, Expected{true, 1, 2, "2"}},
        {"362", kProtocolText, 0, "", 2, Expected{true, 1, 4, "4"}},
        {"711", kProtocolText, 0, "", 1, Expected{true, 1, 1, "1"}},
        // Display formats: two digits.
        {"714", kProtocolText, 0, "5-0", -1, Expected{true, 2, 0, "50"}},
        {"714", kProtocolText, 0, "5.0", -1, Expected{true, 2, 0, "50"}},
        {"715", kProtocolText, 0, "5,0", -1, Expected{true, 2, 0, "50"}},
        {"716", kProtocolText, 0, "50", -1, Expected{true, 2, 0, "50"}},
        {"717", kProtocolText, 0, "05", -1, Expected{true, 2, 0, "5"}},
        {"714", kProtocolText, 0, "5-00", -1, std::nullopt},
        {"714", kProtocolText, 0, "5,00", -1, std::nullopt},
        {"714", kProtocolText, 0, "5", -1, std::nullopt},
        {"714", kProtocolText, 0, "a-b", -1, std::nullopt},
        // Volumes by the classic road take the display format's decimals...
        {"0x39", kProtocolClassicOnly, 2, "12,5", -1, Expected{false, 4, 1250, "12,5"}},
        {"0x39", kProtocolClassicOnly, 2, "99,99", -1, Expected{false, 4, 9999, "99,99"}},
        {"0x3A", kProtocolClassicOnly, 2, "0,0", -1, Expected{false, 4, 0, "0,0"}},
        {"0x48", kProtocolClassicOnly, 1, "0,0", -1, Expected{false, 4, 0, "0,0"}},
        {"0x39", kProtocolClassicOnly, 2, "100", -1, std::nullopt},
        {"0x39", kProtocolClassicOnly, 2, "12,345", -1, std::nullopt},
        {"0x5A", kProtocolClassicOnly, 0, "12", -1, Expected{false, 4, 12, "12"}},
        {"0x5A", kProtocolClassicOnly, 0, "12,5", -1, std::nullopt},
        // ...and by the text road go as the one number typed.
        {"0x39", kProtocolText, 2, "12,5", -1, Expected{true, 4, 0, "12,5"}},
        {"0x39", kProtocolText, 2, "1e3", -1, Expected{true, 4, 0, "1e3"}},
        {"0x39", kProtocolText, 2, "abc", -1, std::nullopt},
        {"0x39", kProtocolText, 2, "1 2", -1, std::nullopt},
        {"0x39", kProtocolText, 2, "", -1, std::nullopt},
        // Extended values: checked by digits and step, sent as typed.
        {"352", kProtocolText, 0, "1,5", -1, Expected{true, 6, 0, "1,5"}},
        {"352", kProtocolText, 0, "-1,5", -1, Expected{true, 6, 0, "-1,5"}},
        {"352", kProtocolText, 0, "1,2345", -1, std::nullopt},
        {"796", kProtocolText, 0, "-1", -1, Expected{true, 8, 0, "-1"}},  // -100 hundredths
        {"796", kProtocolText, 0, "1e2", -1, std::nullopt},
        {"26", kProtocolText, 0, "12,5", -1, std::nullopt},  // step "2": no decimals
        // What the table itself shows converts back: zeros beyond the step and a plus sign
        // change no value, and the text road sends the number without them.
        {"0x3E", kProtocolClassicOnly, 0, "-10,000", -1, Expected{false, 3, 210, "-10"}},
        {"0x3E", kProtocolClassicOnly, 0, "200,000", -1, Expected{false, 3, 200, "200"}},
        {"0x3E", kProtocolClassicOnly, 0, "+5", -1, Expected{false, 3, 5, "5"}},
        {"0x3E", kProtocolClassicOnly, 0, "-10,5", -1, std::nullopt},
        {"0x37", kProtocolClassicOnly, 0, "5,00", -1, Expected{false, 2, 5, "5"}},
        {"0x37", kProtocolClassicOnly, 0, "+5", -1, Expected{false, 2, 5, "5"}},
        {"0x37", kProtocolClassicOnly, 0, "5,01", -1, std::nullopt},
        {"0x37", kProtocolClassicOnly, 0, "+-5", -1, std::nullopt},
        {"0x35", kProtocolClassicOnly, 0, "1,50", -1, Expected{false, 3, 15, "1,5"}},
        {"0x39", kProtocolClassicOnly, 0, "12,0", -1, Expected{false, 4, 12, "12"}},
        {"0x39", kProtocolClassicOnly, 2, "12,500", -1, Expected{false, 4, 1250, "12,50"}},
        {"0x39", kProtocolText, 2, "12,500", -1, Expected{true, 4, 0, "12,50"}},
        {"0x39", kProtocolText, 2, "+12,5", -1, Expected{true, 4, 0, "12,5"}},
        {"329", kProtocolText, 0, "5.0", -1, Expected{true, 3, 0, "5"}},
        {"26", kProtocolText, 0, "12,00", -1, Expected{true, 8, 0, "12"}},
        {"352", kProtocolText, 0, "1,50000", -1, Expected{true, 6, 0, "1,500"}},
        {"352", kProtocolText, 0, "+1,5", -1, Expected{true, 6, 0, "1,5"}},
        {"714", kProtocolText, 0, "5,00", -1, std::nullopt},  // a display format, not a number
        // 710 goes as typed, one or more numbers.
        {"710", kProtocolText, 0, "10 20", -1, Expected{true, 2, 0, "10 20"}},
        {"710", kProtocolText, 0, "12345", -1, Expected{true, 2, 0, "12345"}},
        {"710", kProtocolText, 0, "", -1, std::nullopt},
        {"710", kProtocolText, 0, "abc", -1, std::nullopt},
    };
    for (const auto& c : cases) {
        DeviceProtocolState = c.protocol;
        SetDisplayFormatIndex(c.format);
        const ParamRow row = RowOf(QString::fromLatin1(c.code));
        const std::optional<ParamWriteValue> w = ConvertWriteValue(row, QString::fromUtf8(c.text), c.item);
        const std::string what = std::string(c.code) + " '" + c.text + "' item " + std::to_string(c.item);
        ASSERT_EQ(w.has_value(), c.expected.has_value()) << what;
        if (!w)
            continue;
        EXPECT_EQ(w->code, row.codeNumber()) << what;
        EXPECT_EQ(w->textRoad, c.expected->textRoad) << what;
        EXPECT_EQ(w->text, QString::fromUtf8(c.expected->text)) << what;
        if (!w->textRoad) {
            EXPECT_EQ(w->digits, c.expected->digits) << what;
            EXPECT_EQ(w->value, c.expected->value) << what;
        }
    }
}

TEST_F(ParamWriteRules, ReadBackTextsAreComparedAsNumbers)
{
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"5,0", "5", true},          {"5", "5.00", true},      {"12,5", "12.5", true},
        {"1E3", "1000", true},       {"0.1", "1e-1", true},    {"-0", "0", true},
        {"007", "7", true},          {"10 20", "10 20,0", true}, {"1500", "15E2", true},
        {"0,05", "-0.05", false},    {"10 20", "10", false},   {"1", "2", false},
        {"12,5", "125", false},      {"", "0", false},         {"5", "5 5", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameDecimalValues(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same) << c.a << " / " << c.b;
}

// ---- "Внести в таблицу" --------------------------------------------------------------------

TEST_F(ParamWriteRules, ToTableChecksTheValueAgainstTheRow)
{
    // What the table gets (null: refused with box 139).
    const struct {
        const char* code;
        uint8_t protocol;
        int format;
        const char* typed;
        int item;  // for a list: the item chosen
        const char* entered;
    } cases[] = {
        // Bounds 600..1200, step 0,01: the bounds themselves pass, in single precision.
        {"0x4F", kProtocolClassicOnly, 0, "1200", -1, "1200"},
        {"0x4F", kProtocolClassicOnly, 0, "600", -1, "600"},
        {"0x4F", kProtocolClassicOnly, 0, "1200,01", -1, nullptr},
        {"0x4F", kProtocolClassicOnly, 0, "599,99", -1, nullptr},
        {"0x4F", kProtocolClassicOnly, 0, "1200.00", -1, "1200,00"},
        {"0x4F", kProtocolClassicOnly, 0, " 700 ", -1, "700"},
        // Bounds 0,2..50, step 0,1; a floating-point text of any form.
        {"0x35", kProtocolClassicOnly, 0, "0,2", -1, "0,2"},
        {"0x35", kProtocolClassicOnly, 0, "0,1", -1, nullptr},
        {"0x35", kProtocolClassicOnly, 0, "50", -1, "50"},
        {"0x35", kProtocolClassicOnly, 0, "50,5", -1, nullptr},
        {"0x35", kProtocolClassicOnly, 0, "1e1", -1, "1e1"},
        {"0x35", kProtocolClassicOnly, 0, "abc", -1, nullptr},
        {"0x35", kProtocolClassicOnly, 0, "", -1, nullptr},
        {"0x35", kProtocolClassicOnly, 0, "inf", -1, nullptr},
        // Step 1: a whole number.
        {"0x3F", kProtocolClassicOnly, 0, "3", -1, "3"},
        {"0x3F", kProtocolClassicOnly, 0, "15", -1, "15"},
        {"0x3F", kProtocolClassicOnly, 0, "2", -1, nullptr},
        {"0x3F", kProtocolClassicOnly, 0, "16", -1, nullptr},
        // Decimals beyond the step that are all zeros, and a plus sign, change no value.
        {"0x3F", kProtocolClassicOnly, 0, "3,0", -1, "3,0"},
        {"0x3F", kProtocolClassicOnly, 0, "3,01", -1, nullptr},
        {"0x3F", kProtocolClassicOnly, 0, "+5", -1, "+5"},
        {"0x3F", kProtocolClassicOnly, 0, "+16", -1, nullptr},
        {"0x3F", kProtocolClassicOnly, 0, "+-5", -1, nullptr},
        {"0x3E", kProtocolClassicOnly, 0, "-10,000", -1, "-10,000"},
        {"0x3E", kProtocolClassicOnly, 0, "-99,000", -1, "-99,000"},
        {"0x3E", kProtocolClassicOnly, 0, "-100,000", -1, nullptr},
        {"0x4F", kProtocolClassicOnly, 0, "+700", -1, "+700"},
        {"0x4F", kProtocolClassicOnly, 0, "1200,000", -1, "1200,000"},
        {"0x3E", kProtocolClassicOnly, 0, "-99", -1, "-99"},
        {"0x3E", kProtocolClassicOnly, 0, "-100", -1, nullptr},
        // Volumes: in device units of the display format, 0..9999.
        {"0x39", kProtocolClassicOnly, 2, "99,99", -1, "99,99"},
        {"0x39", kProtocolClassicOnly, 2, "100", -1, nullptr},
        {"0x39", kProtocolClassicOnly, 2, "0,0", -1, "0,0"},
        {"0x3A", kProtocolClassicOnly, 1, "0", -1, "0"},
        {"0x3A", kProtocolClassicOnly, 1, "1,239", -1, "1,239"},  // cut to 12 for the check
        {"0x3A", kProtocolClassicOnly, 1, ",", -1, nullptr},
        {"0x39", kProtocolClassicOnly, 0, "0,0", -1, "0,0"},      // no decimals in 5/0, but zero
        {"0x39", kProtocolClassicOnly, 0, "0,1", -1, nullptr},
        {"0x39", kProtocolClassicOnly, 2, "99,990", -1, "99,990"},
        // Volumes while the device speaks the text protocol, and 710: no check.
        {"0x39", kProtocolText, 2, "abc", -1, "abc"},
        {"710", kProtocolText, 0, "1 2", -1, "1 2"},
        // Display formats: the separator becomes "-", nothing else is checked.
        {"714", kProtocolText, 0, "5.0", -1, "5-0"},
        {"715", kProtocolText, 0, "5,0", -1, "5-0"},
        {"717", kProtocolText, 0, "5-0", -1, "5-0"},
        {"716", kProtocolText, 0, "abc", -1, "abc"},
        // No bounds: only that it converts.
        {"352", kProtocolText, 0, "123456789", -1, "123456789"},
        {"352", kProtocolText, 0, "x", -1, nullptr},
        {"796", kProtocolText, 0, "-1,5", -1, "-1,5"},
        // Lists: the item chosen; none chosen names no value.
        {"29", kProtocolText, 0, "", 3, "Сумма, объем, цена"},
        {"0x38", kProtocolClassicOnly, 0, "", 0, "нет"},
        {"0x38", kProtocolClassicOnly, 0, "", -1, nullptr},
    };
    for (const auto& c : cases) {
        DeviceProtocolState = c.protocol;
        SetDisplayFormatIndex(c.format);
        ParamTableModel table;
        table.setRows({RowOf(QString::fromLatin1(c.code))});
        table.setField(0, kFieldWriteValue, QStringLiteral("before"));
        ParamEditorState editor;
        ASSERT_TRUE(SelectParamRow(&table.row(0), editor));
        if (editor.listStyle)
            editor.selectItem(c.item);
        else
            editor.text = QString::fromUtf8(c.typed);
        ui_.clear();
        const bool entered = EnterParamValue(1, table, 0, editor);
        const std::string what = std::string(c.code) + " '" + c.typed + "' item " + std::to_string(c.item);
        if (c.entered) {
            EXPECT_TRUE(entered) << what;
            EXPECT_EQ(table.row(0).WriteValue(), QString::fromUtf8(c.entered)) << what;
            if (!editor.listStyle) {
                EXPECT_EQ(editor.text, QString::fromUtf8(c.entered)) << "the editor shows what was entered: " << what;
            }
            EXPECT_TRUE(ui_.boxes.isEmpty()) << what;
            EXPECT_TRUE(ui_.panel(4).endsWith(QLatin1Char(' ') + GetMessage(150))) << what;
        } else {
            EXPECT_FALSE(entered) << what;
            EXPECT_EQ(table.row(0).WriteValue(), QStringLiteral("before")) << what;
            EXPECT_EQ(ui_.boxes, QStringList{GetMessage(139)}) << what;
        }
        if (!editor.listStyle) {
            EXPECT_FALSE(editor.text.contains(QLatin1Char('.'))) << "the editor shows commas: " << what;
        }
    }
}

TEST_F(ParamWriteRules, ToTableRefusesUnsupportedAndReadOnlyRows)
{
    ParamTableModel table;
    table.setRows({RowOf(QStringLiteral("0x3F")), RowOf(QStringLiteral("0x42")), RowOf(QStringLiteral("0x32"))});
    table.setField(0, kFieldReadValue, kReadFailedText);
    table.setField(1, kFieldReadValue, kReadFailedText);
    ParamEditorState editor;
    editor.text = QStringLiteral("5");
    EXPECT_FALSE(EnterParamValue(1, table, 0, editor));
    EXPECT_FALSE(EnterParamValue(1, table, 1, editor));  // unsupported before read-only
    EXPECT_FALSE(EnterParamValue(1, table, 2, editor));
    EXPECT_FALSE(EnterParamValue(1, table, 3, editor));  // no such row: nothing at all
    EXPECT_EQ(ui_.boxes, (QStringList{GetMessage(43), GetMessage(43), GetMessage(140)}));
    for (const ParamRow& row : table.rows())
        EXPECT_TRUE(row.WriteValue().isEmpty());
}

TEST_F(ParamWriteRules, WriteAllSummaryAndProgressTexts)
{
    EXPECT_EQ(WriteProgressText(1, 86), QStringLiteral("Запись параметров...... 1%"));
    EXPECT_EQ(WriteProgressText(86, 86), QStringLiteral("Запись параметров...... 100%"));
    WriteAllOutcome outcome;
    EXPECT_TRUE(WriteAllSummaryText(outcome).isEmpty());
    ShowWriteAllSummary(outcome);
    EXPECT_TRUE(ui_.boxes.isEmpty());
    outcome.notWritten = QStringList{"0x37 Время", "29 Режим"};
    EXPECT_EQ(WriteAllSummaryText(outcome),
              QStringLiteral("Не удалось записать следующие параметры:\n0x37 Время\n29 Режим\n"));
    ShowWriteAllSummary(outcome);
    EXPECT_EQ(ui_.boxes, QStringList{WriteAllSummaryText(outcome)});
}

// ---- Against the emulated device ------------------------------------------------------------

class ParamWriteDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureTestApplication();
        EnsureMessageTable();
        ASSERT_TRUE(link_.open());
        // Replies come whole: a short interval only ends the text reads sooner.
        DevicePortHandle.setTimeouts({30, 0, 1000, 0, 1000});
        DeviceProtocolState = kProtocolClassicOnly;
        SetDisplayFormatIndex(0);
        AdminPassword = -1;
        BuildParamTable(table_);
    }
    void TearDown() override
    {
        DeviceProtocolState = kProtocolUnknown;
        SetDisplayFormatIndex(0);
        AdminPassword = -1;
    }

    int index(const char* code) const
    {
        for (int i = 0; i < table_.count(); ++i)
            if (table_.row(i).Code() == QLatin1String(code))
                return i;
        ADD_FAILURE() << code;
        return -1;
    }
    const ParamRow& row(const char* code) const { return table_.row(index(code)); }

    // "Записать" on row `code` with `typed` in the editor, or the item `item` chosen.
    bool write(const char* code, const QString& typed, int item = -1)
    {
        editor_ = ParamEditorState();
        EXPECT_TRUE(SelectParamRow(&table_.row(index(code)), editor_));
        if (editor_.listStyle)
            editor_.selectItem(item);
        else
            editor_.text = typed;
        return WriteEditorValue(1, table_, index(code), editor_);
    }

    // The frames the device saw since the last call. A sanction goes last and is waited for, so
    // nothing sent before it is still on its way; it is left out. Its reply is one byte, which
    // leaves nothing behind for the next exchange.
    std::vector<std::string> frames()
    {
        const size_t before = link_.emu.requests().size();
        RunHoldingLine([] { SendCmd(1, '2', 0, 0, 0); });
        std::vector<std::string> out;
        const auto all = link_.requests(before + 1);
        for (size_t i = seen_; i + 1 < all.size(); ++i)
            out.push_back(Hex(all[i].bytes));
        seen_ = all.size();
        return out;
    }

    bool shows(int id) const { return link_.ui->panel(4).endsWith(QLatin1Char(' ') + GetMessage(id)); }
    std::vector<QString> progress() const
    {
        std::vector<QString> out;
        for (const auto& p : link_.ui->panels)
            if (p.index == 4 && p.text.startsWith(GetMessage(154)))
                out.push_back(p.text);
        return out;
    }

    EmulatedLink link_;
    ParamTableModel table_;
    ParamEditorState editor_;
    size_t seen_ = 0;
};

TEST_F(ParamWriteDevice, ClassicWritesAreReadBackAndShownInBothColumns)
{
    SetDisplayFormatIndex(2);
    for (uint8_t code : {0x3E, 0x39, 0x38, 0x3D, 0x35})
        link_.model.setClassic(code, "0");

    EXPECT_TRUE(write("0x3E", QStringLiteral("-5")));
    EXPECT_TRUE(write("0x39", QStringLiteral("12.5")));
    EXPECT_EQ(editor_.text, QStringLiteral("12,5")) << "the editor shows the comma";
    EXPECT_TRUE(write("0x38", QString(), 1));
    EXPECT_TRUE(write("0x3D", QString(), 1));
    EXPECT_TRUE(write("0x35", QStringLiteral(" 0,5 ")));
    EXPECT_EQ(frames(), (std::vector<std::string>{
                            ClassicWrite(0x3E, "205"), ClassicRead(0x3E),
                            ClassicWrite(0x39, "1250"), ClassicRead(0x39),
                            ClassicWrite(0x38, "1"), ClassicRead(0x38),
                            ClassicWrite(0x3D, "200"), ClassicRead(0x3D),
                            ClassicWrite(0x35, "005"), ClassicRead(0x35),
                        }));
    EXPECT_EQ(row("0x3E").ReadValue(), QStringLiteral("-5"));
    EXPECT_EQ(row("0x3E").WriteValue(), QStringLiteral("-5"));
    EXPECT_EQ(row("0x39").ReadValue(), QStringLiteral("12,5"));
    EXPECT_EQ(row("0x38").ReadValue(), QStringLiteral("есть"));
    EXPECT_EQ(row("0x3D").WriteValue(), QStringLiteral("отключить датчик"));
    EXPECT_EQ(row("0x35").ReadValue(), QStringLiteral("0,5"));
    EXPECT_TRUE(shows(141));
    EXPECT_TRUE(link_.ui->boxes.isEmpty());
}

TEST_F(ParamWriteDevice, TextWritesAreReadBackAsNumbers)
{
    DeviceProtocolState = kProtocolText;
    for (int number : {352, 796, 714, 362, 0x39})
        link_.model.setExtended(number, "A0");

    EXPECT_TRUE(write("352", QStringLiteral("1.5")));
    EXPECT_TRUE(write("796", QStringLiteral("5,0")));  // the device gives back 5
    EXPECT_TRUE(write("714", QStringLiteral("5-0")));
    EXPECT_TRUE(write("362", QString(), 0));
    EXPECT_TRUE(write("0x39", QStringLiteral("12,5")));  // a volume by the text protocol
    EXPECT_EQ(frames(), (std::vector<std::string>{
                            TextWrite(352, "A15D1"), TextRead(352),
                            TextWrite(796, "A5"), TextRead(796),
                            TextWrite(714, "A5C1"), TextRead(714),
                            TextWrite(362, "A2"), TextRead(362),
                            TextWrite(57, "A125D1"), TextRead(57),
                        }));
    EXPECT_EQ(row("352").ReadValue(), QStringLiteral("1,5"));
    EXPECT_EQ(row("796").ReadValue(), QStringLiteral("5,0"));
    EXPECT_EQ(row("714").ReadValue(), QStringLiteral("5-0"));
    EXPECT_EQ(row("362").WriteValue(), QStringLiteral("Запрещен"));
    EXPECT_EQ(*link_.model.extended(796), "A5");
    EXPECT_TRUE(shows(141));
}

TEST_F(ParamWriteDevice, ZerosBeyondTheStepAndAPlusSignAreWrittenAsTheValue)
{
    link_.model.setClassic(0x3E, "0");
    link_.model.setClassic(0x37, "0");
    EXPECT_TRUE(write("0x3E", QStringLiteral("-10,000")));
    EXPECT_TRUE(write("0x37", QStringLiteral("+5.0")));
    EXPECT_EQ(frames(), (std::vector<std::string>{ClassicWrite(0x3E, "210"), ClassicRead(0x3E),
                                                  ClassicWrite(0x37, "05"), ClassicRead(0x37)}));
    // Both columns show what the operator wrote.
    EXPECT_EQ(row("0x3E").ReadValue(), QStringLiteral("-10,000"));
    EXPECT_EQ(row("0x37").WriteValue(), QStringLiteral("+5,0"));

    // The text road sends the number without them.
    DeviceProtocolState = kProtocolText;
    link_.model.setExtended(329, "A0");
    link_.model.setExtended(352, "A0");
    EXPECT_TRUE(write("329", QStringLiteral("5,00")));
    EXPECT_TRUE(write("352", QStringLiteral("+1,25000")));
    EXPECT_EQ(frames(), (std::vector<std::string>{TextWrite(329, "A5"), TextRead(329),
                                                  TextWrite(352, "A125D2"), TextRead(352)}));
    EXPECT_TRUE(shows(141));
}

// A template saved from "Чтение" and written back changes nothing on the device: every value
// the table shows converts back to what the device holds. The rows that cannot go back are
// those the rules refuse: 0x31 has more digits than a write frame carries, and 0x3D shows a
// temperature where its list expects an item; a row not read ("---") is skipped.
TEST_F(ParamWriteDevice, EveryValueShownWritesBackAsTheDeviceHoldsIt)
{
    const std::map<int, std::string> classicValues = {
        {0x35, "12"},    {0x36, "5"},    {0x3D, "23"},       {0x3E, "210"},     {0x39, "1250"},
        {0x3A, "907"},   {0x40, "100000"}, {0x43, "15"},      {0x4F, "100050"},  {0x52, "60000"},
        {0x53, "20500"}, {0x54, "200"},  {0x5D, "100"},      {0x56, "3"},
    };
    const std::map<int, std::string> extendedValues = {
        {29, "A3"},   {329, "A50D1"}, {352, "A125D1"}, {362, "A2"},  {560, "A3"},
        {711, "A1"},  {714, "A52"},   {715, "A20"},     {716, "A42"},  {717, "A33"},
        {796, "B5"},  {0x39, "A100"}, {0x3A, "A25D1"},
    };
    const struct {
        const char* what;
        bool textProtocol;
        int format;
    } devices[] = {{"with the text protocol", true, 2}, {"classic only", false, 1}};
    for (const auto& d : devices) {
        SCOPED_TRACE(d.what);
        link_.model.setTextProtocol(d.textProtocol);
        SetDisplayFormatIndex(d.format);
        DeviceProtocolState = kProtocolUnknown;
        for (const ParamRow& r : table_.rows()) {
            const int code = r.codeNumber();
            if (IsClassicCode(code)) {
                const auto v = classicValues.find(code);
                link_.model.setClassic(static_cast<uint8_t>(code), v == classicValues.end() ? "1" : v->second);
            } else {
                link_.model.setExtended(code, "A1");
            }
        }
        for (const auto& [number, text] : extendedValues)
            link_.model.setExtended(number, text);
        const auto onTheLine = [](const std::function<void()>& fn) { return RunLineExchange(fn); };
        ASSERT_TRUE(ReadAllParams(1, table_, onTheLine));
        EXPECT_EQ(row("0x3E").ReadValue(), QStringLiteral("-10,000"));
        // What the device holds on the road the table reads it by.
        auto held = [this](const ParamRow& r) -> std::string {
            const int code = r.codeNumber();
            if (ReadsByText(code))
                return link_.model.extended(code).value_or(std::string());
            return link_.model.classic(static_cast<uint8_t>(code)).value_or(std::string());
        };
        std::map<QString, std::string> before;
        for (const ParamRow& r : table_.rows())
            before[r.Code()] = held(r);

        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(kTemplatesFileName);
        ASSERT_EQ(SaveTemplate(path, QStringLiteral("read"), table_.rows(), TemplateSource::ReadColumn),
                  TemplateSaveResult::Saved);
        ApplyFixedTemplateAction(kClearWriteColumn, table_);
        ASSERT_EQ(ApplyTemplate(path, QStringLiteral("read"), table_), TemplateLoadResult::Loaded);

        const WriteAllOutcome outcome = WriteAllParams(1, table_, onTheLine);
        EXPECT_TRUE(outcome.anyWritten);
        QStringList expected;
        for (const ParamRow& r : table_.rows())
            if (r.Code() == QLatin1String("0x31") || r.Code() == QLatin1String("0x3D") ||
                r.ReadValue() == kReadFailedText)
                expected.append(r.Code() + QLatin1Char(' ') + r.Name());
        EXPECT_EQ(outcome.notWritten, expected);
        for (const ParamRow& r : table_.rows()) {
            if (r.ReadValue() == kReadFailedText)
                continue;
            const std::string now = held(r);
            const std::string& was = before[r.Code()];
            if (ReadsByText(r.codeNumber())) {
                QString a = QString::fromStdString(was), b = QString::fromStdString(now), va, vb;
                ASSERT_TRUE(TakeTextValue(a, va) && TakeTextValue(b, vb)) << r.Code().toStdString();
                EXPECT_TRUE(SameDecimalValues(va, vb)) << r.Code().toStdString() << ": " << was << " became " << now;
            } else {
                EXPECT_EQ(std::stoull(now), std::stoull(was)) << r.Code().toStdString();
            }
        }
        EXPECT_TRUE(shows(152));
    }
}

TEST_F(ParamWriteDevice, AValueThatCannotBeWrittenIsRefusedBeforeAnythingIsSent)
{
    AdminPassword = 123456;  // not even the password goes out
    DeviceProtocolState = kProtocolText;
    const struct {
        const char* code;
        const char* typed;
        int item;
    } cases[] = {
        {"0x37", "-5", -1}, {"0x37", "123", -1},  {"0x37", "abc", -1}, {"0x37", "", -1},
        {"0x38", "", -1},   {"714", "5-00", -1},  {"0x3E", "-5,5", -1}, {"352", "1e3", -1},
        {"0x39", "1 2", -1}, {"29", "", -1},
    };
    for (const auto& c : cases) {
        table_.setField(index(c.code), kFieldWriteValue, QStringLiteral("kept"));
        link_.ui->clear();
        EXPECT_FALSE(write(c.code, QString::fromUtf8(c.typed), c.item)) << c.code << " '" << c.typed << "'";
        EXPECT_TRUE(shows(223)) << c.code << " '" << c.typed << "'";
        EXPECT_EQ(row(c.code).WriteValue(), QStringLiteral("kept"));
    }
    EXPECT_TRUE(frames().empty());
}

TEST_F(ParamWriteDevice, ARefusedWriteIsShownAndNotReadBack)
{
    link_.model.setClassic(0x37, "0");
    // CAN, then NAK: both return 17 to the caller.
    link_.emu.pushFault({EmulatorFault::Kind::Replace, 0, 0, {0x18}});
    EXPECT_FALSE(write("0x37", QStringLiteral("5")));
    EXPECT_TRUE(shows(17));
    link_.emu.pushFault({EmulatorFault::Kind::Replace, 0, 0, {0x15}});
    EXPECT_FALSE(write("0x37", QStringLiteral("5")));
    EXPECT_TRUE(shows(17));
    // A parameter the device does not know is refused with NAK as well.
    EXPECT_FALSE(write("0x3B", QStringLiteral("5")));
    EXPECT_EQ(frames(), (std::vector<std::string>{ClassicWrite(0x37, "05"), ClassicWrite(0x37, "05"),
                                                  ClassicWrite(0x3B, "005")}));

    // The text protocol's refusal: its own message.
    DeviceProtocolState = kProtocolText;
    link_.model.setExtended(796, "A0");
    link_.model.setReadOnly(796);
    EXPECT_FALSE(write("796", QStringLiteral("1")));
    EXPECT_TRUE(shows(104));
    link_.model.setExtendedReply(797, "T5");  // a command error outside the table: its code shown
    EXPECT_FALSE(write("797", QStringLiteral("1")));
    EXPECT_EQ(link_.ui->panel(4).section(QLatin1Char(' '), 1), GetMessage(124) + QStringLiteral(" 5"));
    EXPECT_EQ(frames(), (std::vector<std::string>{TextWrite(796, "A1"), TextWrite(797, "A1")}));
    EXPECT_TRUE(link_.ui->boxes.isEmpty());
    EXPECT_TRUE(row("0x37").ReadValue().isEmpty());
}

TEST_F(ParamWriteDevice, ADeviceThatKeepsAnotherValueGives221Or222)
{
    link_.model.setClassic(0x37, "0");
    link_.model.setClassicStoredOnWrite(0x37, "07");
    table_.setField(index("0x37"), kFieldReadValue, QStringLiteral("3"));
    table_.setField(index("0x37"), kFieldWriteValue, QStringLiteral("4"));
    EXPECT_FALSE(write("0x37", QStringLiteral("5")));
    EXPECT_TRUE(shows(221)) << "no password known";
    EXPECT_EQ(link_.ui->boxes, QStringList{GetMessage(221)});
    EXPECT_TRUE(row("0x37").WriteValue().isEmpty());
    EXPECT_EQ(row("0x37").ReadValue(), QStringLiteral("3"));

    // With a password: it goes first, then the write; the mismatch now blames the password.
    AdminPassword = 123456;
    link_.model.setPassword(123456);
    EXPECT_FALSE(write("0x37", QStringLiteral("5")));
    EXPECT_TRUE(shows(222));

    // The text road likewise.
    DeviceProtocolState = kProtocolText;
    link_.model.setExtended(796, "A0");
    link_.model.setExtendedStoredOnWrite(796, "A7");
    EXPECT_FALSE(write("796", QStringLiteral("5")));
    EXPECT_TRUE(shows(222));
    EXPECT_EQ(frames(), (std::vector<std::string>{
                            ClassicWrite(0x37, "05"), ClassicRead(0x37),
                            TextWrite(501, "A123456"), ClassicWrite(0x37, "05"), ClassicRead(0x37),
                            TextWrite(501, "A123456"), TextWrite(796, "A5"), TextRead(796),
                        }));
    EXPECT_EQ(link_.ui->boxes, (QStringList{GetMessage(221), GetMessage(222), GetMessage(222)}));
}

TEST_F(ParamWriteDevice, ASilentDeviceOrAWrongPassword)
{
    link_.model.setClassic(0x37, "0");
    // Silent to the write: 16, no read-back.
    link_.emu.pushFault(Silence());
    EXPECT_FALSE(write("0x37", QStringLiteral("5")));
    EXPECT_TRUE(shows(16));
    // Silent to the read-back: not written.
    link_.emu.pushFault(Unchanged());
    link_.emu.pushFault(Silence());
    EXPECT_FALSE(write("0x37", QStringLiteral("5")));
    EXPECT_TRUE(shows(221));
    // A password the device refuses: its message, nothing written.
    AdminPassword = 111;
    EXPECT_FALSE(write("0x37", QStringLiteral("6")));
    EXPECT_TRUE(shows(108));
    EXPECT_EQ(frames(), (std::vector<std::string>{ClassicWrite(0x37, "05"), ClassicWrite(0x37, "05"),
                                                  ClassicRead(0x37), TextWrite(501, "A111")}));
    EXPECT_EQ(*link_.model.classic(0x37), "05");
}

TEST_F(ParamWriteDevice, TheSensorAnd711Exceptions)
{
    // 0x3D switched on reads back the temperature it measures: that is shown.
    link_.model.setClassic(0x3D, "200");
    link_.model.setClassicStoredOnWrite(0x3D, "23");
    EXPECT_TRUE(write("0x3D", QString(), 0));
    EXPECT_EQ(row("0x3D").ReadValue(), QStringLiteral("23"));
    EXPECT_EQ(row("0x3D").WriteValue(), QStringLiteral("23"));
    EXPECT_TRUE(shows(141));
    // Still 200 (switched off): not written.
    link_.model.setClassicStoredOnWrite(0x3D, "200");
    EXPECT_FALSE(write("0x3D", QString(), 0));
    EXPECT_TRUE(shows(221));
    EXPECT_TRUE(row("0x3D").WriteValue().isEmpty());
    EXPECT_EQ(frames(), (std::vector<std::string>{ClassicWrite(0x3D, "001"), ClassicRead(0x3D),
                                                  ClassicWrite(0x3D, "001"), ClassicRead(0x3D)}));

    // 711 counts as written once the device took it, whatever it reads back.
    DeviceProtocolState = kProtocolText;
    link_.model.setExtended(711, "A0");
    link_.model.setExtendedStoredOnWrite(711, "A0");
    EXPECT_TRUE(write("711", QString(), 1));
    EXPECT_TRUE(shows(141));
    EXPECT_EQ(row("711").ReadValue(), QStringLiteral("включена"));
    link_.model.setReadOnly(711);
    EXPECT_FALSE(write("711", QString(), 1));
    EXPECT_TRUE(shows(104));
}

TEST_F(ParamWriteDevice, ToTableLearnsTheProtocolOnceAndThenLeavesTheLineAlone)
{
    DeviceProtocolState = kProtocolUnknown;
    link_.emu.pushFault(Silence());
    ParamEditorState editor;
    ASSERT_TRUE(SelectParamRow(&row("0x3F"), editor));
    editor.text = QStringLiteral("5");
    EXPECT_FALSE(EnterParamValue(1, table_, index("0x3F"), editor));
    EXPECT_TRUE(shows(16));
    EXPECT_TRUE(row("0x3F").WriteValue().isEmpty());
    EXPECT_TRUE(EnterParamValue(1, table_, index("0x3F"), editor));
    EXPECT_EQ(DeviceProtocolState.load(), kProtocolText);
    EXPECT_TRUE(EnterParamValue(1, table_, index("0x3F"), editor));
    EXPECT_EQ(row("0x3F").WriteValue(), QStringLiteral("5"));
    EXPECT_EQ(frames(), (std::vector<std::string>{TextRead(50), TextRead(50)})) << "the probe, twice, then nothing";
}

// ---- Write all --------------------------------------------------------------------------------

TEST_F(ParamWriteDevice, WriteAllWritesTheColumnAndListsWhatItDidNotWrite)
{
    DeviceProtocolState = kProtocolText;
    for (uint8_t code : {0x37, 0x3E, 0x38, 0x42, 0x44, 0x3D, 0x36})
        link_.model.setClassic(code, "0");
    for (int number : {352, 711, 0x39, 798})
        link_.model.setExtended(number, "A0");
    link_.model.setClassicStoredOnWrite(0x44, "6");   // keeps another value
    link_.model.setClassicStoredOnWrite(0x3D, "23");  // no exception here
    link_.model.setExtendedStoredOnWrite(711, "A0");  // nor here
    const struct {
        const char* code;
        const char* value;
    } values[] = {
        {"0x32", "?=3"},             // not among the items: refused
        {"0x36", "---"},             // skipped
        {"0x37", "5"},
        {"0x38", "ЕСТЬ"},            // items compared without regard to case
        {"0x3B", "Только чтение"},   // skipped
        {"0x3D", "включить датчик"},
        {"0x3E", "-5"},
        {"0x3F", "abc"},             // refused
        {"0x41", "3"},               // the device does not know it: NAK
        {"0x42", "7"},               // read-only, sent all the same
        {"0x44", "5"},
        {"352", "1.5"},
        {"711", "включена"},
        {"0x39", "12,5"},            // a volume by the text protocol
    };
    for (const auto& v : values)
        table_.setField(index(v.code), kFieldWriteValue, QString::fromUtf8(v.value));

    const WriteAllOutcome outcome = WriteAllParams(1, table_);
    EXPECT_TRUE(outcome.ran);
    EXPECT_TRUE(outcome.anyWritten);
    EXPECT_EQ(frames(), (std::vector<std::string>{
                            ClassicWrite(0x37, "05"), ClassicRead(0x37),
                            ClassicWrite(0x38, "1"), ClassicRead(0x38),
                            TextWrite(57, "A125D1"), TextRead(57),
                            ClassicWrite(0x3D, "001"), ClassicRead(0x3D),
                            ClassicWrite(0x3E, "205"), ClassicRead(0x3E),
                            ClassicWrite(0x41, "03"),
                            ClassicWrite(0x42, "00007"), ClassicRead(0x42),
                            ClassicWrite(0x44, "05"), ClassicRead(0x44),
                            TextWrite(352, "A15D1"), TextRead(352),
                            TextWrite(711, "A1"), TextRead(711),
                        }));
    auto line = [this](const char* code) { return row(code).Code() + QLatin1Char(' ') + row(code).Name(); };
    EXPECT_EQ(outcome.notWritten, (QStringList{line("0x32"), line("0x36"), line("0x3B"), line("0x3D"), line("0x3F"),
                                               line("0x41"), line("0x44"), line("711")}));
    // Written: "Чтение" takes the value, "Запись" keeps it.
    for (const char* code : {"0x37", "0x38", "0x3E", "0x42", "352", "0x39"})
        EXPECT_EQ(row(code).ReadValue(), row(code).WriteValue()) << code;
    EXPECT_EQ(row("0x38").ReadValue(), QStringLiteral("ЕСТЬ"));
    // Not confirmed: "Запись" emptied; refused or skipped: left as it was.
    for (const char* code : {"0x3D", "0x44", "711"}) {
        EXPECT_TRUE(row(code).WriteValue().isEmpty()) << code;
        EXPECT_TRUE(row(code).ReadValue().isEmpty()) << code;
    }
    EXPECT_EQ(row("0x32").WriteValue(), QStringLiteral("?=3"));
    EXPECT_EQ(row("0x41").WriteValue(), QStringLiteral("3"));

    // Progress after every row that got as far as its read-back, in table order.
    const int total = table_.count();
    std::vector<QString> expected;
    for (const char* code : {"0x37", "0x38", "0x39", "0x3D", "0x3E", "0x42", "0x44", "352", "711"})
        expected.push_back(WriteProgressText(index(code) + 1, total));
    EXPECT_EQ(progress(), expected);
    EXPECT_TRUE(shows(152));
    EXPECT_TRUE(link_.ui->boxes.isEmpty()) << "the summary is the caller's to show";
}

TEST_F(ParamWriteDevice, WriteAllWithNothingToWriteOrNothingWritten)
{
    // An empty column: 153, no progress, nothing sent.
    WriteAllOutcome outcome = WriteAllParams(1, table_);
    EXPECT_TRUE(outcome.ran);
    EXPECT_FALSE(outcome.anyWritten);
    EXPECT_TRUE(outcome.notWritten.isEmpty());
    EXPECT_TRUE(shows(153));
    EXPECT_TRUE(progress().empty());
    EXPECT_TRUE(frames().empty());

    // Only the last row written: 100 %; only the second: 2 %.
    DeviceProtocolState = kProtocolText;
    link_.model.setExtended(798, "A0");
    table_.setField(table_.count() - 1, kFieldWriteValue, QStringLiteral("включено"));
    outcome = WriteAllParams(1, table_);
    EXPECT_TRUE(outcome.anyWritten);
    EXPECT_EQ(progress(), (std::vector<QString>{QStringLiteral("Запись параметров...... 100%")}));
    link_.ui->clear();
    table_.setField(table_.count() - 1, kFieldWriteValue, QString());
    table_.setField(1, kFieldWriteValue, QStringLiteral("1-я сторона"));  // 0x32, read-only
    outcome = WriteAllParams(1, table_);
    EXPECT_EQ(progress(), (std::vector<QString>{QStringLiteral("Запись параметров...... 2%")}));
    EXPECT_TRUE(shows(152));

    // A silent device: every row passed over, each reported as it fails, then 153.
    link_.ui->clear();
    for (int i = 0; i < 2; ++i)
        link_.emu.pushFault(Silence());
    table_.setField(table_.count() - 1, kFieldWriteValue, QStringLiteral("включено"));
    outcome = WriteAllParams(1, table_);
    EXPECT_FALSE(outcome.anyWritten);
    EXPECT_EQ(outcome.notWritten.size(), 2);
    EXPECT_TRUE(progress().empty());
    EXPECT_TRUE(shows(153));
    EXPECT_EQ(frames(), (std::vector<std::string>{TextWrite(798, "A1"), TextRead(798), ClassicWrite(0x32, "1"),
                                                  ClassicRead(0x32), ClassicWrite(0x32, "1"),
                                                  TextWrite(798, "A1")}));
}

TEST_F(ParamWriteDevice, WriteAllSendsThePasswordOnceAndStopsWhenItIsRefused)
{
    link_.model.setClassic(0x37, "0");
    link_.model.setClassic(0x44, "0");
    link_.model.setPassword(4242);
    AdminPassword = 4242;
    table_.setField(index("0x37"), kFieldWriteValue, QStringLiteral("5"));
    table_.setField(index("0x44"), kFieldWriteValue, QStringLiteral("6"));
    WriteAllOutcome outcome = WriteAllParams(1, table_);
    EXPECT_TRUE(outcome.anyWritten);
    EXPECT_EQ(frames(), (std::vector<std::string>{TextWrite(501, "A4242"), ClassicWrite(0x37, "05"),
                                                  ClassicRead(0x37), ClassicWrite(0x44, "06"), ClassicRead(0x44)}));

    AdminPassword = 1;
    outcome = WriteAllParams(1, table_);
    EXPECT_FALSE(outcome.ran);
    EXPECT_TRUE(shows(108));
    EXPECT_EQ(link_.ui->boxes, QStringList{GetMessage(108)});
    EXPECT_EQ(frames(), (std::vector<std::string>{TextWrite(501, "A1")}));
}

TEST_F(ParamWriteDevice, WriteAllLearnsTheVolumeRoadWhenThePortWasReopenedMeanwhile)
{
    SetDisplayFormatIndex(2);
    link_.model.setClassic(0x39, "0");
    link_.model.setExtended(57, "A0");
    table_.setField(index("0x39"), kFieldWriteValue, QStringLiteral("12,5"));
    int exchanges = 0;
    // The port dialog closed after the run began: the protocol is unknown again.
    const WriteAllOutcome outcome = WriteAllParams(1, table_, [&](const std::function<void()>& fn) {
        if (++exchanges == 3)
            DeviceProtocolState = kProtocolUnknown;
        return RunHoldingLine(fn);
    });
    EXPECT_TRUE(outcome.anyWritten);
    EXPECT_EQ(DeviceProtocolState.load(), kProtocolText);
    EXPECT_EQ(frames(), (std::vector<std::string>{TextWrite(57, "A125D1"), ClassicWrite(0x39, "1250"),
                                                  ClassicRead(0x39)}));
}

TEST_F(ParamWriteDevice, WriteAllRunsOffTheWindowThreadAndTheWindowKeepsServingEvents)
{
    DeviceProtocolState = kProtocolText;
    for (const char* code : {"352", "796", "797", "605"}) {
        link_.model.setExtended(QString::fromLatin1(code).toInt(), "A0");
        table_.setField(index(code), kFieldWriteValue, QStringLiteral("1"));
    }
    QTimer ticker;
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(5);
    const WriteAllOutcome outcome =
        WriteAllParams(1, table_, [](const std::function<void()>& fn) { return RunLineExchange(fn); });
    ticker.stop();
    EXPECT_TRUE(outcome.anyWritten);
    EXPECT_TRUE(outcome.notWritten.isEmpty());
    EXPECT_GT(ticks, 8) << "four text read-backs end by the interval time-out each";
    EXPECT_TRUE(shows(152));
}

// "Записать": the device takes the value, then the line goes instead of the read-back's reply. A
// read-back the line cut short is no inequality: the line's failure stands, no password is blamed
// in the status bar or a box, and "Запись" keeps the value.
TEST_F(ParamWriteDevice, AReadBackLostOnTheLineIsTheLinesFailureNotAPassword)
{
    struct Case {
        const char* code;
        int protocol;
        const char* typed;
        std::function<std::string(EmulatedLink&)> held;  // what the device holds afterwards
        std::string expected;
    };
    const Case cases[] = {
        {"0x37", kProtocolClassicOnly, "5", [](EmulatedLink& l) { return l.model.classic(0x37).value_or("?"); }, "05"},
        {"352", kProtocolText, "1,5", [](EmulatedLink& l) { return l.model.extended(352).value_or("?"); }, "A15D1"},
    };
    for (const Case& c : cases) {
        for (const int password : {-1, 123456}) {
            SCOPED_TRACE(std::string(c.code) + (password == -1 ? "" : ", a password known"));
            EmulatedLink link;  // the line goes for good: a device of its own
            ASSERT_TRUE(link.open());
            link.model.setClassic(0x37, "00");
            link.model.setExtended(352, "A0");
            DeviceProtocolState = static_cast<uint8_t>(c.protocol);
            AdminPassword = password;
            if (password != -1)
                link.emu.pushFault({EmulatorFault::Kind::LeadingDel, 0, 0, {}});  // the password's reply
            link.emu.pushFault({EmulatorFault::Kind::LeadingDel, 0, 0, {}});      // the write's
            link.emu.pushFault({EmulatorFault::Kind::HangUp, 0, 0, {}});         // instead of the read-back's
            table_.setField(index(c.code), kFieldWriteValue, QStringLiteral("7"));

            EXPECT_FALSE(write(c.code, QString::fromUtf8(c.typed)));
            EXPECT_EQ(c.held(link), c.expected) << "the device took the value";
            EXPECT_TRUE(link.ui->panel(4).endsWith(QLatin1Char(' ') + GetMessage(23))) << link.ui->panel(4).toStdString();
            for (const auto& p : link.ui->panels) {
                EXPECT_FALSE(p.text.endsWith(GetMessage(221))) << p.text.toStdString();
                EXPECT_FALSE(p.text.endsWith(GetMessage(222))) << p.text.toStdString();
            }
            EXPECT_TRUE(link.ui->boxes.isEmpty());
            EXPECT_EQ(row(c.code).WriteValue(), QStringLiteral("7"));
            AdminPassword = -1;
        }
    }
}

// "Записать все" with the line lost in the middle: after the progress of a row, or between a
// row's accepted write and its read-back (the read-back's write is what fails then).
struct WriteAllLoss {
    LineLoss how;
    const char* lostAt;  // the row whose exchange meets the loss
    bool beforeReadBack;
};

void PrintTo(const WriteAllLoss& c, std::ostream* os)
{
    *os << LineLossName(c.how) << " at " << c.lostAt << (c.beforeReadBack ? " before its read-back" : "");
}

class ParamWriteLineLoss : public ParamWriteDevice, public ::testing::WithParamInterface<WriteAllLoss> {
protected:
    // The values to write, in table order: classic rows, then text rows, all confirmed by the
    // device but the first, which is refused before it is sent.
    static constexpr const char* kRows[][2] = {
        {"0x32", "?=3"}, {"0x37", "5"}, {"0x38", "есть"}, {"0x3E", "-5"}, {"0x42", "7"},
        {"352", "1.5"}, {"605", "1"}, {"796", "1"},
    };
};

TEST_P(ParamWriteLineLoss, EndsTheRunAndKeepsTheValuesNotWritten)
{
    const WriteAllLoss c = GetParam();
    DeviceProtocolState = kProtocolText;
    for (uint8_t code : {0x37, 0x38, 0x3E, 0x42})
        link_.model.setClassic(code, "0");
    for (int number : {352, 605, 796})
        link_.model.setExtended(number, "A0");
    for (const auto& r : kRows)
        table_.setField(index(r[0]), kFieldWriteValue, QString::fromUtf8(r[1]));
    const int lostAt = index(c.lostAt);
    int written = 0;  // rows written before the loss
    for (const auto& r : kRows)
        written += index(r[0]) < lostAt && QLatin1String(r[0]) != QLatin1String("0x32");

    bool armed = false;  // the row's write went out
    int steps = 0;       // progress texts so far
    if (c.beforeReadBack) {
        // The write of that row's code in the exchange log, then the device's ACK.
        const QString frame = QString::fromStdString(ClassicWrite(static_cast<uint8_t>(row(c.lostAt).codeNumber()), ""))
                                  .left(23);  // DEL, post 1, 'O' and the code, with their complements
        link_.ui->onMemo = [&, frame](const QString& line) {
            if (line.contains(QStringLiteral("Передача")))
                armed = line.contains(frame);
            else if (armed && line.contains(QStringLiteral("Прием"))) {
                armed = false;
                LoseLine(c.how, link_.emu);
            }
        };
    } else {
        link_.ui->onStatus = [&](const QString& text) {
            if (text.startsWith(GetMessage(154)) && ++steps == written)
                LoseLine(c.how, link_.emu);
        };
    }
    const WriteAllOutcome outcome = WriteAllParams(1, table_);
    link_.ui->onMemo = nullptr;
    link_.ui->onStatus = nullptr;

    // "Запись" keeps every value; "Чтение" takes those written before the loss.
    QStringList writeColumn, readColumn, expectedRead;
    for (const auto& r : kRows) {
        const int i = index(r[0]);
        writeColumn.append(table_.row(i).WriteValue());
        readColumn.append(table_.row(i).ReadValue());
        expectedRead.append(i < lostAt && i != index("0x32") ? QString::fromUtf8(r[1]) : QString());
    }
    QStringList values;
    for (const auto& r : kRows)
        values.append(QString::fromUtf8(r[1]));
    EXPECT_EQ(writeColumn, values);
    EXPECT_EQ(readColumn, expectedRead);
    EXPECT_EQ(progress().size(), static_cast<size_t>(written));
    EXPECT_TRUE(shows(23));
    for (const auto& p : link_.ui->panels)
        EXPECT_FALSE(p.text.endsWith(GetMessage(152)) || p.text.endsWith(GetMessage(153))) << p.text.toStdString();
    // The summary would name the rows not reached among others: the status and the column say it.
    EXPECT_TRUE(WriteAllSummaryText(outcome).isEmpty());
    EXPECT_EQ(link_.emu.requests().size(), static_cast<size_t>(2 * written + (c.beforeReadBack ? 1 : 0)))
        << "nothing sent after the loss";
}

INSTANTIATE_TEST_SUITE_P(, ParamWriteLineLoss,
                         ::testing::Values(WriteAllLoss{LineLoss::HangUp, "0x3E", false},
                                           WriteAllLoss{LineLoss::PortClosed, "0x3E", false},
                                           WriteAllLoss{LineLoss::HangUp, "352", false},
                                           WriteAllLoss{LineLoss::PortClosed, "352", false},
                                           WriteAllLoss{LineLoss::HangUp, "0x3E", true},
                                           WriteAllLoss{LineLoss::PortClosed, "0x3E", true}));

// ---- The page's buttons --------------------------------------------------------------------

class ParamWritePage : public ParamWriteDevice {
protected:
    void SetUp() override
    {
        ParamWriteDevice::SetUp();
        page_.resize(900, 560);
        page_.BuildParamTable();
        page_.show();
        QApplication::processEvents();
        box_ = page_.findChild<QComboBox*>(QStringLiteral("cbParam"));
        ASSERT_TRUE(box_);
    }
    int pageRow(const char* code) const
    {
        for (int i = 0; i < page_.model()->count(); ++i)
            if (page_.model()->row(i).Code() == QLatin1String(code))
                return i;
        ADD_FAILURE() << code;
        return -1;
    }
    QPushButton* button(const char* name) { return page_.findChild<QPushButton*>(QLatin1String(name)); }

    TParamPage page_;
    QComboBox* box_ = nullptr;
};

TEST_F(ParamWritePage, TheTwoEditorButtonsActOnTheSelectedRow)
{
    link_.model.setClassic(0x35, "0");
    link_.model.setClassic(0x38, "0");
    page_.selectRow(pageRow("0x35"));
    ASSERT_TRUE(box_->isEditable() && button("bbToTable")->isEnabled());
    box_->setEditText(QStringLiteral("2.5"));
    button("bbToTable")->click();
    EXPECT_EQ(page_.model()->row(pageRow("0x35")).WriteValue(), QStringLiteral("2,5"));
    EXPECT_EQ(box_->currentText(), QStringLiteral("2,5"));
    EXPECT_EQ(page_.selectedRow(), pageRow("0x35"));
    EXPECT_TRUE(shows(150));
    EXPECT_TRUE(frames().empty());

    box_->setEditText(QStringLiteral("60"));  // beyond 50
    button("bbToTable")->click();
    EXPECT_EQ(link_.ui->boxes, QStringList{GetMessage(139)});
    EXPECT_EQ(page_.model()->row(pageRow("0x35")).WriteValue(), QStringLiteral("2,5"));

    button("bbWrite")->click();  // the single write checks no bounds
    EXPECT_EQ(page_.model()->row(pageRow("0x35")).ReadValue(), QStringLiteral("60"));
    EXPECT_EQ(page_.model()->row(pageRow("0x35")).WriteValue(), QStringLiteral("60"));
    EXPECT_TRUE(shows(141));

    page_.selectRow(pageRow("0x38"));
    ASSERT_FALSE(box_->isEditable());
    box_->setCurrentIndex(1);
    button("bbWrite")->click();
    EXPECT_EQ(page_.model()->row(pageRow("0x38")).ReadValue(), QStringLiteral("есть"));
    EXPECT_EQ(frames(), (std::vector<std::string>{ClassicWrite(0x35, "600"), ClassicRead(0x35),
                                                  ClassicWrite(0x38, "1"), ClassicRead(0x38)}));
}

TEST_F(ParamWritePage, WriteAllIsALongRunWithItsSummaryAfterwards)
{
    DeviceProtocolState = kProtocolText;
    for (const char* code : {"352", "796", "797", "605", "606"})
        link_.model.setExtended(QString::fromLatin1(code).toInt(), "A0");
    for (const char* code : {"352", "796", "797", "605"})
        page_.model()->setField(pageRow(code), kFieldWriteValue, QStringLiteral("1"));
    page_.model()->setField(pageRow("606"), kFieldWriteValue, QStringLiteral("x"));

    // A second click while the first run goes on.
    RunWatch watch(page_, [this] { page_.bbWriteAllClick(); }, 5);
    button("bbWriteAll")->click();
    watch.stop();

    EXPECT_TRUE(watch.sawPageOff);
    EXPECT_FALSE(watch.sawPageOn) << "nothing on the page can start another exchange meanwhile";
    EXPECT_TRUE(page_.isEnabled());
    EXPECT_EQ(frames().size(), 8u) << "one write and one read-back per row, once";
    EXPECT_TRUE(shows(152));
    const QString line = page_.model()->row(pageRow("606")).Code() + QLatin1Char(' ')
                         + page_.model()->row(pageRow("606")).Name();
    EXPECT_EQ(link_.ui->boxes, QStringList{GetMessage(151) + QLatin1Char('\n') + line + QLatin1Char('\n')});
}

TEST_F(ParamWritePage, AfterALostLineNoSummaryComesOnlyTheStatus)
{
    DeviceProtocolState = kProtocolText;
    for (const char* code : {"352", "796", "797"})
        link_.model.setExtended(QString::fromLatin1(code).toInt(), "A0");
    page_.model()->setField(pageRow("0x32"), kFieldWriteValue, QStringLiteral("?=3"));  // refused, listed
    for (const char* code : {"352", "796", "797"})
        page_.model()->setField(pageRow(code), kFieldWriteValue, QStringLiteral("1"));
    link_.ui->onStatus = [this](const QString& text) {
        if (text.startsWith(GetMessage(154)))
            LoseLine(LineLoss::HangUp, link_.emu);
    };
    button("bbWriteAll")->click();
    link_.ui->onStatus = nullptr;

    EXPECT_TRUE(page_.isEnabled());
    EXPECT_TRUE(shows(23));
    EXPECT_TRUE(link_.ui->boxes.isEmpty());
    EXPECT_EQ(page_.model()->row(pageRow("352")).ReadValue(), QStringLiteral("1"));
    for (const char* code : {"796", "797"}) {
        EXPECT_EQ(page_.model()->row(pageRow(code)).WriteValue(), QStringLiteral("1")) << code;
        EXPECT_TRUE(page_.model()->row(pageRow(code)).ReadValue().isEmpty()) << code;
    }
}

}  // namespace
