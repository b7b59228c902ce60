/*
 * Tests the calibration procedure in two halves. The first half checks the pure functions: the
 * expected coefficient shown before a write, exact decimals, the field parsers and key filters,
 * the reading prepared for the device, and the result-code tables. The second half runs
 * RunCalibrationWrite and RunSiblingCalibration over the emulated line with TotalsDeviceModel
 * answering. It checks the requests in order through AskedAll, the boxes shown and the guarded
 * operations the model took, and with injected faults it checks the stage at which each failure
 * stops.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/adminpassword.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "support/device_model.h"
#include "support/recording_ui.h"
#include "support/scripted_prompt.h"
#include "support/totals_device_model.h"
#include "support/totals_link_test.h"
#include "workbench/calibration/calibprocedure.h"

namespace {

// These are box texts the line tests compare whole; each refusal ends with kNotDone on a line of
// its own.
const QString kNotDone = QStringLiteral("\nЮстировка НЕ произведена");
const QString kDone = QStringLiteral("Операция юстировки успешно произведена");
const QString kNoPassword = QStringLiteral("Не введён пароль!") + kNotDone;
const QString kBadPassword = QStringLiteral("Введен не корректный пароль") + kNotDone;
const QString kBadReading = QStringLiteral("Значение мерника некорректно!") + kNotDone;
const QString kPasswordNotWritten = QStringLiteral("Ошибка при записи пароля.") + kNotDone;
const QString kStep01 = QStringLiteral("Неверная разрядность показаний мерника. Дискретность должна быть 0.1") + kNotDone;
const QString kStep02 = QStringLiteral("Неверная разрядность показаний мерника. Дискретность должна быть 0.2") + kNotDone;
const QString kTooManyDigits =
    QStringLiteral("Неверная разрядность показаний мерника. Количество разрядов не должно превышать 8") + kNotDone;
const QString kNotConverted = QStringLiteral("Ошибка преобразования показаний мерника.") + kNotDone;
const QString kReadingNotWritten = QStringLiteral("Ошибка при записи показаний мерника") + kNotDone;
// Unlike the refusals, this text carries no kNotDone line.
const QString kResultNotRead = QStringLiteral("Ошибка при чтении подтверждения операции юстировки");

// The test literals are UTF-8.
QString Q(const char* s) { return QString::fromUtf8(s); }

// ---- Without a line -------------------------------------------------------------------

TEST(ExpectedCoefficient, TheTable)
{
    struct Case {
        const char* k;
        const char* dose;
        const char* reading;
        bool format41;
        const char* shown;
    };
    // An empty shown means no coefficient. Worked case: K 1, dose 100 and reading 99,0 give 990
    // tenths over 1000, which is 0.99 and inside the bounds; 111,0 gives 1.11, which is above
    // them.
    const Case cases[] = {
        // K4 = 10000, M = 1020 tenths, dose 100 litres: 1.02.
        {"1", "100", "102,0", false, "1,0200"},
        {"1", "100", "99,0", false, "0,9900"},
        {"1", "100", "111,0", false, ""},
        // 1.1 and 0.9 are compared as stored in single precision: the first lies above 1.1,
        // the second below 0.9, so neither is shown.
        {"1", "100", "110,0", false, ""},
        {"1", "100", "90,0", false, ""},
        // The device receives 1022 tenths for "102,2"; the single-precision 102.2 times 10
        // would be cut to 1021.
        {"1", "100", "102,2", false, "1,0220"},
        {"1", "100", "102.2", false, "1,0220"},
        {" 1 ", " 100 ", " 102,2 ", false, "1,0220"},
        // Under 4 / 1 the reading counts in hundredths.
        {"1", "100", "102,25", true, "1,0225"},
        {"1", "100", "102,259", true, "1,0225"},
        {"1", "100", "102,25", false, "1,0220"},
        // K4 is K x 10000 cut, not rounded.
        {"1,0234", "100", "100", false, "1,0234"},
        {"0,98765", "100", "100", false, "0,9876"},
        {"1.0234", "100", "100", false, "1,0234"},
        // A last digit exactly half way goes up: 330 / 320 = 1.03125.
        {"1", "32", "33,0", false, "1,0313"},
        // The ends of the dose and the reading.
        {"1", "8", "8", false, "1,0000"},
        {"1", "30000", "30000", false, "1,0000"},
        {"1", "7", "7,0", false, ""},
        {"1", "100000", "100", false, ""},
        {"1", "100", "7,9", false, ""},
        {"1", "3000", "30000,1", false, ""},
        // Nothing to compute with.
        {"---", "100", "102,0", false, ""},
        {"", "100", "102,0", false, ""},
        {"1", "", "102,0", false, ""},
        {"1", "100", "", false, ""},
        {"1", "abc", "102,0", false, ""},
        {"1", "-100", "102,0", false, ""},
        {"1", "100", "1.2.3", false, ""},
        {"1", "100", "10,2,0", false, ""},
        {"1", "100", "1e2", false, ""},
        {"x", "100", "102,0", false, ""},
    };
    // A failure names the inputs and the format, 4/1 or 5/0.
    for (const Case& c : cases)
        EXPECT_EQ(ExpectedCoefficientText(Q(c.k), Q(c.dose), Q(c.reading), c.format41), Q(c.shown))
            << c.k << " / " << c.dose << " / " << c.reading << (c.format41 ? " 4/1" : " 5/0");
}

TEST(ExpectedCoefficient, ExactDecimalsAndTheFields)
{
    // Gives the text's value times 10 to the given power, with extra digits cut: "0,00019" at 4 is
    // 1.9, cut to 1. Either side of the separator may be empty but not both; an overflow or a
    // second separator gives nullopt.
    EXPECT_EQ(TruncatedDecimal(Q("102,2"), 1), 1022);
    EXPECT_EQ(TruncatedDecimal(Q("102,29"), 1), 1022);
    EXPECT_EQ(TruncatedDecimal(Q("0,00019"), 4), 1);
    EXPECT_EQ(TruncatedDecimal(Q("-1,5"), 1), -15);
    EXPECT_EQ(TruncatedDecimal(Q(",5"), 1), 5);
    EXPECT_EQ(TruncatedDecimal(Q("5,"), 1), 50);
    EXPECT_EQ(TruncatedDecimal(Q("99999999999999999999"), 4), std::nullopt);
    EXPECT_EQ(TruncatedDecimal(Q(","), 1), std::nullopt);
    EXPECT_EQ(TruncatedDecimal(Q("1,2.3"), 1), std::nullopt);

    // Dot and comma both separate; each result is compared exactly with the float literal.
    EXPECT_EQ(ReadingValue(Q("102.2")), 102.2f);
    EXPECT_EQ(ReadingValue(Q("102,2")), 102.2f);
    EXPECT_EQ(ReadingValue(Q("30000,1")), 30000.1f);
    EXPECT_EQ(ReadingValue(Q("1.2.3")), std::nullopt);
    EXPECT_EQ(ReadingValue(Q("")), std::nullopt);

    // Outer spaces are trimmed; an inner space or a number too long gives -1, not nullopt.
    EXPECT_EQ(DoseValue(Q(" 100 ")), 100);
    EXPECT_EQ(DoseValue(Q("1 00")), -1);
    EXPECT_EQ(DoseValue(Q("99999999999")), -1);

    // Digits and the two control codes pass both filters, dot and comma pass only the reading's,
    // and the characters tried last are refused by both.
    for (QChar c : QStringLiteral("0123456789"))
        EXPECT_TRUE(CalibDoseCharAllowed(c) && CalibReadingCharAllowed(c));
    for (QChar c : {QChar(8), QChar(22)})
        EXPECT_TRUE(CalibDoseCharAllowed(c) && CalibReadingCharAllowed(c));
    for (QChar c : {QChar(','), QChar('.')}) {
        EXPECT_FALSE(CalibDoseCharAllowed(c));
        EXPECT_TRUE(CalibReadingCharAllowed(c));
    }
    for (QChar c : {QChar('-'), QChar('e'), QChar(' '), QChar(3), QChar(24), QChar(0x0431)})
        EXPECT_FALSE(CalibDoseCharAllowed(c) || CalibReadingCharAllowed(c)) << c.unicode();
}

TEST(CalibReading, ForTheDevice)
{
    struct Case {
        const char* text;
        bool format41;
        int64_t value;
        QString refusal;
    };
    // The value is in tenths under 5/0 and in hundredths under 4/1, or -100 with the refusal box
    // otherwise. "1234567,8" is 12345678 in tenths, eight digits, but 123456780 in hundredths,
    // nine digits, so 4/1 refuses it.
    const Case cases[] = {
        {"12.3", false, 123, {}},
        {"12,3", true, 1230, {}},
        {"45,67", true, 4567, {}},
        {"45,67", false, -100, kStep01},
        {"12", false, 120, {}},
        {"12", true, 1200, {}},
        {"12,345", false, -100, kStep01},
        {"12,345", true, -100, kStep02},
        {"12,", false, -100, kStep01},
        {"12,", true, -100, kStep02},
        {"1,2,3", false, -100, kStep01},
        // Nine digits without a separator get ",0" and are too long.
        {"000000102", false, -100, kTooManyDigits},
        {"1234567,8", false, 12345678, {}},
        // Under 4 / 1 the same text needs nine digits.
        {"1234567,8", true, -100, kNotConverted},
        {"0029999,9", false, 299999, {}},
        {"0029999,9", true, -100, kNotConverted},
    };
    for (const Case& c : cases) {
        const ReadingForDevice r = PrepareReadingForDevice(Q(c.text), c.format41);
        EXPECT_EQ(r.value, c.value) << c.text << (c.format41 ? " 4/1" : " 5/0");
        EXPECT_EQ(r.refusal, c.refusal) << c.text << (c.format41 ? " 4/1" : " 5/0");
    }
}

TEST(CalibResult, TheTables)
{
    // Codes outside the table, up to the largest uint64, get the unknown-code text followed by the
    // number. The sibling's table agrees on 0 to 4 and 7 and knows none of 5, 6, 8, 13, 14 and 99.
    EXPECT_EQ(CalibResultText(0), kDone);
    EXPECT_EQ(CalibResultText(6), QStringLiteral("Превышено максимальное количество операций записей суммарника"));
    EXPECT_EQ(CalibResultText(14), QStringLiteral("Некорректное значение параметра"));
    EXPECT_EQ(CalibResultText(15), QStringLiteral("Неизвестный код ошибки 15"));
    EXPECT_EQ(CalibResultText(18446744073709551615ULL), QStringLiteral("Неизвестный код ошибки 18446744073709551615"));
    for (uint64_t code : {0, 1, 2, 3, 4, 7})
        EXPECT_EQ(SiblingCalibResultText(code), CalibResultText(code)) << code;
    for (uint64_t code : {5, 6, 8, 13, 14, 99})
        EXPECT_EQ(SiblingCalibResultText(code), QStringLiteral("Неизвестный код ошибки ") + QString::number(code));
}

// ---- The writes over the line ----------------------------------------------------------

class CalibWriteOnTheLine : public TotalsLinkTest<> {
protected:
    void SetUp() override
    {
        // Runs after the fixture's set-up, so every test starts with the protocol unknown,
        // whatever an earlier test settled.
        TotalsLinkTest::SetUp();
        DeviceProtocolState = kProtocolUnknown;
    }
    std::vector<QString> boxes() const { return prompt.texts(ScriptedPrompt::Type::Message); }
    // Lets one test check its parts apart: the emulator's log, the recorded UI and the prompt
    // start again, while the totals model's records do not.
    void clear()
    {
        link.emu.clearLog();
        ui.clear();
        prompt.clear();
    }
    // Pass is a fault under which the exchange still succeeds: three of them queued before Silence
    // put the silence on the fourth request, the result read.
    static EmulatorFault Pass() { return {EmulatorFault::Kind::LeadingDel, 0, 0, {}}; }
    static EmulatorFault Silence() { return {EmulatorFault::Kind::Silence, 0, 0, {}}; }
};

TEST_F(CalibWriteOnTheLine, TheReadingGoesAsClassic0x4BWhenTheDeviceHasNoParameter75)
{
    const auto out = RunCalibrationWrite(1, Q("1234"), Q("102,2"), false);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->confirmed());
    // Reading by text is off, so the model passes 'M' 75 on to the classic model; 102,2 in tenths
    // is 1022, padded to eight digits for 0x4B.
    const auto rs = link.emu.requests();
    // The password, the text write of 75 that the device refuses, the reading in tenths as 8
    // digits, the result read.
    EXPECT_EQ(AskedAll(rs), (std::vector<std::string>{"OJ1234", "MQ75A1022D1", "OK00001022", "NJ"}));
    for (const auto& r : rs)
        EXPECT_TRUE(r.checksumOk && r.complementsOk);
    // Pins the whole 0x4B frame as it went on the line.
    EXPECT_EQ(rs[2].bytes, (Bytes{0x7F, 0x02, 0x21, 0x5E, 0x4F, 0x30, 0x4B, 0x34, 0x30, 0x4F, 0x30, 0x4F, 0x30, 0x4F,
                                  0x30, 0x4F, 0x31, 0x4E, 0x30, 0x4F, 0x32, 0x4D, 0x32, 0x4D, 0x03, 0x03, 0x67}));
    EXPECT_EQ(boxes(), std::vector<QString>{kDone});
    // Only the 0x4B write that was taken is recorded as guarded; the refused text write is not.
    const auto g = totals.guarded();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].code, 0x4B);
    EXPECT_EQ(g[0].value, "00001022");
}

TEST_F(CalibWriteOnTheLine, ParameterSeventyFiveFirstAndHundredthsUnderFourOne)
{
    // With the text road taken, no classic 0x4B write follows.
    totals.setReadingByText(true);
    auto out = RunCalibrationWrite(1, Q("1234"), Q("102,2"), false);
    ASSERT_TRUE(out && out->confirmed());
    EXPECT_EQ(AskedAll(link.emu.requests()), (std::vector<std::string>{"OJ1234", "MQ75A1022D1", "NJ"}));

    // The text goes as typed; the classic road would carry hundredths.
    clear();
    totals.setReadingByText(false);
    // Under 4/1 the refused text write falls back to 0x4B with 45.67 in hundredths, 4567.
    out = RunCalibrationWrite(1, Q("1234"), Q("45.67"), true);
    ASSERT_TRUE(out && out->confirmed());
    EXPECT_EQ(AskedAll(link.emu.requests()), (std::vector<std::string>{"OJ1234", "MQ75A4567D2", "OK00004567", "NJ"}));
}

TEST_F(CalibWriteOnTheLine, ResultCodesAndTheSiblingsShorterTable)
{
    // 4321 is not the model's 1234, so the model answers 2, and that box differs from
    // kBadPassword, which comes from the local input check.
    auto out = RunCalibrationWrite(1, Q("4321"), Q("100"), false);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->code, 2u);
    EXPECT_EQ(boxes(), std::vector<QString>{QStringLiteral("Неверный пароль")});

    clear();
    // The next code set overrides the result once, whatever the password.
    totals.setNextResultCode(6);
    RunCalibrationWrite(1, Q("1234"), Q("100"), false);
    EXPECT_EQ(boxes(), std::vector<QString>{QStringLiteral("Превышено максимальное количество операций записей суммарника")});

    // The sibling model: the password, then straight the result read; nothing else written.
    clear();
    totals.setNextResultCode(6);
    // The sibling's table has no 6, so the box shows it as unknown.
    out = RunSiblingCalibration(1, Q("1234"));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(AskedAll(link.emu.requests()), (std::vector<std::string>{"OJ1234", "NJ"}));
    EXPECT_EQ(boxes(), std::vector<QString>{QStringLiteral("Неизвестный код ошибки 6")});

    clear();
    out = RunSiblingCalibration(1, Q("1234"));
    EXPECT_TRUE(out && out->confirmed());
    EXPECT_EQ(boxes(), std::vector<QString>{kDone});
}

TEST_F(CalibWriteOnTheLine, AReadingOfTheWrongStepIsRefusedAfterThePassword)
{
    struct Case {
        const char* reading;
        bool format41;
        QString box;
    };
    const Case cases[] = {
        {"45,67", false, kStep01},
        {"12,345", true, kStep02},
        {"000000102", false, kTooManyDigits},
        {"0029999,9", true, kNotConverted},
    };
    // Each refusal comes after the password went out: the stage is Request and OJ1234 is the only
    // request.
    for (const Case& c : cases) {
        clear();
        const auto out = RunCalibrationWrite(1, Q("1234"), Q(c.reading), c.format41);
        ASSERT_TRUE(out.has_value()) << c.reading;
        EXPECT_EQ(out->stage, GuardedStage::Request) << c.reading;
        EXPECT_EQ(AskedAll(link.emu.requests()), std::vector<std::string>{"OJ1234"}) << c.reading;
        EXPECT_EQ(boxes(), std::vector<QString>{c.box}) << c.reading;
    }
}

TEST_F(CalibWriteOnTheLine, InputThatDoesNotHoldSendsNothing)
{
    struct Case {
        const char* password;
        const char* reading;
        QString box;
    };
    // Password and reading are checked before the line is touched: blank, non-numeric or
    // out-of-range passwords, and readings outside 8 to 30000 or malformed.
    const Case cases[] = {
        {"", "100", kNoPassword},        {"  ", "100", kNoPassword},      {"10000", "100", kBadPassword},
        {"-1", "100", kBadPassword},     {"12a", "100", kBadPassword},    {"1234", "", kBadReading},
        {"1234", "7,9", kBadReading},    {"1234", "30000,1", kBadReading}, {"1234", "1.2.3", kBadReading},
        {"1234", ",", kBadReading},
    };
    for (const Case& c : cases) {
        prompt.clear();
        EXPECT_FALSE(RunCalibrationWrite(1, Q(c.password), Q(c.reading), false).has_value());
        EXPECT_EQ(boxes(), std::vector<QString>{c.box}) << c.password << " / " << c.reading;
    }
    prompt.clear();
    EXPECT_FALSE(RunSiblingCalibration(1, Q("99999")).has_value());
    EXPECT_EQ(boxes(), std::vector<QString>{kBadPassword});
    // None of the refused runs sent a request.
    EXPECT_TRUE(link.emu.requests().empty());
}

TEST_F(CalibWriteOnTheLine, FailuresOfTheLineAndOfTheDevice)
{
    // No calibration on this device: the reading is refused on both roads.
    totals.setReadingReply(0x15);
    auto out = RunCalibrationWrite(1, Q("1234"), Q("100"), false);
    EXPECT_EQ(out->stage, GuardedStage::Request);
    EXPECT_EQ(boxes(), std::vector<QString>{kReadingNotWritten});
    EXPECT_EQ(link.emu.requests().size(), 3u);  // no result read
    // Restored so that the later parts have the calibration.
    totals.setReadingReply(0x06);

    // A silent password write, then a silent result read.
    clear();
    // With silence on the first request, only the password write went out.
    link.emu.pushFault(Silence());
    out = RunCalibrationWrite(1, Q("1234"), Q("100"), false);
    EXPECT_EQ(out->stage, GuardedStage::Password);
    EXPECT_EQ(boxes(), std::vector<QString>{kPasswordNotWritten});
    EXPECT_EQ(link.emu.requests().size(), 1u);

    clear();
    for (int i = 0; i < 3; ++i)
        link.emu.pushFault(Pass());
    link.emu.pushFault(Silence());
    out = RunCalibrationWrite(1, Q("1234"), Q("100"), false);
    EXPECT_EQ(out->stage, GuardedStage::Result);
    EXPECT_EQ(boxes(), std::vector<QString>{kResultNotRead});

    // A known administrator password goes first; refused, it stops everything and is told in
    // the calibration status line only.
    clear();
    // 77 is not the link model's password, so the administrator write MQ501A77 is refused and
    // stops the run at Before.
    AdminPassword = 77;
    out = RunCalibrationWrite(1, Q("1234"), Q("100"), false);
    EXPECT_EQ(out->stage, GuardedStage::Before);
    EXPECT_EQ(AskedAll(link.emu.requests()), std::vector<std::string>{"MQ501A77"});
    EXPECT_TRUE(boxes().empty());
    ASSERT_FALSE(ui.calibStatus.isEmpty());
    EXPECT_TRUE(ui.calibStatus.back().endsWith(GetMessage(108))) << ui.calibStatus.back().toStdString();

    clear();
    // With 77 now the link model's password, the administrator write is taken and the sibling run
    // goes on.
    link.model.setPassword(77);
    out = RunSiblingCalibration(1, Q("1234"));
    EXPECT_TRUE(out && out->confirmed());
    EXPECT_EQ(AskedAll(link.emu.requests()), (std::vector<std::string>{"MQ501A77", "OJ1234", "NJ"}));
}

}  // namespace
