/*
 * Checks the by-code parameter tools: the text rules for the code, integer, digit-count and value
 * fields; reads and writes against an emulated device whose requests are kept as hexadecimal
 * frames; and the ByCodeGroup widgets that carry both. ByCodeLink sets up each device and resets
 * the global AdminPassword around every test, and its framesSent() shows what reached the device.
 * Results are checked as message ids at the end of status panel 4, and refusals also through the
 * message boxes and the memo's command headers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "link/adminpassword.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "platform/updown.h"
#include "support/bycode_device_model.h"
#include "support/device_model.h"
#include "support/recording_ui.h"
#include "support/test_app.h"
#include "workbench/params/bycode.h"

namespace {

// The frames the device saw, in hexadecimal.
std::vector<std::string> Frames(const std::vector<EmulatedRequest>& requests)
{
    std::vector<std::string> out;
    for (const auto& r : requests)
        out.push_back(Hex(r.bytes));
    return out;
}

// True when status panel 4 ends in a blank followed by the text of message id, so whatever comes
// before the message is ignored.
bool Shows(const RecordingUi& ui, int id) { return ui.panel(4).endsWith(QLatin1Char(' ') + GetMessage(id)); }

// An emulated device with the by-code writes decoded; no administrator password known.
struct ByCodeLink {
    ByCodeLink()
    {
        // AdminPassword is global, so setting it to -1 here and in the destructor stops a password
        // that one test sets from reaching the next.
        AdminPassword = -1;
        device.install(link.emu, &link.model);
    }
    ~ByCodeLink() { AdminPassword = -1; }

    // The frames sent so far. A status request goes last and is waited for, so nothing
    // sent before it can still be on its way; it is left out of the answer.
    std::vector<std::string> framesSent()
    {
        // The status request will be number before + 1, so asking for that many requests includes
        // it, and pop_back then drops it from the list.
        const size_t before = link.emu.requests().size();
        RunHoldingLine([] { SendCmd(1, '1', 0, 0, 0); });
        auto all = Frames(link.requests(before + 1));
        all.pop_back();
        return all;
    }

    ByCodeDeviceModel device;  // before the link, so it outlives the emulator's thread
    EmulatedLink link;
};

// ---- The rules of the fields --------------------------------------------------------------

TEST(ByCodeRules, CodeText)
{
    // A code is a 0x or 0X prefix with hexadecimal digits in either case, or plain decimal digits;
    // hexadecimal letters without the prefix, signs, blanks, an empty number and far too large
    // values such as 99999999999 give no value, so "0x3A" gives 58 but "3A" gives none.
    const std::vector<std::pair<const char*, std::optional<int>>> cases = {
        {"0x30", 48},    {"0x3A", 58},       {"0X3a", 58},     {"0x8B", 139},   {"0x8C", 140},
        {"48", 48},      {"29", 29},         {"0000", 0},      {"0x7FFF", 32767},
        {"3A", {}},      {"0x", {}},         {"", {}},         {"x30", {}},     {"-5", {}},
        {"0x-5", {}},    {"0x 5", {}},       {"+5", {}},       {"4 8", {}},     {"99999999999", {}},
        {"0x123456789", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodeTextValue(QString::fromUtf8(c.first)), c.second) << '"' << c.first << '"';
}

TEST(ByCodeRules, IntegerText)
{
    // Signed decimal into 64 bits: blanks around the number are trimmed, a plus sign and leading
    // zeros are accepted, and INT64_MAX is the largest value, with one more overflowing to no
    // value; points, commas, inner blanks and hexadecimal give none.
    const std::vector<std::pair<const char*, std::optional<int64_t>>> cases = {
        {"5", 5},       {"-5", -5},   {"+5", 5},   {" 12 ", 12},  {"007", 7},
        {"999999999999", 999999999999}, {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", {}}, {"1.5", {}}, {"1,5", {}}, {"", {}}, {"-", {}}, {"12a", {}}, {"1 2", {}},
        {"0x10", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntegerText(QString::fromUtf8(c.first)), c.second) << '"' << c.first << '"';
}

TEST(ByCodeRules, CodeFieldKeys)
{
    // CodeFieldChar maps each typed character to what the code field keeps: hexadecimal letters go
    // to upper case, X goes to lower case so the prefix reads 0x, digits and Backspace pass, and a
    // null QChar means the key is dropped.
    const std::vector<std::pair<QChar, QChar>> cases = {
        {u'a', u'A'}, {u'f', u'F'}, {u'F', u'F'}, {u'0', u'0'}, {u'9', u'9'}, {u'X', u'x'}, {u'x', u'x'},
        {QChar(8), QChar(8)},  // Backspace
        {u'g', QChar()}, {u'G', QChar()}, {u' ', QChar()}, {u'-', QChar()}, {u'$', QChar()},
        {QChar(3), QChar()},   // Ctrl+C
        {QChar(22), QChar()},  // Ctrl+V
        {QChar(0x0430), QChar()},  // Cyrillic а: upper-cased it is no Latin A
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodeFieldChar(c.first), c.second) << "U+" << std::hex << c.first.unicode();
}

TEST(ByCodeRules, ArrowsWriteTheCodeInItsOwnBase)
{
    // The new position is written in the base of the current text. After a 0x or 0X prefix it
    // comes out as 0x with at least two upper-case hexadecimal digits, so 9 gives 0x09 and 256
    // gives 0x100; otherwise it is decimal, even from the invalid "3A" or an empty field.
    const struct {
        const char* current;
        int position;
        const char* expected;
    } cases[] = {
        {"0x30", 49, "0x31"}, {"0X30", 49, "0x31"}, {"0x8", 9, "0x09"}, {"0x30", 10, "0x0A"},
        {"0xFF", 256, "0x100"}, {"0x", 1, "0x01"}, {"48", 49, "49"}, {"3A", 59, "59"}, {"", 0, "0"},
        {"9999", 10000, "10000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SteppedCodeText(QString::fromUtf8(c.current), c.position).toStdString(), c.expected)
            << c.current << " at " << c.position;
}

TEST(ByCodeRules, TextWriteValues)
{
    // A text value is numbers split by a single blank, as in "100 -2,5", each with at most one
    // decimal point or comma and an optional exponent; tabs, hexadecimal, a lone sign or separator
    // and a trailing sign all fail.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"5", true},     {"1 2", true},   {"-0,5", true},  {"0.5", true},  {"1.5e3", true},
        {"  7  ", true}, {"100 -2,5", true}, {"3E-2", true},
        {"", false},     {"   ", false},  {"abc", false},  {"1,2,3", false}, {"1.2,3", false},
        {"5-", false},   {"1e", false},   {"e5", false},   {"0x10", false}, {"+", false},
        {",", false},    {"-", false},    {"1\t2", false}, {"12 ab", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ByCodeTextValuesOk(QString::fromUtf8(c.first)), c.second) << '"' << c.first << '"';
}

// ---- Reads against the device -------------------------------------------------------------

TEST(ByCodeRead, EachRoadSendsItsFrameAndShowsTheValue)
{
    // Three roads: a classic code given in hexadecimal, a classic code given in decimal (139 is
    // 0x8B), and an extended code given in decimal. A classic read returns the stored length as
    // its digit count, so "00907" shows as 907 with 5 digits, while an extended read returns no
    // count.
    const struct {
        const char* name;
        const char* post;
        const char* code;
        const char* frame;
        const char* value;
        std::optional<int> digits;
    } cases[] = {
        // A 12-digit value comes whole, and its digit count with it.
        {"classic by hexadecimal code", "17", "0x3A", "7F 07 22 5D 4E 31 3A 45 03 03 55", "123456789012", 12},
        {"escaped classic code", "1", "139", "7F 02 21 5E 4E 31 5E 21 5D 22 03 03 6F", "907", 5},
        {"extended by decimal code", "1", "29", "7F 02 21 5E 4C 33 51 2E 32 4D 39 46 03 03 74", "12.5 -3", {}},
    };
    for (const auto& c : cases) {
        ByCodeLink l;
        l.link.model.setClassic(0x3A, "123456789012");
        l.link.model.setClassic(0x8B, "00907");
        l.link.model.setExtended(29, "A125D1B3");
        const ByCodeRead r = ReadParamByCode(QString::fromUtf8(c.post), QString::fromUtf8(c.code));
        // cleared means the value field is to be overwritten. It is true here and on the failed
        // reads below, and false on the refusals that send nothing.
        EXPECT_TRUE(r.cleared) << c.name;
        EXPECT_EQ(r.value, std::optional<QString>(QString::fromUtf8(c.value))) << c.name;
        EXPECT_EQ(r.digits, c.digits) << c.name;
        // Message 48 is the status of a successful read.
        EXPECT_TRUE(Shows(*l.link.ui, 48)) << c.name;
        EXPECT_TRUE(l.link.ui->memo.contains(QStringLiteral("---- Команда <<чтение произвольного параметра>> ----")))
            << c.name;
        EXPECT_EQ(l.framesSent(), std::vector<std::string>{c.frame}) << c.name;
    }
}

TEST(ByCodeRead, FailuresLeaveTheValueFieldEmpty)
{
    // The emulated device holds neither code: a missing classic code shows message 43 and a
    // missing extended code 117, and both still clear the field.
    const struct {
        const char* name;
        const char* code;
        int shown;
    } cases[] = {
        {"classic code the device lacks", "0x40", 43},
        {"extended code the device lacks", "700", 117},
    };
    for (const auto& c : cases) {
        ByCodeLink l;
        const ByCodeRead r = ReadParamByCode(QStringLiteral("1"), QString::fromUtf8(c.code));
        EXPECT_TRUE(r.cleared) << c.name;
        EXPECT_FALSE(r.value) << c.name;
        EXPECT_FALSE(r.digits) << c.name;
        EXPECT_TRUE(Shows(*l.link.ui, c.shown)) << c.name << ": " << l.link.ui->panel(4).toStdString();
    }
}

// ---- Writes against the device ------------------------------------------------------------

TEST(ByCodeWrite, EachRoadSendsItsFrameAndTheDeviceKeepsTheValue)
{
    // On the classic road the digit count pads the value with leading zeros; post 17, the decimal
    // code 112 (0x70) and extended code 600 cover the other roads.
    const struct {
        const char* name;
        const char* post;
        const char* code;
        const char* digits;
        const char* value;
        const char* frame;
    } cases[] = {
        {"classic, leading zeros to fill the digits", "17", "0x39", "5", "1234",
         "7F 07 22 5D 4F 30 39 46 30 4F 31 4E 32 4D 33 4C 34 4B 03 03 63"},
        {"escaped classic code", "1", "112", "2", "7", "7F 02 21 5E 4F 30 5E 21 42 3D 30 4F 37 48 03 03 76"},
        // The digit count plays no part on the text road.
        {"extended, two values", "1", "600", "abc", "1 -2,5",
         "7F 02 21 5E 4D 32 51 2E 36 49 30 4F 30 4F 41 3E 31 4E 42 3D 32 4D 35 4A 44 3B 31 4E 03 03 48"},
    };
    for (const auto& c : cases) {
        ByCodeLink l;
        l.link.model.setClassic(0x39, "00000");
        l.link.model.setClassic(0x70, "00");
        l.link.model.setExtended(600, "A0");
        EXPECT_TRUE(WriteParamByCode(QString::fromUtf8(c.post), QString::fromUtf8(c.code), QString::fromUtf8(c.digits),
                                     QString::fromUtf8(c.value)))
            << c.name;
        // Message 98 is the status of an accepted write.
        EXPECT_TRUE(Shows(*l.link.ui, 98)) << c.name << ": " << l.link.ui->panel(4).toStdString();
        EXPECT_EQ(l.framesSent(), std::vector<std::string>{c.frame}) << c.name;
    }
    // The model shows what was stored: 907 with digit count 5 becomes 00907 on the classic road,
    // while the extended road keeps its own stored form and ignores the count of 1.
    ByCodeLink l;
    l.link.model.setClassic(0x39, "00000");
    l.link.model.setExtended(600, "A0");
    ASSERT_TRUE(WriteParamByCode(QStringLiteral("1"), QStringLiteral("0x39"), QStringLiteral("5"), QStringLiteral("907")));
    EXPECT_EQ(l.link.model.classic(0x39), std::optional<std::string>("00907"));
    EXPECT_TRUE(l.link.ui->memo.contains(QStringLiteral("---- Команда <<запись>> ----")));
    ASSERT_TRUE(WriteParamByCode(QStringLiteral("1"), QStringLiteral("600"), QStringLiteral("1"), QStringLiteral("12.5")));
    EXPECT_EQ(l.link.model.extended(600), std::optional<std::string>("A125D1"));
}

TEST(ByCodeWrite, TheAdministratorPasswordGoesFirst)
{
    ByCodeLink l;
    l.link.model.setClassic(0x39, "00000");
    // With a known password the write goes out as two frames, with the password frame first.
    AdminPassword = 123456;
    EXPECT_TRUE(WriteParamByCode(QStringLiteral("1"), QStringLiteral("0x39"), QStringLiteral("1"), QStringLiteral("4")));
    const auto frames = l.framesSent();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], "7F 02 21 5E 4D 32 51 2E 35 4A 30 4F 31 4E 41 3E 31 4E 32 4D 33 4C 34 4B 35 4A 36 49 03 03 4C");
    EXPECT_EQ(l.link.model.classic(0x39), std::optional<std::string>("4"));

    // A password the device refuses ends the write there.
    ByCodeLink refused;
    refused.link.model.setClassic(0x39, "00000");
    // The device refuses password 111, so only the password frame is sent, message 108 is shown
    // and the stored value stays 00000.
    AdminPassword = 111;
    EXPECT_FALSE(WriteParamByCode(QStringLiteral("1"), QStringLiteral("0x39"), QStringLiteral("1"), QStringLiteral("4")));
    EXPECT_TRUE(Shows(*refused.link.ui, 108));
    EXPECT_EQ(refused.framesSent().size(), 1u);
    EXPECT_EQ(refused.link.model.classic(0x39), std::optional<std::string>("00000"));
}

TEST(ByCodeWrite, TheDevicesAnswerDecides)
{
    // pushWriteReply scripts the device's raw answer to the write frame. Only DEL, DEL, ACK
    // succeeds; three DELs, NAK and CAN each have their own message, and a lone DEL or no answer
    // both end in message 16.
    const struct {
        const char* name;
        Bytes answer;
        bool written;
        int shown;
    } cases[] = {
        {"DEL, DEL, ACK", {0x7F, 0x7F, 0x06}, true, 98},
        {"three DELs", {0x7F, 0x7F, 0x7F}, false, 18},
        {"NAK", {0x15}, false, 101},
        {"CAN", {0x18}, false, 17},
        {"DEL, then silence", {0x7F}, false, 16},
        {"silence", {}, false, 16},
    };
    for (const auto& c : cases) {
        ByCodeLink l;
        l.device.pushWriteReply(c.answer);
        EXPECT_EQ(WriteParamByCode(QStringLiteral("1"), QStringLiteral("0x31"), QStringLiteral("1"), QStringLiteral("5")),
                  c.written)
            << c.name;
        EXPECT_TRUE(Shows(*l.link.ui, c.shown)) << c.name << ": " << l.link.ui->panel(4).toStdString();
    }
    // A text write the device refuses shows the device's reason.
    ByCodeLink l;
    // Extended code 600 is marked read-only in the model, and the empty digit count does not
    // matter on the text road.
    l.link.model.setExtended(600, "A0");
    l.link.model.setReadOnly(600);
    EXPECT_FALSE(WriteParamByCode(QStringLiteral("1"), QStringLiteral("600"), QString(), QStringLiteral("5")));
    EXPECT_TRUE(Shows(*l.link.ui, 104));
}

// Nothing reaches the device for a write or read that cannot be made, not even the known
// administrator password.
TEST(ByCodeWrite, RefusalsSendNothing)
{
    // AdminPassword is set in every case, so these checks also show that no password frame goes
    // out. Address 0 and address 256 both give 29 and a non-number gives 28, while an empty post
    // raises message 39 in a box instead of the status panel; every other fault shows 199.
    const struct {
        const char* name;
        const char* post;
        const char* code;
        const char* digits;
        const char* value;
        int shown;  // status message; 0: the box of message 39
    } cases[] = {
        {"no post selected", "", "0x30", "1", "5", 0},
        {"address no number", "abc", "0x30", "1", "5", 28},
        {"address 0", "0", "0x30", "1", "5", 29},
        {"address 256", "256", "0x30", "1", "5", 29},
        {"code without 0x", "1", "3A", "1", "5", 199},
        {"code empty", "1", "", "1", "5", 199},
        {"negative classic value", "1", "0x30", "3", "-5", 199},
        {"value with more digits than the count", "1", "0x30", "3", "1000", 199},
        {"value no number", "1", "0x30", "3", "1,5", 199},
        {"value empty", "1", "0x30", "3", "", 199},
        {"digit count no number", "1", "0x30", "", "5", 199},
        {"digit count beyond 64 bits", "1", "0x30", "20", "5", 199},
        // A classic write frame carries 1 to 12 digits.
        {"digit count 0", "1", "0x30", "0", "0", 199},
        {"digit count 13", "1", "0x30", "13", "5", 199},
        {"digit count 19", "1", "0x30", "19", "5", 199},
        {"digit count -1", "1", "0x30", "-1", "5", 199},
        {"text value empty", "1", "600", "1", "", 199},
        {"text value blank", "1", "600", "1", "   ", 199},
        {"text value no number", "1", "600", "1", "abc", 199},
        {"text value with two separators", "1", "600", "1", "1,2,3", 199},
    };
    for (const auto& c : cases) {
        ByCodeLink l;
        AdminPassword = 123456;
        EXPECT_FALSE(WriteParamByCode(QString::fromUtf8(c.post), QString::fromUtf8(c.code), QString::fromUtf8(c.digits),
                                      QString::fromUtf8(c.value)))
            << c.name;
        if (c.shown == 0) {
            EXPECT_EQ(l.link.ui->boxes, QStringList{GetMessage(39)}) << c.name;
            EXPECT_TRUE(l.link.ui->panel(4).isNull()) << c.name;
        } else {
            EXPECT_TRUE(Shows(*l.link.ui, c.shown)) << c.name << ": " << l.link.ui->panel(4).toStdString();
            EXPECT_TRUE(l.link.ui->boxes.isEmpty()) << c.name;
        }
        EXPECT_TRUE(l.framesSent().empty()) << c.name;
        // No command header in the memo means no command was started.
        EXPECT_TRUE(l.link.ui->memo.filter(QStringLiteral("Команда <<")).isEmpty()) << c.name;
    }

    // Reads are refused the same way, and cleared stays false so the value field keeps its text.
    ByCodeLink l;
    EXPECT_FALSE(ReadParamByCode(QString(), QStringLiteral("0x30")).cleared);
    EXPECT_EQ(l.link.ui->boxes, QStringList{GetMessage(39)});
    const ByCodeRead r = ReadParamByCode(QStringLiteral("1"), QStringLiteral("3A"));
    EXPECT_FALSE(r.cleared);
    EXPECT_TRUE(Shows(*l.link.ui, 199));
    EXPECT_TRUE(l.framesSent().empty());
}

// ---- The group ----------------------------------------------------------------------------

class ByCodeGroupTest : public ::testing::Test {
protected:
    // Each test builds a fresh group and finds its widgets by object name; a missing widget fails
    // SetUp, and the test body is then skipped.
    void SetUp() override
    {
        EnsureTestApplication();
        group = std::make_unique<ByCodeGroup>();
        code = field("Edit53");
        digits = field("Edit54");
        read = field("Edit51");
        value = field("Edit50");
        up6 = group->findChild<UpDown*>(QStringLiteral("UpDown6"));
        up7 = group->findChild<UpDown*>(QStringLiteral("UpDown7"));
        ASSERT_TRUE(code && digits && read && value && up6 && up7);
    }

    QLineEdit* field(const char* name) { return group->findChild<QLineEdit*>(QLatin1String(name)); }
    // Each character is sent as a key press with key code 0 and the character as its text, so only
    // the text tells the field what was typed.
    void type(QWidget* w, const QString& text)
    {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
        }
    }
    void backspace(QWidget* w)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
        QApplication::sendEvent(w, &press);
    }
    // On and off are checked separately, because a label, field and arrows that disagree fail
    // both.
    bool digitCountOn() const
    {
        return group->findChild<QLabel*>(QStringLiteral("Label25"))->isEnabled() && digits->isEnabled() &&
               up7->isEnabled();
    }
    bool digitCountOff() const
    {
        return !group->findChild<QLabel*>(QStringLiteral("Label25"))->isEnabled() && !digits->isEnabled() &&
               !up7->isEnabled();
    }

    std::unique_ptr<ByCodeGroup> group;
    QLineEdit* code = nullptr;
    QLineEdit* digits = nullptr;
    QLineEdit* read = nullptr;
    QLineEdit* value = nullptr;
    UpDown* up6 = nullptr;
    UpDown* up7 = nullptr;
};

TEST_F(ByCodeGroupTest, StartsAsDesigned)
{
    // The code starts at 0x30, which is 48, and its arrows range from 0 to 32767 (0x7FFF). The
    // digit count is read-only, so only its arrows change it, from 1 to 8, and the value field
    // holds up to 12 characters.
    EXPECT_EQ(code->text(), QStringLiteral("0x30"));
    EXPECT_EQ(code->maxLength(), 4);
    EXPECT_EQ(up6->position(), 48);
    EXPECT_EQ(up6->minimum(), 0);
    EXPECT_EQ(up6->maximum(), 32767);
    EXPECT_EQ(digits->text(), QStringLiteral("1"));
    EXPECT_TRUE(digits->isReadOnly());
    EXPECT_EQ(up7->minimum(), 1);
    EXPECT_EQ(up7->maximum(), 8);
    EXPECT_TRUE(read->isReadOnly());
    EXPECT_EQ(value->maxLength(), 12);
    EXPECT_TRUE(digitCountOn());
}

// The digit count is on only for classic codes. 0x8C (140) turns it off and 0x8B (139) turns it
// back on; further down, 47 is off and 48 is on, so the edges are 48 and 139.
TEST_F(ByCodeGroupTest, TypingTheCodeFiltersKeysAndSwitchesTheDigitCount)
{
    code->clear();
    type(code, QStringLiteral("0X8c"));
    EXPECT_EQ(code->text(), QStringLiteral("0x8C"));
    EXPECT_EQ(up6->position(), 140);
    EXPECT_TRUE(digitCountOff());

    backspace(code);
    type(code, QStringLiteral("b"));
    EXPECT_EQ(code->text(), QStringLiteral("0x8B"));
    EXPECT_EQ(up6->position(), 139);
    EXPECT_TRUE(digitCountOn());

    // Dropped keys, and a fifth character the field does not take.
    code->clear();
    type(code, QStringLiteral("g-1 z2345"));
    // g, -, the blank and z are dropped, and 5 would be a fifth character past the limit of 4.
    EXPECT_EQ(code->text(), QStringLiteral("1234"));
    EXPECT_TRUE(digitCountOff());
    // A text that is no number changes nothing.
    code->setText(QStringLiteral("3A"));
    EXPECT_EQ(up6->position(), 1234);
    EXPECT_TRUE(digitCountOff());
    code->setText(QStringLiteral("47"));
    EXPECT_TRUE(digitCountOff());
    code->setText(QStringLiteral("48"));
    EXPECT_TRUE(digitCountOn());
}

TEST_F(ByCodeGroupTest, ArrowsStepTheCodeInItsOwnBase)
{
    // Stepping keeps the base of the text: 0x30 goes to 0x31, and decimal 48 goes to 49 and then
    // down to 47, which also turns the digit count off.
    up6->step(true);
    EXPECT_EQ(code->text(), QStringLiteral("0x31"));
    code->setText(QStringLiteral("48"));
    up6->step(true);
    EXPECT_EQ(code->text(), QStringLiteral("49"));
    up6->step(false);
    up6->step(false);
    EXPECT_EQ(code->text(), QStringLiteral("47"));
    EXPECT_TRUE(digitCountOff());

    // Past four characters the text an arrow wrote stays whole.
    code->setText(QStringLiteral("0xFF"));
    up6->step(true);
    EXPECT_EQ(code->text(), QStringLiteral("0x100"));
    EXPECT_EQ(CodeTextValue(code->text()), 256);
    // At the minimum 0 the down arrow leaves the text as it is.
    code->setText(QStringLiteral("0"));
    up6->step(false);
    EXPECT_EQ(code->text(), QStringLiteral("0"));

    // The digit count's arrows write their field, 1 to 8.
    for (int i = 0; i < 10; ++i)
        up7->step(true);
    EXPECT_EQ(digits->text(), QStringLiteral("8"));
    for (int i = 0; i < 10; ++i)
        up7->step(false);
    EXPECT_EQ(digits->text(), QStringLiteral("1"));
}

TEST_F(ByCodeGroupTest, ReadAndWriteThroughTheButtons)
{
    ByCodeLink l;
    l.link.model.setClassic(0x3A, "123456789012");
    auto* read29 = group->findChild<QPushButton*>(QStringLiteral("Button29"));
    auto* write32 = group->findChild<QPushButton*>(QStringLiteral("Button32"));

    // No post: the box of message 39 and nothing sent.
    code->setText(QStringLiteral("0x3A"));
    read->setText(QStringLiteral("old"));
    read29->click();
    EXPECT_EQ(l.link.ui->boxes, QStringList{GetMessage(39)});
    EXPECT_EQ(read->text(), QStringLiteral("old"));

    // With post 3 the read fills the value field and writes the returned 12 into the digit field,
    // above the 8 that its arrows reach.
    group->selectedPostAddress = [] { return QStringLiteral("3"); };
    read29->click();
    EXPECT_EQ(read->text(), QStringLiteral("123456789012"));
    EXPECT_EQ(digits->text(), QStringLiteral("12"));

    // A failed read leaves the value field empty.
    code->setText(QStringLiteral("0x40"));
    read29->click();
    EXPECT_EQ(read->text(), QString());

    code->setText(QStringLiteral("0x3A"));
    // The digit field still says 12 from the read, so 42 is stored padded to twelve digits, and
    // the device sees post 3.
    value->setText(QStringLiteral("42"));
    write32->click();
    EXPECT_TRUE(Shows(*l.link.ui, 98));
    EXPECT_EQ(l.link.model.classic(0x3A), std::optional<std::string>("000000000042"));
    const auto writes = l.device.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].post, 3);
    EXPECT_EQ(writes[0].digits, "000000000042");
}

}  // namespace
