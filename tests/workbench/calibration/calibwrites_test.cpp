/*
 * Checks the password-guarded writes, first the digit fields and frames built into TxBuffer byte
 * for byte, then the password change, parameter writes and edited-value writes against an emulated
 * device on post 1. The fixture gives each test a device that lists 0x4B among its classic codes,
 * holds "A1" in extended 710 and has the password 1234. clear() wipes the request log, the
 * recorded UI and the scripted prompt between phases of one test. Faults pushed on the emulator
 * are taken one per request in order, and Pass() lets a request through unspoilt, so a run of
 * Pass() entries steers a fault onto a chosen request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/adminpassword.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "link/textprotocol.h"
#include "support/device_model.h"
#include "support/recording_ui.h"
#include "support/scripted_prompt.h"
#include "support/totals_device_model.h"
#include "support/totals_link_test.h"
#include "workbench/calibration/caliblist.h"
#include "workbench/calibration/calibwrites.h"

namespace {

// Turns a UTF-8 literal into a QString, so the Cyrillic captions and the password texts compare as
// Qt strings.
QString Q(const char* s) { return QString::fromUtf8(s); }

// ---- The frames -----------------------------------------------------------------------

TEST(ThreeStageFrames, DigitFieldsAndFramesByteForByte)
{
    // One AppendDigitField call: the code byte, the digit count, the value and the exact bytes
    // expected after the start position.
    struct Case {
        uint8_t code;
        uint8_t n;
        uint32_t value;
        // The expected field length is two bytes plus two per digit: four digits give ten bytes,
        // one digit four, nine digits twenty, and zero digits only the two leading bytes.
        Bytes field;  // empty: refused
    };
    const Case cases[] = {
        {0x4A, 4, 42, {0x4A, 0x35, 0x30, 0x4F, 0x30, 0x4F, 0x34, 0x4B, 0x32, 0x4D}},
        {0x4A, 4, 9999, {0x4A, 0x35, 0x39, 0x46, 0x39, 0x46, 0x39, 0x46, 0x39, 0x46}},
        {0x4B, 1, 7, {0x4B, 0x34, 0x37, 0x48}},
        {0x4A, 0, 5, {0x4A, 0x35}},
        {0x4A, 10, 123, {0x4A, 0x35}},
        {0x4A, 9, 999999999, {0x4A, 0x35, 0x39, 0x46, 0x39, 0x46, 0x39, 0x46, 0x39, 0x46, 0x39, 0x46, 0x39, 0x46, 0x39,
                              0x46, 0x39, 0x46, 0x39, 0x46}},
        {0x4A, 4, 10000, {}},
        {0x4A, 1, 10, {}},
    };
    for (const Case& c : cases) {
        // Fills the buffer with a sentinel so that any byte written past the field shows up in the
        // last check of the loop.
        std::fill(TxBuffer, TxBuffer + 64, uint8_t(0xEE));
        // Starts at 3 rather than 0 to prove the field lands at the given position and that pos
        // moves past exactly the bytes it wrote.
        int pos = 3;
        const bool ok = AppendDigitField(c.code, c.n, c.value, pos);
        // A value must fit its digit count. 9999 fits four digits but 10000 does not, and 10 does
        // not fit one digit; a refused field writes nothing and leaves pos where it was.
        EXPECT_EQ(ok, !c.field.empty()) << int(c.n) << " " << c.value;
        EXPECT_EQ(pos, 3 + static_cast<int>(c.field.size()));
        EXPECT_EQ(Bytes(TxBuffer + 3, TxBuffer + pos), c.field);
        EXPECT_EQ(TxBuffer[pos], 0xEE);  // nothing past the field
    }
    // A four-digit field needs ten bytes and only nine are left before the end of the port buffer,
    // so the call must refuse without moving pos.
    int pos = static_cast<int>(kPortBufferSize) - 9;
    EXPECT_FALSE(AppendDigitField(0x4A, 4, 1, pos));  // no room
    EXPECT_EQ(pos, static_cast<int>(kPortBufferSize) - 9);

    // Stage 1 and 2 frames of post 1, and the 11-byte stage 3 read.
    ASSERT_EQ(BuildThreeStageWriteFrame(1, 0x4A, 4, 1234), 19u);
    // A frame is nine bytes around its field: the ten-byte field of 1234 makes the 19-byte write,
    // and the two-byte field of the read makes 11.
    EXPECT_EQ(Bytes(TxBuffer, TxBuffer + 19), (Bytes{0x7F, 0x02, 0x21, 0x5E, 0x4F, 0x30, 0x4A, 0x35, 0x31, 0x4E, 0x32,
                                                     0x4D, 0x33, 0x4C, 0x34, 0x4B, 0x03, 0x03, 0x63}));
    ASSERT_EQ(BuildThreeStageReadFrame(1), 11u);
    EXPECT_EQ(Bytes(TxBuffer, TxBuffer + 11), (Bytes{0x7F, 0x02, 0x21, 0x5E, 0x4E, 0x31, 0x4A, 0x35, 0x03, 0x03, 0x66}));
    // Post 20: group 7.
    ASSERT_EQ(BuildThreeStageWriteFrame(20, 0x4A, 4, 42), 19u);
    EXPECT_EQ(Bytes(TxBuffer, TxBuffer + 19), (Bytes{0x7F, 0x07, 0x25, 0x5A, 0x4F, 0x30, 0x4A, 0x35, 0x30, 0x4F, 0x30,
                                                     0x4F, 0x34, 0x4B, 0x32, 0x4D, 0x03, 0x03, 0x65}));
    // Both builders return 0 when they refuse. Post 0, post 256 and a value too long for its
    // digits all give an empty frame, so posts run from 1 to 255.
    EXPECT_EQ(BuildThreeStageWriteFrame(0, 0x4A, 4, 1), 0u);
    EXPECT_EQ(BuildThreeStageWriteFrame(256, 0x4A, 4, 1), 0u);
    EXPECT_EQ(BuildThreeStageWriteFrame(1, 0x4A, 4, 10000), 0u);
    EXPECT_EQ(BuildThreeStageReadFrame(0), 0u);
}

// ---- The password change and the guarded writes over the line ---------------------------

class GuardedWritesOnTheLine : public TotalsLinkTest<> {
protected:
    // Runs the base set-up first, so that the link and the device model exist before the supported
    // list and extended parameter 710 are set on them.
    void SetUp() override
    {
        TotalsLinkTest::SetUp();
        link.model.setSupportedClassic({0x31, 0x4B, 0x4C, 0x4D});
        link.model.setExtended(710, "A1");
    }
    // Resets the request log, the recorded UI and the scripted prompt, so the next phase of a test
    // counts only its own requests, statuses and prompts.
    void clear()
    {
        link.emu.clearLog();
        ui.clear();
        prompt.clear();
    }
    // The newest calibration status line without its stamp, or an empty string when none was
    // shown.
    QString calibStatus() const { return ui.calibStatus.isEmpty() ? QString() : Unstamped(ui.calibStatus.back()); }
    QString mainStatus() const { return Unstamped(ui.panel(4)); }
    std::vector<QString> plainBoxes() const { return prompt.texts(ScriptedPrompt::Type::Message); }
    // Queues one answer for the new-password input box, then runs the change on post 1. It returns
    // 1 on success, 0 when the device fails or refuses, 2 when the coefficient is not listed and
    // -1 when nothing is sent.
    int changePassword(const char* current, bool ok, const char* fresh)
    {
        prompt.pushInput(ok, Q(fresh));
        return ChangeCalibPassword(1, Q(current));
    }
    // A leading-DEL fault with a count of zero leaves the reply as it is. It only takes its place
    // in the fault queue, so later faults fall on later requests.
    static EmulatorFault Pass() { return {EmulatorFault::Kind::LeadingDel, 0, 0, {}}; }
    static EmulatorFault Fault(EmulatorFault::Kind kind, int count = 0) { return {kind, count, 0, {}}; }
};

TEST_F(GuardedWritesOnTheLine, ThePasswordChangeByteForByte)
{
    // Five requests in all: the two supported lists first, then the three stages.
    EXPECT_EQ(changePassword("1234", true, "42"), 1);
    const auto rs = link.emu.requests();
    ASSERT_EQ(rs.size(), 5u);
    // The two supported lists, then the three stages; the new password 42 as 0, 0, 4, 2.
    EXPECT_EQ(rs[0].bytes, (Bytes{0x7F, 0x02, 0x21, 0x5E, 0x4E, 0x31, 0x03, 0x03, 0x6C}));
    EXPECT_EQ(Asked(rs[1]), "N^");
    EXPECT_EQ(rs[2].bytes, (Bytes{0x7F, 0x02, 0x21, 0x5E, 0x4F, 0x30, 0x4A, 0x35, 0x31, 0x4E, 0x32, 0x4D, 0x33, 0x4C,
                                  0x34, 0x4B, 0x03, 0x03, 0x63}));
    EXPECT_EQ(rs[3].bytes, (Bytes{0x7F, 0x02, 0x21, 0x5E, 0x4F, 0x30, 0x4A, 0x35, 0x30, 0x4F, 0x30, 0x4F, 0x34, 0x4B,
                                  0x32, 0x4D, 0x03, 0x03, 0x61}));
    EXPECT_EQ(rs[4].bytes, (Bytes{0x7F, 0x02, 0x21, 0x5E, 0x4E, 0x31, 0x4A, 0x35, 0x03, 0x03, 0x66}));
    // The device model now holds 42, and the status line shows success with no box.
    EXPECT_EQ(totals.calibPassword(), 42);
    EXPECT_EQ(calibStatus(), GetMessage(141));
    EXPECT_TRUE(ui.boxes.isEmpty());

    // The input box: its caption and prompt, unmasked, starting with the current password.
    const auto calls = prompt.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].type, ScriptedPrompt::Type::Input);
    EXPECT_EQ(calls[0].title, QStringLiteral("Изменение пароля"));
    EXPECT_EQ(calls[0].text, QStringLiteral("Введите новый пароль (4 цифры)"));
    EXPECT_FALSE(calls[0].masked);

    // The terminal shows each stage under its heading.
    for (const QString& heading :
         {QStringLiteral("---- Команда <<запись параметра с паролем 1-й этап>> ----"),
          QStringLiteral("---- Команда <<запись параметра с паролем 2-й этап>> ----"),
          QStringLiteral("---- Команда <<чтение параметра с паролем 3-й этап>> ----")})
        EXPECT_TRUE(ui.memo.contains(heading)) << heading.toStdString();

    // The new password now opens the device.
    clear();
    // The current password goes in as text, so "0042" opens the device just as 42 does, because
    // the digits are taken as a number.
    EXPECT_EQ(changePassword("0042", true, "1234"), 1);
    EXPECT_EQ(totals.calibPassword(), 1234);
}

TEST_F(GuardedWritesOnTheLine, TheDevicesRefusalShowsItsReason)
{
    // A wrong current password: result code 2.
    EXPECT_EQ(changePassword("4321", true, "42"), 0);
    EXPECT_EQ(totals.calibPassword(), 1234);
    EXPECT_EQ(calibStatus(), GetMessage(142));
    EXPECT_EQ(ui.boxes, QStringList{GetMessage(156)});

    // Codes above 9 have no text of their own: the box of code 1.
    clear();
    // Codes 1 to 9 take boxes from 154 upwards: code 1 gives 155, code 2 gives 156 and code 9
    // gives 163. Code 12 falls back to 155.
    totals.setNextResultCode(12);
    EXPECT_EQ(changePassword("1234", true, "42"), 0);
    EXPECT_EQ(calibStatus(), GetMessage(142));
    EXPECT_EQ(ui.boxes, QStringList{GetMessage(155)});

    clear();
    totals.setNextResultCode(9);
    changePassword("1234", true, "42");
    EXPECT_EQ(ui.boxes, QStringList{GetMessage(163)});
}

TEST_F(GuardedWritesOnTheLine, PasswordsOutOfRangeAndCancelSendNothing)
{
    // One attempt with a current password and an optional answer for the input box, and the status
    // message it must end with.
    struct Case {
        const char* current;
        bool asked;  // the input box comes up
        bool ok;
        const char* fresh;
        int status;
    };
    // A blank current password gives 164 without asking. An out-of-range or non-numeric current
    // password gives 168 without asking. A cancelled, out-of-range, empty or spaced new password
    // gives 168 after the box.
    const Case cases[] = {
        {"", false, true, "42", 164},       {"   ", false, true, "42", 164},   {"10000", false, true, "42", 168},
        {"-1", false, true, "42", 168},     {"12a", false, true, "42", 168},   {"1234", true, false, "42", 168},
        {"1234", true, true, "10000", 168}, {"1234", true, true, "-5", 168},   {"1234", true, true, "", 168},
        {"1234", true, true, "4 2", 168},
    };
    for (const Case& c : cases) {
        clear();
        if (c.asked)
            prompt.pushInput(c.ok, Q(c.fresh));
        EXPECT_EQ(ChangeCalibPassword(1, Q(c.current)), -1) << c.current << " / " << c.fresh;
        EXPECT_EQ(calibStatus(), GetMessage(c.status)) << c.current << " / " << c.fresh;
        EXPECT_EQ(prompt.count(ScriptedPrompt::Type::Input), c.asked ? 1 : 0) << c.current;
        // Every queued answer must be taken, so an answer is pushed only for the cases whose box
        // really comes up.
        EXPECT_EQ(prompt.pendingAnswers(), 0u);
    }
    // Checked once after the loop, because no case may send a request at all.
    EXPECT_TRUE(link.emu.requests().empty());
}

TEST_F(GuardedWritesOnTheLine, AValueThatDoesNotFitItsDigitsIsRefusedBeforeStageOne)
{
    const struct {
        uint32_t value;
        int ndigits;
        bool sent;
    } cases[] = {
        {10000, 4, false}, {100, 2, false}, {10, 1, false}, {4294967295u, 9, false}, {5, 300, false},
        {9999, 4, true},   {42, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.ndigits));
        clear();
        ThreeStageWrite w;
        w.addr = 1;
        w.code = 0x4A;
        w.value = c.value;
        w.ndigits = c.ndigits;
        w.password = 1234;
        // The range check runs before the supported lists are asked for, so a refused value leaves
        // the request log empty and shows message 38.
        const int result = WriteParamThreeStage(w);
        if (c.sent) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(link.emu.requests().size(), 5u);
            EXPECT_EQ(calibStatus(), GetMessage(141));
            // Back to the password the other cases start from.
            ASSERT_EQ(changePassword(std::to_string(c.value).c_str(), true, "1234"), 1);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(link.emu.requests().empty()) << "not even the supported lists";
            EXPECT_EQ(calibStatus(), GetMessage(38));
            EXPECT_EQ(totals.calibPassword(), 1234);
        }
        EXPECT_TRUE(ui.boxes.isEmpty());
    }
}

TEST_F(GuardedWritesOnTheLine, ADeviceThatDoesNotListTheCoefficientGetsNoStage)
{
    // Without 0x4B in the classic list, only the two list requests go out, the result is 2 and the
    // status shows message 43.
    link.model.setSupportedClassic({0x31, 0x4C});
    EXPECT_EQ(changePassword("1234", true, "42"), 2);
    EXPECT_EQ(AskedAll(link.emu.requests()), (std::vector<std::string>{"N", "N^"}));
    EXPECT_EQ(calibStatus(), GetMessage(43));

    // A post that does not answer the list leaves no marks of the last one.
    clear();
    link.model.setSupportedClassic({0x31, 0x4B, 0x4C, 0x4D});
    // A full change first, so that the bitmap holds 0x4B before the failed list request.
    ASSERT_EQ(changePassword("1234", true, "1234"), 1);
    EXPECT_TRUE(BitmapHas(CalibParamBitmap, 0x4B));
    clear();
    link.emu.pushFault(Fault(EmulatorFault::Kind::Silence));
    EXPECT_EQ(changePassword("1234", true, "42"), 0);
    EXPECT_EQ(link.emu.requests().size(), 1u);
    // A silent reply to the first list wipes the marks of the list before it, so no stage can run
    // on stale support.
    EXPECT_TRUE(IsWordBufferEmpty(CalibParamBitmap));
    EXPECT_EQ(mainStatus(), GetMessage(16));
}

TEST_F(GuardedWritesOnTheLine, ASilentOrGarbledDeviceAtEachStage)
{
    struct Case {
        const char* what;
        // Stages 1 to 3 are requests 3 to 5, after the two list requests, so the request count of
        // each case is 2 plus its stage.
        int stage;             // 1 to 3: the stage whose reply is spoilt
        EmulatorFault fault;
        int calibStatus;       // 0: none new
        int mainStatus;        // 0: none new
        size_t requests;
    };
    // A fault at stage 1 or 2 reports only in the main status panel. A fault at stage 3 reports
    // only in the calibration status line.
    const Case cases[] = {
        {"stage 1 silent", 1, Fault(EmulatorFault::Kind::Silence), 0, 16, 3},
        {"stage 1 CAN", 1, {EmulatorFault::Kind::Replace, 0, 0, {0x18}}, 0, 17, 3},
        {"stage 1 NAK", 1, {EmulatorFault::Kind::Replace, 0, 0, {0x15}}, 0, 101, 3},
        {"stage 2 silent", 2, Fault(EmulatorFault::Kind::Silence), 0, 16, 4},
        {"stage 2 other byte", 2, {EmulatorFault::Kind::Replace, 0, 0, {0x41}}, 0, 18, 4},
        {"stage 3 silent", 3, Fault(EmulatorFault::Kind::Silence), 16, 0, 5},
        {"stage 3 not STX", 3, {EmulatorFault::Kind::Replace, 0, 0, {0x06}}, 19, 0, 5},
        {"stage 3 three DEL", 3, Fault(EmulatorFault::Kind::LeadingDel, 3), 19, 0, 5},
        {"stage 3 short", 3, Fault(EmulatorFault::Kind::Truncate, 10), 19, 0, 5},
        {"stage 3 checksum", 3, Fault(EmulatorFault::Kind::BadChecksum), 20, 0, 5},
        // Result characters "00:2" under a checksum that holds: no result code to show.
        {"stage 3 no digit", 3,
         {EmulatorFault::Kind::Replace, 0, 0,
          {0x02, 0x4A, 0x35, 0x30, 0x4F, 0x30, 0x4F, 0x3A, 0x45, 0x32, 0x4D, 0x03, 0x03, 0x41}},
         19, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        // The two list requests, then the stages before the spoilt one, pass.
        for (int i = 0; i < 1 + c.stage; ++i)
            link.emu.pushFault(Pass());
        link.emu.pushFault(c.fault);
        EXPECT_EQ(changePassword("1234", true, "1234"), 0);
        EXPECT_EQ(link.emu.requests().size(), c.requests);
        if (c.calibStatus != 0) {
            EXPECT_EQ(calibStatus(), GetMessage(c.calibStatus));
        } else {
            EXPECT_TRUE(ui.calibStatus.isEmpty());
        }
        if (c.mainStatus != 0) {
            EXPECT_EQ(mainStatus(), GetMessage(c.mainStatus));
        }
        EXPECT_TRUE(ui.boxes.isEmpty());
        // Drops any fault left in the queue, so it cannot fall on the next case's requests.
        link.emu.clearFaults();
    }
    // Two DEL bytes before the reply are taken.
    clear();
    // Two leading DEL bytes at stage 3 still give success, while the three-DEL case above is
    // refused with message 19.
    for (int i = 0; i < 4; ++i)
        link.emu.pushFault(Pass());
    link.emu.pushFault(Fault(EmulatorFault::Kind::LeadingDel, 2));
    EXPECT_EQ(changePassword("1234", true, "1234"), 1);
    EXPECT_EQ(calibStatus(), GetMessage(141));
}

TEST_F(GuardedWritesOnTheLine, AnEditedValueUnderThePassword)
{
    // Row 4 (extended 710) goes as an extended write.
    EXPECT_TRUE(WriteCalibParamWithPassword(1, Q("1234"), 710, Q("5")));
    EXPECT_EQ(AskedAll(link.emu.requests()), (std::vector<std::string>{"OJ1234", "MQ710A5", "NJ"}));
    EXPECT_EQ(calibStatus(), QStringLiteral("Операция юстировки успешно произведена"));
    EXPECT_EQ(link.model.extended(710), "A5");

    // A wrong password: code 2 in the status line, the value stays.
    clear();
    // A wrong password stops the write: the status names the reason, extended 710 keeps "A5" and
    // no plain box comes up.
    EXPECT_FALSE(WriteCalibParamWithPassword(1, Q("1111"), 710, Q("7")));
    EXPECT_EQ(calibStatus(), QStringLiteral("Неверный пароль"));
    EXPECT_EQ(link.model.extended(710), "A5");
    EXPECT_TRUE(plainBoxes().empty());

    // A device that refuses the value itself: its reason, no result read.
    clear();
    EXPECT_FALSE(WriteCalibParamWithPassword(1, Q("1234"), 711, Q("7")));
    EXPECT_EQ(AskedAll(link.emu.requests()), (std::vector<std::string>{"OJ1234", "MQ711A7"}));
    int deviceCode = 0;
    // The expected text is built from the device's error reply with the same two helpers the code
    // uses, so the status must match what they give.
    const int refusal = ErrorReplyMessageId(Q("T9"), &deviceCode);
    EXPECT_EQ(calibStatus(), TextResultMessage(refusal, deviceCode));

    // A classic code: as many digits as the text has; a text that is no whole number is
    // refused after the password.
    clear();
    link.model.setClassic(0x4D, "0");
    // The text is checked only after the password has gone out, so a text that is not a whole
    // number stops after one request with message 223.
    EXPECT_FALSE(WriteCalibParamWithPassword(1, Q("1234"), 0x4D, Q("12x")));
    EXPECT_EQ(AskedAll(link.emu.requests()), std::vector<std::string>{"OJ1234"});
    EXPECT_EQ(calibStatus(), GetMessage(223));
    clear();
    // A classic code takes as many digits as the text has, so "007" goes as three digits.
    EXPECT_TRUE(WriteCalibParamWithPassword(1, Q("1234"), 0x4D, Q("007")));
    EXPECT_EQ(AskedAll(link.emu.requests()), (std::vector<std::string>{"OJ1234", "OM007", "NJ"}));

    // The password is checked before anything is sent.
    clear();
    // An empty password and one over four digits each bring a plain box before any request.
    EXPECT_FALSE(WriteCalibParamWithPassword(1, Q(""), 710, Q("5")));
    EXPECT_FALSE(WriteCalibParamWithPassword(1, Q("10000"), 710, Q("5")));
    EXPECT_EQ(plainBoxes(), (std::vector<QString>{QStringLiteral("Не введён пароль!"), GetMessage(168)}));
    EXPECT_TRUE(link.emu.requests().empty());

    // A silent password write and a silent result read.
    clear();
    // The first pushed fault hits the password write. In the next run, two passes put the silence
    // on the third request, the result read, and each failure has its own box.
    link.emu.pushFault(Fault(EmulatorFault::Kind::Silence));
    EXPECT_FALSE(WriteCalibParamWithPassword(1, Q("1234"), 710, Q("5")));
    EXPECT_EQ(plainBoxes(), std::vector<QString>{QStringLiteral("Ошибка при записи пароля")});
    clear();
    link.emu.pushFault(Pass());
    link.emu.pushFault(Pass());
    link.emu.pushFault(Fault(EmulatorFault::Kind::Silence));
    EXPECT_FALSE(WriteCalibParamWithPassword(1, Q("1234"), 710, Q("5")));
    EXPECT_EQ(plainBoxes(), std::vector<QString>{QStringLiteral("Ошибка при чтении подтверждения записи параметра")});
}

}  // namespace
