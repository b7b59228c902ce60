/*
 * Checks the totalizer preset at three levels. First come the helpers that parse the value and
 * password texts, build the preset frame, pick the result text and choose the dialog's post
 * address. Next is the password-guarded exchange run over an emulated line through
 * RunTotalizerPreset and RunPasswordGuarded. Last are the TfSetTotalizers dialog and the main
 * window's action that opens it. The line tests share the TotalsLinkTest fixture: its emulator
 * logs every request and applies queued faults to the following replies in order, and its totals
 * model records what the device was set to. A full run is password write, preset, result read, so
 * the number of logged requests shows where a run stopped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolBar>

#include "link/adminpassword.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "platform/guardedtabwidget.h"
#include "support/device_model.h"
#include "support/line_holder.h"
#include "support/recording_ui.h"
#include "support/scripted_prompt.h"
#include "support/test_app.h"
#include "support/totals_device_model.h"
#include "support/totals_link_test.h"
#include "support/window_setup.h"
#include "workbench/mainwindow.h"
#include "workbench/calibration/passwordguard.h"
#include "workbench/calibration/presetdialog.h"

namespace {

using namespace std::chrono_literals;

// Texts the code under test shows in prompt boxes, compared exactly, so a change of wording in the
// application must be made here too.
const QString kNoPassword = QStringLiteral("Не введен пароль");
const QString kBadInput = QStringLiteral("Введены некорректные данные");
const QString kPasswordNotWritten = QStringLiteral("Ошибка при записи пароля.\nПредустановка НЕ произведена");
const QString kResultNotRead = QStringLiteral("Ошибка при чтении подтверждения парольной операции");
const QString kLitresDone = QStringLiteral("Предустановка литрового суммарника успешно произведена");
const QString kKilogramsDone = QStringLiteral("Предустановка килограммового суммарника успешно произведена");

// Appends `pair` n times, e.g. Repeat({0x30, 0x4F}, 8) gives 16 bytes; an n of zero or below gives
// an empty buffer.
Bytes Repeat(const Bytes& pair, int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.insert(out.end(), pair.begin(), pair.end());
    return out;
}

// Joins the parts in the order given, so a frame can be written as a fixed head, a repeated digit
// run and a fixed tail.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- Without a line -------------------------------------------------------------------

TEST(PresetInput, ValueAndPasswordTexts)
{
    // The value parser trims outer spaces and accepts leading zeros up to 2^32-1. It refuses one
    // past that, signs, fractions, inner spaces, letters and blank text, so an overflow gives no
    // value rather than a wrapped one.
    struct ValueCase {
        const char* text;
        std::optional<uint32_t> value;
    } const values[] = {
        {"0", 0u},          {" 42 ", 42u},        {"4294967295", 4294967295u}, {"0000000007", 7u},
        {"4294967296", {}}, {"9999999999", {}},   {"", {}},                    {"  ", {}},
        {"-1", {}},         {"+1", {}},           {"1.5", {}},                 {"1 2", {}},
        {"12a", {}},
    };
    for (const ValueCase& c : values)
        EXPECT_EQ(ParsePresetValue(QString::fromUtf8(c.text)), c.value) << c.text;

    // Passwords run from 0 to 9999 after trimming, and "0042" gives 42. A fifth digit, a sign or a
    // number too long for any int gives no value.
    struct PasswordCase {
        const char* text;
        std::optional<int> password;
    } const passwords[] = {
        {"1234", 1234}, {"0", 0},    {" 9999 ", 9999}, {"0042", 42},  {"10000", {}}, {"-1", {}},
        {"12a", {}},    {"", {}},    {"   ", {}},       {"1 2", {}},   {"+5", {}},     {"99999999999999999999", {}},
    };
    for (const PasswordCase& c : passwords)
        EXPECT_EQ(ParseCalibPassword(QString::fromUtf8(c.text)), c.password) << c.text;
}

// BuildTotalizerPresetFrame writes into the shared TxBuffer and returns the length built, 0
// meaning it built nothing.
TEST(PresetFrame, ByteForByte)
{
    // Post 1, litres, 0: eight '0' digits and no high digits.
    const Bytes zero = Concat({{0x7F, 0x02, 0x21, 0x5E, 0x36, 0x49, 0x31, 0x4E},
                               Repeat({0x30, 0x4F}, 8),
                               {0x03, 0x03, 0x65}});
    // A value below 10^8 gives 27 bytes: an 8-byte head, 8 digit pairs (16 bytes) and a 3-byte
    // tail.
    ASSERT_EQ(BuildTotalizerPresetFrame(1, kLitreTotalizer, 0), 27u);
    EXPECT_EQ(Bytes(TxBuffer, TxBuffer + 27), zero);

    // Post 20 (group 7), kilograms, 100,000,000: low part "00000000", then the 10^9 and 10^8
    // digits "0" and "1".
    const Bytes hundredMillion = Concat({{0x7F, 0x07, 0x25, 0x5A, 0x36, 0x49, 0x33, 0x4C},
                                         Repeat({0x30, 0x4F}, 8),
                                         {0x30, 0x4F, 0x31, 0x4E, 0x03, 0x03, 0x62}});
    // Two more digit pairs for the 10^9 and 10^8 places make 27 + 4 = 31 bytes.
    ASSERT_EQ(BuildTotalizerPresetFrame(20, kKilogramTotalizer, 100000000), 31u);
    EXPECT_EQ(Bytes(TxBuffer, TxBuffer + 31), hundredMillion);

    // A totalizer type that is neither constant, here 2, and post 0 are both refused with length
    // 0.
    EXPECT_EQ(BuildTotalizerPresetFrame(1, 2, 5), 0u);
    EXPECT_EQ(BuildTotalizerPresetFrame(0, kLitreTotalizer, 5), 0u);
    // 99,999,999 still fits the eight low digits, so the high pairs appear only from 10^8 upward.
    EXPECT_EQ(BuildTotalizerPresetFrame(1, kLitreTotalizer, 99999999), 27u);
}

// Code 0 gives a success text that depends on the totalizer type. Codes with no entry of their own
// fall through to a text carrying the number.
TEST(PresetResult, TheTable)
{
    EXPECT_EQ(PresetResultText(kLitreTotalizer, 0), kLitresDone);
    EXPECT_EQ(PresetResultText(kKilogramTotalizer, 0), kKilogramsDone);
    EXPECT_EQ(PresetResultText(kLitreTotalizer, 1), QStringLiteral("Ошибка без указания причины"));
    EXPECT_EQ(PresetResultText(kKilogramTotalizer, 2), QStringLiteral("Неверный пароль"));
    EXPECT_EQ(PresetResultText(kLitreTotalizer, 7), QStringLiteral("Неизвестный код ошибки 7"));
    // The code is 64-bit, so a number past 32 bits is printed in full, not cut.
    EXPECT_EQ(PresetResultText(kLitreTotalizer, 12345678901234ULL),
              QStringLiteral("Неизвестный код ошибки 12345678901234"));
}

// PresetDialogAddress(page, fallback, sources) reads the source for the active page: 0 the
// selected post's text, 1 the parameter page, 2 the dispensing page. When that source is unset it
// returns the fallback, 7 here, without a status message.
TEST(PresetAddress, ByTheActivePage)
{
    // GetMessage is compared below, so the message table must be loaded first.
    EnsureMessageTable();
    RecordingUi ui;
    // Routes status-panel writes into the recording UI so panel 4 can be read back; the pointer is
    // cleared at the end because `ui` is local.
    SetLinkUi(&ui);
    PresetAddressSources none;
    PresetAddressSources all;
    std::optional<QString> selected = QStringLiteral(" 12 ");
    all.selectedPostAddress = [&] { return selected; };
    all.parameterPageAddress = [] { return 34; };
    all.dispensingPageAddress = [] { return 56; };

    EXPECT_EQ(PresetDialogAddress(0, 7, all), 12);
    EXPECT_EQ(PresetDialogAddress(1, 7, all), 34);
    EXPECT_EQ(PresetDialogAddress(2, 7, all), 56);
    EXPECT_EQ(PresetDialogAddress(0, 7, none), 7);
    EXPECT_EQ(PresetDialogAddress(1, 7, none), 7);
    EXPECT_EQ(PresetDialogAddress(2, 7, none), 7);
    EXPECT_TRUE(ui.panels.empty());

    selected.reset();
    EXPECT_EQ(PresetDialogAddress(0, 7, all), 7);
    EXPECT_TRUE(ui.panels.empty());  // no post selected: nothing to say
    selected = QStringLiteral("x");
    // Text that is no number falls back to 7 and writes message 28 to panel 4.
    EXPECT_EQ(PresetDialogAddress(0, 7, all), 7);
    EXPECT_TRUE(ui.panel(4).endsWith(GetMessage(28)));
    // A post above the dialog's 225 is not cut to another post's address.
    selected = QStringLiteral("240");
    // 240 is past the dialog's maximum of 225, so it falls back with message 29 rather than being
    // clamped.
    EXPECT_EQ(PresetDialogAddress(0, 7, all), 7);
    EXPECT_TRUE(ui.panel(4).endsWith(GetMessage(29)));
    selected = QStringLiteral("225");
    // 225 itself is the upper bound and is kept.
    EXPECT_EQ(PresetDialogAddress(0, 7, all), 225);
    SetLinkUi(nullptr);
}

// ---- The preset over the line ----------------------------------------------------------

class PresetOnTheLine : public TotalsLinkTest<> {
protected:
    // Texts of the prompt's message boxes in the order shown, kept apart from ui.boxes, which hold
    // what the link layer reports.
    std::vector<QString> boxes() const { return prompt.texts(ScriptedPrompt::Type::Message); }
    // True when any write to panel 4 ends with a space and then the message, so the message must
    // stand as its own word at the end of the panel text.
    bool statusShown(int id) const
    {
        for (const auto& p : ui.panels)
            if (p.index == 4 && p.text.endsWith(QLatin1Char(' ') + GetMessage(id)))
                return true;
        return false;
    }
    // LeadingDel with a count of 0 leaves the reply as it is. Queuing it moves the next queued
    // fault onto the following request.
    static EmulatorFault Pass() { return {EmulatorFault::Kind::LeadingDel, 0, 0, {}}; }
    static EmulatorFault Silence() { return {EmulatorFault::Kind::Silence, 0, 0, {}}; }
    static EmulatorFault Replace(Bytes b) { return {EmulatorFault::Kind::Replace, 0, 0, std::move(b)}; }
};

TEST_F(PresetOnTheLine, TheRightPasswordPresetsAndTellsTheResult)
{
    // Arguments are post, password text, totalizer index (0 litres, 1 kilograms) and value text.
    const auto outcome = RunTotalizerPreset(1, QStringLiteral("1234"), 0, QStringLiteral("0"));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->confirmed());
    const auto rs = link.emu.requests();
    // Exactly the three steps: no retries and nothing extra.
    ASSERT_EQ(rs.size(), 3u);
    // The password as four digits to 0x4A, the preset, the read of 0x4A.
    EXPECT_EQ(rs[0].bytes, (Bytes{0x7F, 0x02, 0x21, 0x5E, 0x4F, 0x30, 0x4A, 0x35, 0x31, 0x4E, 0x32, 0x4D, 0x33,
                                  0x4C, 0x34, 0x4B, 0x03, 0x03, 0x63}));
    // Same bytes as the first frame in PresetFrame.ByteForByte, so the run sends what the builder
    // makes.
    EXPECT_EQ(rs[1].bytes, Concat({{0x7F, 0x02, 0x21, 0x5E, 0x36, 0x49, 0x31, 0x4E},
                                   Repeat({0x30, 0x4F}, 8),
                                   {0x03, 0x03, 0x65}}));
    EXPECT_EQ(rs[2].bytes, (Bytes{0x7F, 0x02, 0x21, 0x5E, 0x4E, 0x31, 0x4A, 0x35, 0x03, 0x03, 0x66}));
    EXPECT_EQ(boxes(), std::vector<QString>{kLitresDone});
    EXPECT_EQ(totals.litres(), 0u);
    // Success is reported only in the prompt; the link layer shows no box.
    EXPECT_TRUE(ui.boxes.isEmpty());
}

TEST_F(PresetOnTheLine, KilogramsWithTheHighDigitsAndTheWholeUnsignedRange)
{
    // The password's outer spaces are trimmed before it is sent.
    auto outcome = RunTotalizerPreset(20, QStringLiteral(" 1234 "), 1, QStringLiteral("100000000"));
    ASSERT_TRUE(outcome && outcome->confirmed());
    EXPECT_EQ(totals.kilograms(), 100000000u);
    EXPECT_EQ(boxes(), std::vector<QString>{kKilogramsDone});
    // The classic kilogram total now reads back the preset value.
    EXPECT_EQ(*link.model.classic(0x46), "0100000000");

    // The log is not cleared, so the preset record and the checksum loop below cover both runs.
    outcome = RunTotalizerPreset(1, QStringLiteral("1234"), 0, QStringLiteral("4294967295"));
    ASSERT_TRUE(outcome && outcome->confirmed());
    EXPECT_EQ(totals.litres(), 4294967295u);
    const auto presets = totals.presets();
    // Both records are 31 bytes, since 100,000,000 and 4,294,967,295 both need the high digit
    // pairs. The first record is the kilogram preset and carries type 3.
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].frameLength, 31u);
    EXPECT_EQ(presets[0].type, 3);
    EXPECT_TRUE(presets[0].complementsOk);
    EXPECT_EQ(presets[1].frameLength, 31u);
    for (const auto& r : link.emu.requests())
        EXPECT_TRUE(r.checksumOk && r.complementsOk);
}

TEST_F(PresetOnTheLine, AWrongPasswordIsToldByTheResultCode)
{
    // The device completes the exchange, so the guard reaches Done. The refusal comes only as
    // result code 2, and the value is not written.
    const auto outcome = RunTotalizerPreset(1, QStringLiteral("4321"), 0, QStringLiteral("55"));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->stage, GuardedStage::Done);
    EXPECT_EQ(outcome->code, 2u);
    EXPECT_EQ(boxes(), std::vector<QString>{QStringLiteral("Неверный пароль")});
    EXPECT_EQ(totals.passwords(), std::vector<int>{4321});
    EXPECT_NE(totals.litres(), 55u);
}

TEST_F(PresetOnTheLine, AnUnknownResultCodeShowsItsNumber)
{
    // The model answers the next result read with 7, a code that has no text of its own.
    totals.setNextResultCode(7);
    RunTotalizerPreset(1, QStringLiteral("1234"), 0, QStringLiteral("1"));
    EXPECT_EQ(boxes(), std::vector<QString>{QStringLiteral("Неизвестный код ошибки 7")});
}

TEST_F(PresetOnTheLine, ADeviceWithoutThePresetAndTheOtherAnswers)
{
    struct Case {
        const char* what;
        // The fault replaces the device's reply to the preset request; nullopt instead makes the
        // model itself answer NAK.
        std::optional<EmulatorFault> presetReply;  // nullopt: the device refuses the preset
        int box;                                   // message id of the box, 0 for success
    };
    const Case cases[] = {
        {"no preset on this device (NAK)", std::nullopt, 102},
        {"CAN", Replace({0x18}), 17},
        {"STX", Replace({0x02}), 102},
        {"DEL, then ACK", Replace({0x7F, 0x06}), 0},
        {"DEL, then nothing", Replace({0x7F}), 18},
        {"nothing", Silence(), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.emu.clearLog();
        ui.clear();
        prompt.clear();
        // 0x15 makes the model refuse; otherwise it accepts, and the queued replacement stands in
        // for that acceptance.
        totals.setPresetReply(c.presetReply ? 0x06 : 0x15);
        if (c.presetReply) {
            // The Pass lets the password write through untouched, so the replacement lands on the
            // preset request, the second one.
            link.emu.pushFault(Pass());
            link.emu.pushFault(*c.presetReply);
        }
        const auto outcome = RunTotalizerPreset(1, QStringLiteral("1234"), 0, QStringLiteral("9"));
        ASSERT_TRUE(outcome.has_value());
        // Box 0 marks success: "DEL, then ACK" is taken as an acknowledgement and the result read
        // follows.
        if (c.box == 0) {
            EXPECT_TRUE(outcome->confirmed());
            EXPECT_EQ(link.emu.requests().size(), 3u);
            continue;
        }
        // Failures stop at the Request stage. The link layer shows the box, so the prompt stays
        // empty, and a lone STX gets the same box as a NAK.
        EXPECT_EQ(outcome->stage, GuardedStage::Request);
        ASSERT_EQ(ui.boxes.size(), 1);
        EXPECT_EQ(ui.boxes.front(), GetMessage(c.box));
        EXPECT_TRUE(boxes().empty());
        EXPECT_EQ(link.emu.requests().size(), 2u);  // no result read after a failed preset
    }
    // Puts back the accepting reply the other runs rely on.
    totals.setPresetReply(0x06);
}

TEST_F(PresetOnTheLine, ASilentDeviceAtEachStage)
{
    // The password write.
    link.emu.pushFault(Silence());
    auto outcome = RunTotalizerPreset(1, QStringLiteral("1234"), 0, QStringLiteral("9"));
    // Silence on the first request stops at the Password stage with a prompt box and message 16 on
    // panel 4; nothing more is sent.
    EXPECT_EQ(outcome->stage, GuardedStage::Password);
    EXPECT_EQ(boxes(), std::vector<QString>{kPasswordNotWritten});
    EXPECT_TRUE(statusShown(16));
    EXPECT_EQ(link.emu.requests().size(), 1u);

    // The result read (the preset's own silence is a case of the test above).
    link.emu.clearLog();
    prompt.clear();
    // Two Passes let the password write and the preset through, so the silence hits the third
    // request, the result read.
    link.emu.pushFault(Pass());
    link.emu.pushFault(Pass());
    link.emu.pushFault(Silence());
    outcome = RunTotalizerPreset(1, QStringLiteral("1234"), 0, QStringLiteral("9"));
    EXPECT_EQ(outcome->stage, GuardedStage::Result);
    EXPECT_EQ(boxes(), std::vector<QString>{kResultNotRead});
    EXPECT_EQ(link.emu.requests().size(), 3u);
}

TEST_F(PresetOnTheLine, InputThatDoesNotHoldSendsNothing)
{
    struct Case {
        const char* password;
        const char* value;
        QString box;
    };
    const Case cases[] = {
        {"", "5", kNoPassword},        {"   ", "5", kNoPassword},  {"abc", "5", kBadInput},
        {"10000", "5", kBadInput},     {"-1", "5", kBadInput},     {"1234", "4294967296", kBadInput},
        {"1234", "", kBadInput},       {"1234", "-5", kBadInput},  {"1234", "1,5", kBadInput},
    };
    for (const Case& c : cases) {
        prompt.clear();
        // No value means the input checks failed before the guard ran, so the line was never
        // touched.
        EXPECT_FALSE(RunTotalizerPreset(1, QString::fromUtf8(c.password), 0, QString::fromUtf8(c.value)).has_value());
        EXPECT_EQ(boxes(), std::vector<QString>{c.box}) << c.password << " / " << c.value;
    }
    EXPECT_TRUE(link.emu.requests().empty());
    EXPECT_TRUE(ui.memo.isEmpty());
}

TEST_F(PresetOnTheLine, TheGuardWaitsForTheLineAndNeverForItself)
{
    // Another thread's exchange holds the line: the preset waits, letting events through.
    EnsureTestApplication();  // this thread is the window thread
    // Another thread holds the line for 300 ms. Timing starts only after the hold has begun, so
    // the measured wait covers the hold.
    LineHolder holder([] { std::this_thread::sleep_for(300ms); });
    holder.waitUntilHolding();
    const auto start = std::chrono::steady_clock::now();
    auto outcome = RunTotalizerPreset(1, QStringLiteral("1234"), 0, QStringLiteral("3"));
    holder.join();
    EXPECT_TRUE(outcome && outcome->confirmed());
    // 250 ms instead of 300 leaves room for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    // More than one call shows the wait keeps pumping the event loop rather than blocking the
    // window thread.
    EXPECT_GT(ui.processEventsCalls.load(), 1);

    // An exchange of this very thread below us: refused at once, nothing sent, and said so in
    // a box once that exchange has let the line go.
    link.emu.clearLog();
    prompt.clear();
    ui.clear();
    {
        // This thread now marks the line busy, so the guard must refuse at once instead of waiting
        // on itself, which would never end.
        PortBusyGuard line;
        outcome = RunTotalizerPreset(1, QStringLiteral("1234"), 0, QStringLiteral("3"));
        // Inside the held scope no box has appeared yet; the refusal is shown only after the guard
        // is released, as the check after the scope shows.
        EXPECT_TRUE(ui.boxes.isEmpty());
    }
    EXPECT_EQ(outcome->stage, GuardedStage::LineHeld);
    EXPECT_TRUE(link.emu.requests().empty());
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(ui.boxes, QStringList{LineRefusedText()});
}

TEST_F(PresetOnTheLine, TheGuardTakesEachCallersFramesAndTexts)
{
    // A caller with its own step before, its own result read and its own way of showing.
    std::vector<std::string> order;
    // The guard calls `before`, sends the password itself, then calls `request` and `readResult`,
    // and shows resultText's text through showResult. The lambdas here send nothing, so the log
    // holds only the password write.
    GuardedOperation op;
    op.addr = 1;
    op.password = 42;
    op.before = [&] {
        order.push_back("before");
        return GuardedStep::Done();
    };
    op.request = [&] {
        order.push_back("request");
        return GuardedStep::Done();
    };
    op.readResult = [&](uint64_t& code) {
        order.push_back("read");
        code = 12;
        return true;
    };
    op.resultText = [](uint64_t code) { return QStringLiteral("code %1").arg(code); };
    QString shown;
    op.showResult = [&](const QString& text, uint64_t) {
        shown = text;
        // showResult runs after the line is released: PortBusy is already back to 0.
        EXPECT_EQ(PortBusy.load(), 0);
    };
    const GuardedOutcome out = RunPasswordGuarded(op);
    EXPECT_EQ(out.stage, GuardedStage::Done);
    EXPECT_EQ(out.code, 12u);
    // confirmed() is false for a nonzero code such as 12, even though the run reached Done.
    EXPECT_FALSE(out.confirmed());
    EXPECT_EQ(order, (std::vector<std::string>{"before", "request", "read"}));
    EXPECT_EQ(shown, QStringLiteral("code 12"));
    const auto rs = link.emu.requests();
    ASSERT_EQ(rs.size(), 1u);  // only the password went out: 0042
    // The password 42 is zero-padded to four digits after the 0x4A byte.
    EXPECT_EQ(rs[0].payload, (Bytes{0x4A, '0', '0', '4', '2'}));

    // A step before that fails stops everything, and its report comes once the line is free.
    link.emu.clearLog();
    // A failing `before` ends at the Before stage before even the password goes out; its box text
    // comes through the prompt.
    op.before = [] { return GuardedStep::FailedWithBox(QStringLiteral("stop")); };
    EXPECT_EQ(RunPasswordGuarded(op).stage, GuardedStage::Before);
    EXPECT_TRUE(link.emu.requests().empty());
    EXPECT_EQ(boxes(), std::vector<QString>{QStringLiteral("stop")});
}

// ---- The dialog ------------------------------------------------------------------------

class PresetDialogTest : public PresetOnTheLine {
protected:
    void SetUp() override
    {
        // A QApplication must exist before any widget, including the dialog built below, is
        // created.
        EnsureTestApplication();
        PresetOnTheLine::SetUp();
        dialog = std::make_unique<TfSetTotalizers>();
    }
    void TearDown() override
    {
        // Tears down in reverse order: the dialog goes before the base fixture.
        dialog.reset();
        PresetOnTheLine::TearDown();
    }
    // Looks up a dialog child by object name; gives nullptr when the name or type does not match.
    template <class T>
    T* child(const char* name)
    {
        return dialog->findChild<T*>(QLatin1String(name));
    }
    // Sends only a key press, synchronously, with optional text for printable keys.
    static void Key(QWidget* w, int key, const QString& text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(w, &press);
    }

    std::unique_ptr<TfSetTotalizers> dialog;
};

TEST_F(PresetDialogTest, ItsControlsAsTheOperatorFindsThem)
{
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Предустановка"));
    auto* seAddr = child<QSpinBox>("seAddr");
    ASSERT_NE(seAddr, nullptr);
    EXPECT_EQ(seAddr->minimum(), 1);
    EXPECT_EQ(seAddr->maximum(), 225);
    EXPECT_EQ(seAddr->value(), 1);
    EXPECT_EQ(child<QLineEdit>("ePass")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(child<QRadioButton>("rgTypeLitre")->isChecked());
    EXPECT_EQ(child<QRadioButton>("rgTypeLitre")->text(), QStringLiteral("Литровый"));
    EXPECT_EQ(child<QRadioButton>("rgTypeKilogram")->text(), QStringLiteral("Килограммовый"));
    EXPECT_EQ(child<QLineEdit>("eValue")->maxLength(), 10);
    EXPECT_EQ(child<QPushButton>("Button1")->text(), QStringLiteral("Записать"));

    // The address takes the arrows, not typing.
    Key(seAddr, Qt::Key_Up);
    EXPECT_EQ(seAddr->value(), 2);
    Key(seAddr, Qt::Key_5, QStringLiteral("5"));
    Key(seAddr, Qt::Key_Home);
    Key(seAddr, Qt::Key_Delete);
    Key(seAddr, Qt::Key_Backspace);
    EXPECT_EQ(seAddr->value(), 2);
    EXPECT_EQ(seAddr->text(), QStringLiteral("2"));
}

TEST_F(PresetDialogTest, WriteUsesTheFieldsAndClosingForgetsOnlyThePassword)
{
    dialog->show();
    child<QSpinBox>("seAddr")->setValue(5);
    child<QLineEdit>("ePass")->setText(QStringLiteral("1234"));
    child<QRadioButton>("rgTypeKilogram")->setChecked(true);
    child<QLineEdit>("eValue")->setText(QStringLiteral("777"));
    // The click runs the preset with the field values: kilograms, 777, every request to post 5.
    child<QPushButton>("Button1")->click();
    EXPECT_EQ(totals.kilograms(), 777u);
    EXPECT_EQ(boxes(), std::vector<QString>{kKilogramsDone});
    for (const auto& r : link.emu.requests())
        EXPECT_EQ(r.post, 5);
    EXPECT_TRUE(dialog->isVisible());  // the dialog stays open

    // Escape hides the dialog and clears only the password; address, type and value are kept for
    // the next opening.
    Key(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(child<QLineEdit>("ePass")->text().isEmpty());
    EXPECT_EQ(child<QSpinBox>("seAddr")->value(), 5);
    EXPECT_TRUE(child<QRadioButton>("rgTypeKilogram")->isChecked());
    EXPECT_EQ(child<QLineEdit>("eValue")->text(), QStringLiteral("777"));
}

TEST_F(PresetDialogTest, TheMainWindowsActionOpensItWithTheAddressOfThePageShown)
{
    // Needs the workbench preparation before TForm1 can be built; the form and its dialogs live
    // only inside the block below.
    ASSERT_TRUE(PrepareWorkbenchTests());
    {
        TForm1 form;
        form.CreateSecondaryWindows();
        TfSetTotalizers* d = form.windows.fSetTotalizers;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->parent(), &form);
        // Replaces the address sources with fixed answers so each page's address is known in
        // advance.
        d->hooks.selectedPostAddress = [] { return std::optional<QString>(QStringLiteral("9")); };
        d->hooks.parameterPageAddress = [] { return 17; };
        d->hooks.dispensingPageAddress = [] { return 23; };

        QAction* action = form.action("aSetTotals");
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QStringLiteral("Предустановка суммарников"));
        // On no menu and no tool bar.
        for (QObject* o : action->associatedObjects()) {
            EXPECT_EQ(qobject_cast<QMenu*>(o), nullptr);
            EXPECT_EQ(qobject_cast<QToolBar*>(o), nullptr);
        }

        auto* seAddr = d->findChild<QSpinBox*>(QStringLiteral("seAddr"));
        for (const auto& [page, addr] : {std::pair{0, 9}, std::pair{1, 17}, std::pair{2, 23}}) {
            form.pageControl()->setCurrentIndexGuarded(page);
            bool shownModal = false;
            // trigger() shows the dialog modally and returns only after it closes. This zero-delay
            // timer runs inside that modal loop, records whether the dialog was visible and modal,
            // types a password and closes the dialog.
            QTimer::singleShot(0, d, [&] {
                shownModal = d->isVisible() && d->isModal();
                d->findChild<QLineEdit*>(QStringLiteral("ePass"))->setText(QStringLiteral("1"));
                d->close();
            });
            action->trigger();
            EXPECT_TRUE(shownModal) << page;
            EXPECT_EQ(seAddr->value(), addr) << page;
            // The password typed inside the modal loop is gone again, so closing clears it however
            // the dialog was left.
            EXPECT_TRUE(d->findChild<QLineEdit*>(QStringLiteral("ePass"))->text().isEmpty());
        }
    }
    // Points the link back at the fixture's recording UI once the window is gone.
    SetLinkUi(&ui);
}

}  // namespace
