/*
 * Checks how totalizer values are read from a device and shown, and how a preset typed in the main
 * window is written. The helpers without a line come first: ClassicTotalText formats a classic
 * total of a given digit count or rejects it, and IsPresetNumberText judges typed preset text.
 * TotalsOnTheLine runs ReadTotalizers against the emulated device and compares the fields, status
 * panel 4 and the requests asked. TotalsGroupTest adds a TotalizersGroup whose hooks supply the
 * selected post and display decimals, covering reads, presets, refusals and line losses. The last
 * test finds the group inside its box on the main window's first page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAccessible>
#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "link/adminpassword.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "platform/guardedtabwidget.h"
#include "support/device_model.h"
#include "support/line_loss.h"
#include "support/recording_ui.h"
#include "support/scripted_prompt.h"
#include "support/test_app.h"
#include "support/totals_device_model.h"
#include "support/totals_link_test.h"
#include "support/window_setup.h"
#include "workbench/mainwindow.h"
#include "workbench/longrun.h"
#include "workbench/identification/totalizers.h"

namespace {

using namespace std::chrono_literals;

// Text of a field whose request failed. kBadDigits is shown instead when a classic reply has a
// digit count outside the accepted ones.
const QString kFailed = QStringLiteral("-");
const QString kBadDigits = QStringLiteral("???");

// The bytes of a string, used as a raw totals reply body.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- Without a line ---------------------------------------------------------------------

TEST(TotalsText, ClassicDigitCountsAndTheDisplayFormat)
{
    struct Case {
        uint64_t value;
        uint8_t digits;
        std::initializer_list<int> accepted;
        int decimals;
        // nullopt means the digit count is not among the accepted ones, so no text is produced.
        std::optional<QString> text;
    };
    const Case cases[] = {
        {1234, 8, {8, 10}, 0, QStringLiteral("1234")},  // leading zeros of the reply go
        {0, 8, {8, 10}, 0, QStringLiteral("0")},
        {9876543210ULL, 10, {8, 10}, 0, QStringLiteral("9876543210")},  // above 4294967295, exact
        {9876543210ULL, 10, {8, 10}, 2, QStringLiteral("98765432,1")},
        {4294967296ULL, 10, {8, 10}, 1, QStringLiteral("429496729,6")},
        {123456789, 9, {8, 10}, 0, std::nullopt},
        {12, 7, {8, 10}, 0, std::nullopt},
        {12345, 5, {5, 7}, 1, QStringLiteral("1234,5")},
        {1234567, 7, {5, 7}, 0, QStringLiteral("1234567")},
        {123456, 6, {5, 7}, 0, std::nullopt},
        {12345678, 8, {5, 7}, 0, std::nullopt},
    };
    // The decimal separator is a comma, and a trailing zero of the fraction is dropped. 9876543210
    // at two decimals is 98765432,10 and is shown as "98765432,1"; at one decimal, 4294967296
    // becomes "429496729,6".
    for (const Case& c : cases)
        EXPECT_EQ(ClassicTotalText(c.value, c.digits, c.accepted, c.decimals), c.text) << c.value << " " << int(c.digits);
}

TEST(TotalsText, AMainWindowPresetIsOneDecimalNumber)
{
    struct Case {
        const char* text;
        bool ok;
    };
    // Accepted text has an optional leading minus, at least one digit, at most one comma or dot,
    // and spaces only at the ends. A plus, inner spaces, letters, exponents and misplaced minuses
    // are refused.
    const Case cases[] = {
        {"12345", true}, {"1500,5", true}, {"1500.5", true}, {"-3", true}, {"0", true}, {" 42 ", true},
        {"7,", true},    {",5", true},     {"", false},      {"  ", false}, {"-", false}, {",", false},
        {"1,2,3", false}, {"1.2,3", false}, {"1 2", false},  {"+5", false}, {"12a", false}, {"1e3", false},
        {"--1", false},   {"1-", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPresetNumberText(QString::fromUtf8(c.text)), c.ok) << c.text;
}

// ---- Over the line, against the emulated device ---------------------------------------

// The initial value an input box was given, besides what ScriptedPrompt records.
class ValuePrompt : public ScriptedPrompt {
public:
    bool input(const QString& caption, const QString& prompt, QString& value, bool masked) override
    {
        // The offered value is noted before the base class may overwrite it with the scripted
        // answer.
        offered.append(value);
        // Runs at the moment a question is asked, so a test can look at the memo as it stood then.
        if (memoAtQuestion)
            memoAtQuestion();
        return ScriptedPrompt::input(caption, prompt, value, masked);
    }
    QStringList offered;
    std::function<void()> memoAtQuestion;
};

class TotalsOnTheLine : public TotalsLinkTest<RecordingUi, ValuePrompt> {
protected:
    // Reads into `fields`; returns whether a field got a value.
    bool Read(int addr = 1, int decimals = 0)
    {
        // Presetting every field to "old" shows which fields the callback rewrote. A failed field
        // must read "-", not stay "old".
        for (QString& f : fields)
            f = QStringLiteral("old");
        return ReadTotalizers(addr, decimals, [this](int field, const QString& text) { fields[field] = text; });
    }
    // Panel 4 carries the status. statusIs checks only its latest text, while statusShown checks
    // every text the panel was given.
    QString status() const { return ui.panel(4); }
    bool statusIs(int id) const { return status().endsWith(QLatin1Char(' ') + GetMessage(id)); }
    bool statusShown(int id) const
    {
        for (const auto& p : ui.panels)
            if (p.index == 4 && p.text.endsWith(QLatin1Char(' ') + GetMessage(id)))
                return true;
        return false;
    }
    // The device answers the text protocol with the classic totals' extended numbers unset.
    void ClassicOnly() { link.model.setTextProtocol(false); }

    // One text per totalizer field, indexed by the kTotal constants.
    QString fields[kTotalizerFieldCount];
};

TEST_F(TotalsOnTheLine, EveryFieldByTheExtendedRoad)
{
    link.model.setExtended(323, "A12345D1");
    link.model.setExtended(26, "A999");
    link.model.setExtended(27, "A4312345678");
    link.model.setExtended(66, "A77");
    link.model.setExtended(392, "A5");
    EXPECT_TRUE(Read(1, 2));
    // Extended values are shown as the device gives them, whatever the display format.
    EXPECT_EQ(fields[kTotalLitres], QStringLiteral("1234.5"));
    EXPECT_EQ(fields[kTotalMoney], QStringLiteral("999"));
    EXPECT_EQ(fields[kTotalKilograms], QStringLiteral("4312345678"));
    EXPECT_EQ(fields[kTotalEmergency], QStringLiteral("77"));
    EXPECT_EQ(fields[kTotalAdditional], QStringLiteral("5"));
    EXPECT_TRUE(statusIs(45));
    // When every extended read is answered, there is one LQ request per field and no classic
    // request.
    EXPECT_EQ(AskedAll(link.emu.requests()),
              (std::vector<std::string>{"LQ323", "LQ26", "LQ27", "LQ66", "LQ392"}));
    EXPECT_TRUE(ui.memo.contains(QStringLiteral("---- Команда <<Запрос состояний суммарников>> ----")));
    // The read must have served the window's events while it ran.
    EXPECT_GT(ui.processEventsCalls.load(), 0);
}

TEST_F(TotalsOnTheLine, EveryFieldByTheClassicRoad)
{
    ClassicOnly();
    totals.setLitres(4312345678ULL, true);
    // The classic codes are ASCII: 0x46 is the 'F' of "NF", 0x42 the 'B' of "NB" and 0x5C the '\'
    // of "N\\".
    link.model.setClassic(0x46, "9876543210");
    link.model.setClassic(0x42, "0001234");
    link.model.setClassic(0x5C, "00001234");
    EXPECT_TRUE(Read(1, 2));
    EXPECT_EQ(fields[kTotalLitres], QStringLiteral("43123456,78"));
    // Money has no classic request. It is asked only after the extended litres succeed, and here
    // they failed.
    EXPECT_EQ(fields[kTotalMoney], kFailed);
    EXPECT_EQ(fields[kTotalKilograms], QStringLiteral("98765432,1"));
    // The seven-digit and eight-digit classic replies both give "12,34" at two decimals.
    EXPECT_EQ(fields[kTotalEmergency], QStringLiteral("12,34"));
    EXPECT_EQ(fields[kTotalAdditional], QStringLiteral("12,34"));
    EXPECT_TRUE(statusIs(45));
    // 66 is asked for by the text protocol first, although it lies among the classic codes.
    EXPECT_EQ(AskedAll(link.emu.requests()),
              (std::vector<std::string>{"LQ323", "6", "LQ27", "NF", "LQ66", "NB", "LQ392", "N\\"}));
}

TEST_F(TotalsOnTheLine, TheShorterTotalsLayout)
{
    ClassicOnly();
    totals.setLitres(12345678, false);
    Read();
    // At zero decimals the total is shown whole.
    EXPECT_EQ(fields[kTotalLitres], QStringLiteral("12345678"));
    EXPECT_EQ(fields[kTotalMoney], kFailed);
}

TEST_F(TotalsOnTheLine, AHundredMillionLitresFromTheHighDigits)
{
    ClassicOnly();
    totals.setTotalsBody(Text("000000000000000001"));
    Read();
    EXPECT_EQ(fields[kTotalLitres], QStringLiteral("100000000"));
}

TEST_F(TotalsOnTheLine, DigitCountsOutsideTheAcceptedOnesShowQuestionMarks)
{
    ClassicOnly();
    link.model.setClassic(0x46, "123456789");  // 9 digits
    link.model.setClassic(0x42, "123456");     // 6 digits
    link.model.setClassic(0x5C, "12345678");
    EXPECT_TRUE(Read());
    EXPECT_EQ(fields[kTotalKilograms], kBadDigits);
    EXPECT_EQ(fields[kTotalEmergency], kBadDigits);
    EXPECT_EQ(fields[kTotalAdditional], QStringLiteral("12345678"));
    // Message 44 was shown along the way for the rejected counts. The read still ends with 45
    // because other fields got values.
    EXPECT_TRUE(statusShown(44));
    EXPECT_TRUE(statusIs(45));
}

TEST_F(TotalsOnTheLine, AShortReplyAfterALongOneIsNoTotalAndNoValueLeavesTheFailureStanding)
{
    ClassicOnly();
    totals.setLitres(4312345678ULL, true);
    Read();
    ASSERT_EQ(fields[kTotalLitres], QStringLiteral("4312345678"));

    // Four pairs with a good checksum: the buffer behind them still holds the older reply.
    totals.setTotalsBody(Text("1234"));
    ui.clear();
    EXPECT_FALSE(Read());
    for (const QString& f : fields)
        EXPECT_EQ(f, kFailed);
    EXPECT_TRUE(statusShown(19));
    // No field got a value: no "read" message, the last failure stands (0x5C not supported).
    EXPECT_FALSE(statusShown(45));
    EXPECT_TRUE(statusIs(43));
}

TEST_F(TotalsOnTheLine, ASilentTotalsRequestFailsOnlyItsOwnFields)
{
    ClassicOnly();
    link.model.setClassic(0x46, "00000100");
    link.emu.pushFault({EmulatorFault::Kind::LeadingDel, 0, 0, {}});  // the 'L' of 323
    link.emu.pushFault({EmulatorFault::Kind::Silence, 0, 0, {}});     // '6'
    // A single field with a value is enough for Read to return true.
    EXPECT_TRUE(Read());
    EXPECT_EQ(fields[kTotalLitres], kFailed);
    // Litres failed because their classic request met silence. Money is not asked at all without
    // extended litres.
    EXPECT_EQ(fields[kTotalMoney], kFailed);
    EXPECT_EQ(fields[kTotalKilograms], QStringLiteral("100"));
    EXPECT_TRUE(statusShown(16));
    EXPECT_TRUE(statusIs(45));
}

TEST_F(TotalsOnTheLine, MoneyIsReadOnlyAfterTheExtendedLitresAndFailsAlone)
{
    link.model.setExtended(323, "A5");  // 26 stays unknown to the device
    Read();
    EXPECT_EQ(fields[kTotalLitres], QStringLiteral("5"));
    EXPECT_EQ(fields[kTotalMoney], kFailed);
    const auto asked = AskedAll(link.emu.requests());
    ASSERT_GE(asked.size(), 2u);
    // Money's extended request comes right after litres, and no classic totals request follows
    // even though money failed.
    EXPECT_EQ(asked[1], "LQ26");
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "6"), 0);
}

// ---- The group on the main window's first page --------------------------------------

class TotalsGroupTest : public TotalsOnTheLine {
protected:
    void SetUp() override
    {
        // The application object must exist before the base SetUp runs and the widget is made.
        EnsureTestApplication();
        TotalsOnTheLine::SetUp();
        group = std::make_unique<TotalizersGroup>();
        // The group takes its post from this hook. Tests set selected to null or to non-numeric
        // text to steer it.
        group->hooks.selectedPostAddress = [this] { return selected; };
    }
    void TearDown() override
    {
        // The widget is destroyed before the link's own teardown.
        group.reset();
        TotalsOnTheLine::TearDown();
    }
    QToolButton* button(const char* name) { return group->findChild<QToolButton*>(QLatin1String(name)); }

    std::unique_ptr<TotalizersGroup> group;
    // Default post 3, which every request of a read must carry.
    std::optional<QString> selected = QStringLiteral("3");
};

TEST_F(TotalsGroupTest, NoPostSelectedIsToldAndNothingIsSent)
{
    selected.reset();
    // Without a post, the read and the pencil each show a message box and ask no question.
    group->Button1Click();
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes.front(), GetMessage(39));
    group->sbSetTotalLClick(button("sbSetTotalL"));
    EXPECT_EQ(ui.boxes.size(), 2);
    EXPECT_EQ(prompt.count(ScriptedPrompt::Type::Input), 0);
    // An address text that is none is told by the address check.
    selected = QStringLiteral("abc");
    group->Button1Click();
    // Message 28 comes from the address check, and nothing reaches the device.
    EXPECT_TRUE(statusIs(28));
    EXPECT_TRUE(link.emu.requests().empty());
}

TEST_F(TotalsGroupTest, TheButtonReadsTheSelectedPostAndAnotherPostClearsTheFields)
{
    link.model.setExtended(323, "A42");
    group->hooks.displayDecimals = [] { return 1; };
    // Clicking the real button also checks that it is connected to the read.
    group->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    EXPECT_EQ(group->fieldText(kTotalLitres), QStringLiteral("42"));
    for (const auto& r : link.emu.requests())
        EXPECT_EQ(r.post, 3);
    EXPECT_TRUE(group->isEnabled());  // the run is over
    // ClearTotals empties every field.
    group->ClearTotals();
    for (int f = 0; f < kTotalizerFieldCount; ++f)
        EXPECT_TRUE(group->fieldText(f).isEmpty()) << f;
}

TEST_F(TotalsGroupTest, ThePencilPresetsByTheExtendedWriteAndReadsAgain)
{
    link.model.setExtended(323, "A12");
    link.model.setExtended(27, "A34");
    // A first read fills the litres field; the pencil then offers that text as the starting value.
    group->Button1Click();
    prompt.pushInput(true, QStringLiteral("1500,5"));
    link.emu.clearLog();
    ui.clear();
    button("sbSetTotalL")->click();

    const auto calls = prompt.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, QStringLiteral("Предустановка"));
    EXPECT_EQ(calls[0].text, QStringLiteral("Введите новое значение ЛИТРОВОГО суммарного счетчика"));
    EXPECT_FALSE(calls[0].masked);
    EXPECT_EQ(prompt.offered.back(), QStringLiteral("12"));
    EXPECT_EQ(*link.model.extended(323), "A15005D1");
    EXPECT_EQ(group->fieldText(kTotalLitres), QStringLiteral("1500.5"));  // read again
    EXPECT_TRUE(ui.memo.contains(QStringLiteral("---- Команда <<Предустановка суммарника>> ----")));
    const auto asked = AskedAll(link.emu.requests());
    ASSERT_FALSE(asked.empty());
    // The write goes first, as an MQ request on 323, and the read follows. The status ends at 141,
    // while the read's 45 was shown along the way.
    EXPECT_EQ(asked[0].substr(0, 5), "MQ323");
    EXPECT_TRUE(statusIs(141));
    EXPECT_TRUE(statusShown(45));

    // The kilogram pencil offers "" for a field that shows "-", and writes 27.
    link.model.setExtendedReply(27, "T9");
    group->Button1Click();
    ASSERT_EQ(group->fieldText(kTotalKilograms), kFailed);
    // Cancelling is enough here, since only the offered value and the question text are checked.
    prompt.pushInput(false, QString());
    button("sbSetTotalM")->click();
    EXPECT_EQ(prompt.offered.back(), QString());
    EXPECT_EQ(prompt.calls().back().text, QStringLiteral("Введите новое значение КИЛОГРАММОВОГО суммарного счетчика"));
}

TEST_F(TotalsGroupTest, APresetThatIsNoNumberOrIsCancelledSendsNothing)
{
    for (const char* typed : {"12a", "", "1,2,3"}) {
        link.emu.clearLog();
        ui.clear();
        prompt.pushInput(true, QString::fromUtf8(typed));
        // The handler is handed the kilogram pencil, so the button passed in decides which counter
        // is preset.
        group->sbSetTotalLClick(button("sbSetTotalM"));
        // Each bad text ends with status 223 and no request, even though the heading is already in
        // the memo.
        EXPECT_TRUE(statusIs(223)) << typed;
        EXPECT_TRUE(link.emu.requests().empty()) << typed;
        // The heading has been written all the same.
        EXPECT_TRUE(ui.memo.contains(QStringLiteral("---- Команда <<Предустановка суммарника>> ----")));
    }
    ui.clear();
    prompt.pushInput(false, QStringLiteral("5"));
    group->sbSetTotalLClick(button("sbSetTotalM"));
    EXPECT_TRUE(link.emu.requests().empty());
    // A cancelled input sends nothing and leaves the status panel untouched.
    EXPECT_TRUE(ui.panels.empty());
}

TEST_F(TotalsGroupTest, ThePresetsHeadingStandsWithItsWriteOnceTheValueIsTyped)
{
    const QString heading = QStringLiteral("---- Команда <<Предустановка суммарника>> ----");
    link.model.setExtended(323, "A12");
    bool headedAtQuestion = false;
    // Records whether the heading was already in the memo at the moment any question was asked.
    prompt.memoAtQuestion = [&] { headedAtQuestion = headedAtQuestion || ui.memo.contains(heading); };

    // Cancelled: nothing sent, no heading.
    prompt.pushInput(false, QString());
    group->sbSetTotalLClick(button("sbSetTotalL"));
    EXPECT_FALSE(ui.memo.contains(heading));
    EXPECT_TRUE(link.emu.requests().empty());

    // Typed: the heading after the question, right before the write's own lines.
    prompt.pushInput(true, QStringLiteral("15"));
    group->sbSetTotalLClick(button("sbSetTotalL"));
    // The heading was absent while the value was being asked for. It then stands right before a
    // blank line and the write's transmission line.
    EXPECT_FALSE(headedAtQuestion);
    const QStringList& memo = ui.memo;
    const qsizetype at = memo.indexOf(heading);
    ASSERT_GE(at, 0);
    ASSERT_GT(memo.size(), at + 2);
    EXPECT_TRUE(memo[at + 1].isEmpty());
    EXPECT_TRUE(memo[at + 2].contains(QStringLiteral(">> Передача: "))) << memo[at + 2].toStdString();
    EXPECT_EQ(*link.model.extended(323), "A15");
    EXPECT_TRUE(statusIs(141));
}

TEST_F(TotalsGroupTest, AValueTypedWhileAnotherRunGoesIsWrittenAllTheSame)
{
    link.model.setExtended(323, "A12");
    {
        // Another window's long run is going (its own controls hold it off; the value typed
        // before is not dropped).
        const LongRunScope run(nullptr);
        // LongRunScope marks a long run for as long as it lives. The preset made inside it must
        // still be written and read back.
        ASSERT_TRUE(LongRunActive());
        prompt.pushInput(true, QStringLiteral("1500"));
        group->sbSetTotalLClick(button("sbSetTotalL"));
    }
    EXPECT_NE(*link.model.extended(323), "A12");
    EXPECT_EQ(group->fieldText(kTotalLitres), QStringLiteral("1500"));
    EXPECT_TRUE(statusIs(141));
}

TEST_F(TotalsGroupTest, ARefusedWriteOrPasswordShowsWhyAndDoesNotReadAgain)
{
    link.model.setExtended(27, "A1");
    // Code 27 refuses writes, so exactly one request goes out and no read follows it.
    link.model.setReadOnly(27);
    prompt.pushInput(true, QStringLiteral("100"));
    group->sbSetTotalLClick(button("sbSetTotalM"));
    EXPECT_EQ(AskedAll(link.emu.requests()).size(), 1u);
    EXPECT_FALSE(statusIs(141));
    EXPECT_FALSE(status().isEmpty());

    // A known administrator password goes first; refused, nothing is written.
    link.emu.clearLog();
    link.model.setExtended(323, "A7");
    // With an administrator password set, an MQ501 request goes out before the write. The emulated
    // device refuses it, so 323 keeps its value.
    AdminPassword = 654321;
    prompt.pushInput(true, QStringLiteral("100"));
    group->sbSetTotalLClick(button("sbSetTotalL"));
    const auto asked = AskedAll(link.emu.requests());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].substr(0, 5), "MQ501");
    EXPECT_EQ(*link.model.extended(323), "A7");
}

// The device takes the preset, then the line goes during the reading that follows it, at each of
// that reading's requests in turn (323, 26, 27, 66, 392): the reading's failure stands, and no
// "written" comes after it.
class PresetReadingLoss : public TotalsGroupTest, public ::testing::WithParamInterface<int> {};

TEST_P(PresetReadingLoss, EndsWithTheLinesFailure)
{
    link.model.setExtended(323, "A12");
    link.model.setExtended(26, "A1");
    link.model.setExtended(27, "A34");
    link.model.setExtended(66, "A2");
    link.model.setExtended(392, "A3");
    // Parameters 1 to 5 put the hang-up on the second to sixth request, which are the reading's
    // five requests in turn.
    HangUpAtRequest(link.emu, GetParam() + 1);  // the preset's write is the first request
    prompt.pushInput(true, QStringLiteral("1500"));
    button("sbSetTotalL")->click();

    EXPECT_EQ(*link.model.extended(323), "A15C2") << "the device took the value";
    EXPECT_TRUE(statusIs(23)) << status().toStdString();
    EXPECT_FALSE(statusShown(141));
    // The loss is reported in the status as message 23, not in a box, and the group is enabled
    // again afterwards.
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_TRUE(group->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(AtTheReadingsRequest, PresetReadingLoss, ::testing::Range(1, 6));

// The read runs on the line worker: while each field's exchange waits for a slow device, the
// window thread serves its events with the group off.
TEST_F(TotalsGroupTest, TheWindowServesEventsWhileEachFieldIsRead)
{
    link.model.setExtended(323, "A42");
    link.model.setExtended(26, "A7");
    link.model.setExtended(27, "A3");
    link.model.setExtended(66, "A2");
    link.model.setExtended(392, "A1");
    link.emu.setReplyDelay(40ms);
    std::set<size_t> servedAtRequest;  // requests the device had seen when an event was served
    bool groupOff = true;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Only ticks served while another thread holds the port flag are counted. When the flag is
        // free, or held by this thread, no read exchange is waiting.
        if (PortBusy.load() == 0 || PortBusyHeldByThisThread())
            return;
        servedAtRequest.insert(link.emu.requests().size());
        // Every counted tick must find the group disabled.
        groupOff = groupOff && !group->isEnabled();
    });
    tick.start();
    group->Button1Click();
    tick.stop();
    // Five exchanges, each asked and answered while events came: at least five request counts.
    EXPECT_GE(servedAtRequest.size(), static_cast<size_t>(kTotalizerFieldCount));
    EXPECT_TRUE(groupOff);
    EXPECT_TRUE(group->isEnabled());
    EXPECT_EQ(group->fieldText(kTotalLitres), QStringLiteral("42"));
    EXPECT_EQ(group->fieldText(kTotalAdditional), QStringLiteral("1"));
    EXPECT_TRUE(statusIs(45));
    EXPECT_EQ(PortBusy.load(), 0);
}

// The line lost in the middle of the read: between two fields (a hang-up of the device's end or
// the program's port closed once a field is shown), or by a hang-up instead of a request's reply.
struct TotalsLoss {
    const char* name;
    LineLoss how;
    bool classicOnly;    // the device answers no extended read
    int lostAfterField;  // the loss comes once this field is shown (-1: instead of a reply)
    int repliesFirst;    // instead of a reply: the requests answered before the one it meets
    std::vector<const char*> shown;  // the five fields afterwards
    std::vector<std::string> asked;
};

// Names each case in gtest output.
void PrintTo(const TotalsLoss& c, std::ostream* os) { *os << c.name; }

class TotalsLineLoss : public TotalsGroupTest, public ::testing::WithParamInterface<TotalsLoss> {};

TEST_P(TotalsLineLoss, EndsTheReadWithItsFailureAndKeepsWhatWasRead)
{
    const TotalsLoss c = GetParam();
    // Cases marked classicOnly turn the text protocol off, so extended reads fail and the classic
    // requests are used instead.
    link.model.setTextProtocol(!c.classicOnly);
    link.model.setExtended(323, "A5");
    link.model.setExtended(26, "A7");
    link.model.setExtended(27, "A3");
    link.model.setExtended(66, "A2");
    link.model.setClassic(0x46, "00000100");
    totals.setLitres(1234, true);
    group->hooks.displayDecimals = [] { return 0; };
    QMetaObject::Connection losing;
    if (c.lostAfterField >= 0) {
        const char* names[] = {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"};
        // Edit1 to Edit5 are picked in the order of the field constants.
        auto* edit = group->findChild<QLineEdit*>(QLatin1String(names[c.lostAfterField]));
        losing = QObject::connect(edit, &QLineEdit::textChanged, [&](const QString& text) {
            // An empty text does not trigger the loss; only a field showing a value does.
            if (!text.isEmpty())
                LoseLine(c.how, link.emu);
        });
    } else {
        // The hang-up meets request repliesFirst + 1, after that many requests were answered.
        HangUpAtRequest(link.emu, c.repliesFirst + 1);
    }
    group->Button1Click();
    // For the reply-loss cases the connection is empty, and disconnecting it does nothing.
    QObject::disconnect(losing);

    for (int f = 0; f < kTotalizerFieldCount; ++f)
        EXPECT_EQ(group->fieldText(f), QString::fromUtf8(c.shown[static_cast<size_t>(f)])) << f;
    EXPECT_TRUE(statusIs(23)) << status().toStdString();
    EXPECT_FALSE(statusShown(45));
    EXPECT_EQ(AskedAll(link.emu.requests()), c.asked) << "nothing asked after the loss";
    EXPECT_TRUE(group->isEnabled());
    // The read's long run ends even though the line was lost.
    EXPECT_FALSE(LongRunActive());
}

// An empty field was never shown, while "-" marks a field that failed before the loss. Each asked
// list ends with the request during which the loss came.
INSTANTIATE_TEST_SUITE_P(
    , TotalsLineLoss,
    ::testing::Values(
        TotalsLoss{"hang-up after money", LineLoss::HangUp, false, kTotalMoney, 0,
                   {"5", "7", "", "", ""}, {"LQ323", "LQ26"}},
        TotalsLoss{"port closed after money", LineLoss::PortClosed, false, kTotalMoney, 0,
                   {"5", "7", "", "", ""}, {"LQ323", "LQ26"}},
        TotalsLoss{"port closed after kilograms", LineLoss::PortClosed, false, kTotalKilograms, 0,
                   {"5", "7", "3", "", ""}, {"LQ323", "LQ26", "LQ27"}},
        TotalsLoss{"hang-up instead of money", LineLoss::HangUp, false, -1, 1,
                   {"5", "", "", "", ""}, {"LQ323", "LQ26"}},
        TotalsLoss{"hang-up instead of the totals", LineLoss::HangUp, true, -1, 1,
                   {"", "", "", "", ""}, {"LQ323", "6"}},
        TotalsLoss{"hang-up instead of the classic kilograms", LineLoss::HangUp, true, -1, 3,
                   {"1234", "-", "", "", ""}, {"LQ323", "6", "LQ27", "NF"}}),
    [](const ::testing::TestParamInfo<TotalsLoss>& info) {
        // gtest parameter names may hold only letters, digits and underscores, so every other
        // character becomes '_'.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// ---- In the main window --------------------------------------------------------------

TEST(TotalsInTheMainWindow, TheGroupStandsInItsBoxOnTheFirstPage)
{
    // PrepareWorkbenchTests must succeed before the main form is built.
    ASSERT_TRUE(PrepareWorkbenchTests());
    ScriptedPrompt prompt;
    ScopedPrompts scoped(prompt);
    TForm1 form;
    TotalizersGroup* group = form.totalizers();
    ASSERT_NE(group, nullptr);
    auto* box = form.findChild<QGroupBox*>(QStringLiteral("gbTotalizers"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), QStringLiteral(" Суммарные счётчики "));
    EXPECT_TRUE(box->isAncestorOf(group));
    for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"}) {
        auto* edit = box->findChild<QLineEdit*>(QLatin1String(name));
        ASSERT_NE(edit, nullptr) << name;
        EXPECT_TRUE(edit->isReadOnly()) << name;
        // Every edit is read-only, and Edit2 is the only one disabled.
        EXPECT_EQ(edit->isEnabled(), std::string(name) != "Edit2") << name;
    }
    EXPECT_EQ(box->findChild<QPushButton*>(QStringLiteral("Button1"))->text(),
              QStringLiteral("Чтение суммарных счётчиков"));
    // The pencils show only a picture; a screen reader says what they open.
    for (const char* name : {"sbSetTotalL", "sbSetTotalM"}) {
        QAccessibleInterface* pencil =
            QAccessible::queryAccessibleInterface(box->findChild<QToolButton*>(QLatin1String(name)));
        ASSERT_NE(pencil, nullptr) << name;
        // Each pencil's accessible name is the caption its preset question uses.
        EXPECT_EQ(pencil->text(QAccessible::Name), QStringLiteral("Предустановка")) << name;
    }
    // The group's long-run area is the first page of the page control.
    EXPECT_EQ(group->longRunArea.data(), form.pageControl()->widget(0));
    SetLinkUi(nullptr);
}

}  // namespace
