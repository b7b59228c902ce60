/*
 * Checks how a dose entry becomes the text sent to a dispenser, how the dose field is judged while
 * typed, and then runs each dispensing command against an emulated device. BuildDoseRequest and
 * DoseTextRefusal are checked as pure functions on tables of cases. The fixture opens an
 * EmulatedLink, installs a DispensingDeviceModel on it and hands every command a CommandSteps
 * whose callbacks only count refreshes and polling starts. The commands are judged by the request
 * letters the emulator logged, by the text left in status panel 4, by the model's state, volume
 * and stored dose text, and by the globals ContinuousPolling, ContinueDispensing and PortBusy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dispensing/dosecommands.h"
#include "dispensing/statusrequest.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/dispensing_device_model.h"
#include "support/recording_ui.h"

namespace {

using Kind = EmulatorFault::Kind;

// Only the dose text and the display format are set; every other field keeps its DoseEntry
// default, so each case changes just the fields it tests.
DoseEntry Entry(const QString& dose, int format = 0)
{
    DoseEntry e;
    e.doseText = dose;
    e.formatIndex = format;
    return e;
}

// The text is the five low dose digits, then two flag characters, then an optional console field
// and a high part, then an injection. Traced: "1234567" in kilograms with a full tank gives low
// "34567", flags "11", console "00000" and high "12". A console address of 51 at post 1 gives
// "05101". Any injection brings the console field and the high part with it, even when both are
// zero. The injection is one whole digit and up to four decimals, padded on the right: "1,5" gives
// 15000, "5" gives 50000 and "0." gives 0.
TEST(DoseRequestText, FieldsInTheirOrder)
{
    struct Case {
        DoseEntry entry;
        const char* text;
        const char* high;
        int injection;
    };
    DoseEntry kgFull = Entry(QStringLiteral("1234567"));
    kgFull.massUnit = true;
    kgFull.fullTank = true;
    DoseEntry console = Entry(QStringLiteral("50"));
    console.consoleOn = true;
    console.consoleAddress = 51;
    console.consolePost = 1;
    DoseEntry injection = Entry(QStringLiteral("50"));
    injection.injectionText = QStringLiteral("1,5");
    DoseEntry oneChar = Entry(QStringLiteral("50"));
    oneChar.injectionText = QStringLiteral("5");
    DoseEntry all = Entry(QStringLiteral("123456"));
    all.consoleOn = true;
    all.consoleAddress = 7;
    all.consolePost = 12;
    all.injectionText = QStringLiteral("2.3456");
    DoseEntry consoleInjection = console;
    consoleInjection.injectionText = QStringLiteral("0.");
    const Case cases[] = {
        {Entry(QStringLiteral("50")), "0005000", "", -1},
        {kgFull, "345671100000" "12", "12", -1},
        {console, "0005000" "05101", "", -1},
        {injection, "0005000" "00000" "00" "15000", "00", 15000},
        {oneChar, "0005000" "00000" "00" "50000", "00", 50000},
        {all, "2345600" "00712" "01" "23456", "01", 23456},
        {consoleInjection, "0005000" "05101" "00" "00000", "00", 0},
        {Entry(QStringLiteral("12,3"), 1), "0012300", "", -1},  // 4 / 1: 123 device units
        {Entry(QStringLiteral("0,05"), 2), "0000500", "", -1},
        {Entry(QStringLiteral("0")), "0000000", "", -1},
        {Entry(QStringLiteral("00000050")), "0005000", "", -1},
        {Entry(QStringLiteral("9999999")), "99999000000099", "99", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.doseText.toStdString() + " / " + c.entry.injectionText.toStdString());
        const DoseRequest r = BuildDoseRequest(c.entry);
        // A message id of 0 means the request was built; otherwise it is the id of the refusal.
        EXPECT_EQ(r.messageId, 0);
        EXPECT_EQ(r.text, QLatin1String(c.text));
        EXPECT_EQ(r.DoseHigh, QLatin1String(c.high));
        EXPECT_EQ(r.Injection, c.injection);
        // Dose is always the first five characters of the text, so it holds the low digits and
        // never the high part.
        EXPECT_EQ(r.Dose, r.text.left(5));
    }
}

// Id 169 refuses the dose and 209 refuses the injection. Format 0 takes only whole numbers. Format
// 1 multiplies by ten and format 2 by a hundred, so a result of eight or more device digits is
// refused. Two whole digits of injection, five decimals, a second separator or any other character
// refuse the injection.
TEST(DoseRequestText, RefusedDosesAndInjections)
{
    struct Case {
        DoseEntry entry;
        int id;
    };
    auto withInjection = [](const char* inj) {
        DoseEntry e = Entry(QStringLiteral("50"));
        e.injectionText = QLatin1String(inj);
        return e;
    };
    const Case cases[] = {
        {Entry(QString()), 169},
        {Entry(QStringLiteral("5,0")), 169},          // 5 / 0 takes whole numbers
        {Entry(QStringLiteral("12345678")), 169},     // eight device digits
        {Entry(QStringLiteral("1234567"), 1), 169},   // 4 / 1: 12345670, eight digits
        {Entry(QStringLiteral("0,0"), 1), 169},       // converts to no digits
        {Entry(QStringLiteral("abc"), 2), 169},
        {Entry(QStringLiteral("-5")), 169},
        {withInjection("12"), 209},
        {withInjection(","), 209},
        {withInjection("1,23456"), 209},
        {withInjection("1,2,3"), 209},
        {withInjection("x"), 209},
        {withInjection("1;5"), 209},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.doseText.toStdString() + " / " + c.entry.injectionText.toStdString());
        EXPECT_EQ(BuildDoseRequest(c.entry).messageId, c.id);
    }
}

// An empty result means the text may still grow into a valid dose, so "0," and "," pass under
// format 1. Under format 0 a separator, or a number too long to be whole, gives the integer
// refusal. Under the other formats anything that is not a number gives the number refusal.
TEST(DoseRequestText, LiveCheckOfTheDoseField)
{
    const QString notInteger = QStringLiteral("Введеные данные не являются целым числом");
    const QString notNumber = QStringLiteral("Введеные данные не являются числом");
    struct Case {
        const char* text;
        int format;
        QString refusal;
    };
    const Case cases[] = {
        {"", 0, {}},
        {"50", 0, {}},
        {"5,", 0, notInteger},
        {"5.5", 0, notInteger},
        {"0", 1, {}},
        {"0,", 1, {}},   // unfinished: the decimals follow
        {"0,0", 2, {}},
        {",", 1, {}},
        {"00.", 2, {}},
        {"0,05", 2, {}},
        {"12,3", 1, {}},
        {"0,,", 1, notNumber},
        {"1a", 1, notNumber},
        {"99999999999", 0, notInteger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " under " + std::to_string(c.format));
        EXPECT_EQ(DoseTextRefusal(QLatin1String(c.text), c.format), c.refusal);
    }
    // The only two values checked are 110 for true and 225 for false.
    EXPECT_EQ(DispenserAddressMaximum(true), 110);
    EXPECT_EQ(DispenserAddressMaximum(false), 225);
}

// ---- Against the emulated device ------------------------------------------------------------

class DoseCommands : public ::testing::Test {
protected:
    // Both flags are cleared because the refresh and polling-start counts checked below rely on
    // them being false.
    void SetUp() override
    {
        ASSERT_TRUE(link_.open());
        device_.install(link_.emu, &link_.model);
        ContinuousPolling = false;
        ContinueDispensing = false;
    }
    // SanctionRetriesForFiveSeconds swaps in a fake clock, so the default tick source is put back
    // even when that test fails part way.
    void TearDown() override { SetTickSource({}); }

    // Address 1 matches the one Poll asks. The callbacks do nothing but count, so a test can tell
    // how many refreshes and polling starts a command asked for.
    CommandSteps Steps()
    {
        CommandSteps s;
        s.addr = 1;
        s.statusRequest = [this] { ++refreshes_; };
        s.startPolling = [this] { ++pollingStarts_; };
        return s;
    }
    QString Status() const { return link_.ui->panel(4); }
    // Messages stand after a space at the end of the panel text, so the space is part of the match
    // and stops one message's text matching inside another's.
    bool StatusShows(int id) const { return Status().endsWith(QLatin1Char(' ') + GetMessage(id)); }
    // The message stood in the status bar at some moment since the last clear.
    bool EverShown(int id) const
    {
        for (const RecordingUi::Panel& p : link_.ui->panels)
            if (p.index == 4 && p.text.endsWith(QLatin1Char(' ') + GetMessage(id)))
                return true;
        return false;
    }
    // Command letters of the requests the device got, in order.
    std::string Commands() { return CommandLetters(link_.emu.requests()); }
    // One status poll of the device, as the page would make it.
    char Poll()
    {
        // The busy guard is held for the whole request, as the page holds it. The first received
        // byte is the state character, and '?' stands for a failed request.
        PortBusyGuard busy;
        uint32_t received = 0;
        return RequestStatus(1, 0, &received) ? static_cast<char>(RxBuffer[0]) : '?';
    }

    DispensingDeviceModel device_;  // before the link, so it outlives the emulator's thread
    EmulatedLink link_;
    int refreshes_ = 0;
    int pollingStarts_ = 0;
};

TEST_F(DoseCommands, DoseFrameIsExactAndAWholeCycleRuns)
{
    // With 200 units per poll, a dose of 50 finishes on the first poll after the start.
    device_.setFlowPerPoll(200);
    RunDoseCommand(Entry(QStringLiteral("50")), Steps());
    const std::vector<EmulatedRequest> requests = link_.emu.requests();
    ASSERT_GE(requests.size(), 3u);
    const Bytes doseFrame = {0x7F, 0x02, 0x21, 0x5E, 'T', 0x2B, '0', 0x4F, '0', 0x4F, '0', 0x4F, '5', 0x4A,
                             '0', 0x4F, '0', 0x4F, '0', 0x4F, 0x03, 0x03, 0x43};
    // The dose request is compared byte for byte with a known frame, framing and checksum
    // included.
    EXPECT_EQ(requests[0].bytes, doseFrame);
    // The dose goes as 'T', its echo is read with 'X', and '2' is the sanction, sent once.
    EXPECT_EQ(Commands(), "TX2");
    EXPECT_TRUE(StatusShows(196));  // the sanction's word is the last
    EXPECT_EQ(device_.state(), '2');
    EXPECT_EQ(pollingStarts_, 1);
    // Once the dose is sanctioned the model sits in state '2', ready to start.
    EXPECT_EQ(refreshes_, 2);  // after the sanction, and after the dose
    EXPECT_FALSE(ContinueDispensing.load());

    RunStartCommand(Steps());
    EXPECT_EQ(device_.state(), '3');
    EXPECT_EQ(refreshes_, 3);
    // Polls are capped at ten, so a device that never leaves '3' fails the test instead of hanging
    // it.
    char state = '3';
    for (int i = 0; i < 10 && state == '3'; ++i)
        state = Poll();
    EXPECT_EQ(state, '4');
    EXPECT_EQ(device_.volume(), 50);
    // Register 560 reads "A1" after a run that ended by reaching its dose; the aborted run below
    // reads "A5".
    EXPECT_EQ(link_.model.extended(560), std::optional<std::string>("A1"));

    RunFinishCommand(Steps());
    EXPECT_EQ(device_.state(), '0');
    // Finishing is refreshed twice, once before and once after.
    EXPECT_EQ(refreshes_, 5);  // before and after the finish
}

TEST_F(DoseCommands, EchoOfEveryFieldMatchesAndLeavesNothingOnTheLine)
{
    DoseEntry e = Entry(QStringLiteral("1234567"));
    e.massUnit = true;
    e.consoleOn = true;
    e.consoleAddress = 51;
    e.consolePost = 3;
    e.injectionText = QStringLiteral("1,25");
    RunDoseCommand(e, Steps());
    // In the text the device stored, mass unit alone shows as flags "01", so the request puts the
    // full-tank flag first; the echo carries them the other way round. The dose "1234567" splits
    // into "34567" and high "12", and the injection "1,25" is padded to "12500".
    EXPECT_EQ(device_.doseText(), "34567" "01" "05103" "12" "12500");
    // The echo's checksum was taken off the line: the sanction is answered at the first try.
    EXPECT_EQ(Commands(), "TX2");
    EXPECT_TRUE(StatusShows(196));
    bool dose195 = false;
    for (const RecordingUi::Panel& p : link_.ui->panels)
        dose195 = dose195 || (p.index == 4 && p.text.endsWith(GetMessage(195)));
    EXPECT_TRUE(dose195);
    // Message 198, the dose set wrongly, must never have shown, not even for a moment.
    for (const RecordingUi::Panel& p : link_.ui->panels)
        EXPECT_FALSE(p.text.endsWith(GetMessage(198))) << p.text.toStdString();
}

TEST_F(DoseCommands, EchoJudgement)
{
    struct Case {
        const char* name;
        DoseEntry entry;
        std::optional<std::string> echo;  // characters after character 0
        bool matches;
    };
    // An echo of only the five dose digits is accepted just when both flags are zero, so kilograms
    // and a full tank are the cases that must fail it.
    DoseEntry kg = Entry(QStringLiteral("50"));
    kg.massUnit = true;
    DoseEntry full = Entry(QStringLiteral("50"));
    full.fullTank = true;
    DoseEntry injection = Entry(QStringLiteral("50"));
    injection.injectionText = QStringLiteral("2");
    const Case cases[] = {
        {"as sent", Entry(QStringLiteral("50")), std::nullopt, true},
        {"dose digits only, litres", Entry(QStringLiteral("50")), std::string("00050"), true},
        {"dose digits only, kilograms", kg, std::string("00050"), false},
        {"dose digits only, full tank", full, std::string("00050"), false},
        {"kilograms, flags in the request's order", kg, std::string("0005001"), false},
        {"full tank, flags in the request's order", full, std::string("0005010"), false},
        {"other dose", Entry(QStringLiteral("50")), std::string("0006000"), false},
        {"broken inside the dose", Entry(QStringLiteral("50")), std::string("000"), false},
        {"dose no number", Entry(QStringLiteral("50")), std::string("00x5000"), false},
        {"injection kept", injection, std::nullopt, true},
        {"injection lost", injection, std::string("0005000" "00000" "00"), false},
        {"high part missing", Entry(QStringLiteral("1234567")), std::string("3456700" "00000"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a clear log, a clear status record and state '0', so nothing from
        // the previous case carries over.
        link_.emu.clearLog();
        link_.ui->clear();
        device_.setState('0');
        // nullopt makes the model echo the dose it received; any other string replaces the
        // characters after character 0.
        device_.setEchoOverride(c.echo);
        RunDoseCommand(c.entry, Steps());
        bool wrong = false;
        for (const RecordingUi::Panel& p : link_.ui->panels)
            wrong = wrong || p.text.endsWith(GetMessage(198));
        EXPECT_EQ(wrong, !c.matches);
        // The sanction follows whatever the echo said, once.
        EXPECT_EQ(Commands(), "TX2");
    }
}

// The device echoes its flags as the mass unit, then full tank: every kind of dose is taken as
// set, and the sanction finds the line empty.
TEST_F(DoseCommands, EveryKindOfDoseIsEchoedAsSet)
{
    struct DoseKind {
        const char* name;
        bool massUnit;
        bool fullTank;
    };
    const DoseKind kinds[] = {
        {"litres", false, false},
        {"kilograms", true, false},
        {"full tank in litres", false, true},
        {"full tank in kilograms", true, true},
    };
    // The handler runs on the emulator's thread, so the echo it copies is guarded by a mutex until
    // the test reads it.
    std::mutex m;
    Bytes echo;
    link_.emu.setHandler('X', [&](const EmulatedRequest& r) {
        EmulatedReply reply = device_.handle(r);
        std::lock_guard<std::mutex> l(m);
        echo = reply.bytes;
        return reply;
    });
    for (const DoseKind& k : kinds) {
        for (bool console : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (console ? ", console on" : ", console off"));
            link_.emu.clearLog();
            link_.ui->clear();
            device_.setState('0');
            DoseEntry e = Entry(QStringLiteral("50"));
            e.massUnit = k.massUnit;
            e.fullTank = k.fullTank;
            e.consoleOn = console;
            e.consoleAddress = 51;
            e.consolePost = 3;
            RunDoseCommand(e, Steps());
            EXPECT_TRUE(EverShown(195));
            EXPECT_FALSE(EverShown(198));
            EXPECT_EQ(Commands(), "TX2");
            EXPECT_TRUE(StatusShows(196));
            // Characters 6 and 7 of the echo as the emulated device sent them.
            std::lock_guard<std::mutex> l(m);
            ASSERT_GE(echo.size(), 16u);
            EXPECT_EQ(echo[13], k.massUnit ? '1' : '0');
            EXPECT_EQ(echo[15], k.fullTank ? '1' : '0');
        }
    }
    // The model's own handlers are installed again, which drops the handler above that recorded
    // the echo.
    device_.install(link_.emu, &link_.model);
}

// An echo that does not end with ETX, ETX and the checksum right after its last field, breaks
// off, or repeats another dose is the dose set wrongly; what is left of it is dropped, so the
// sanction is answered at its first try.
TEST_F(DoseCommands, MalformedEchoIsWrongAndLeavesTheLineEmpty)
{
    using Edit = std::function<void(Bytes&)>;  // applied to the echo's bytes, STX to checksum
    struct Case {
        const char* name;
        DoseEntry entry;
        std::optional<std::string> characters;  // after character 0, instead of the dose text
        Edit edit;
    };
    DoseEntry plain = Entry(QStringLiteral("50"));
    DoseEntry injection = plain;
    injection.injectionText = QStringLiteral("1,5");
    const std::string full = "0005000" "00000" "00" "15000";
    // Overwrites one byte counted from the end of the frame. At a distance of 2 this is the second
    // ETX, because the frame ends with ETX, ETX and the checksum.
    auto atEnd = [](size_t fromEnd, uint8_t b) { return [fromEnd, b](Bytes& r) { r[r.size() - fromEnd] = b; }; };
    const Case cases[] = {
        {"a byte after the injection", injection, std::nullopt, [](Bytes& r) { r.insert(r.end() - 3, '7'); }},
        {"a sixth injection digit", injection, full + "7", {}},
        {"no second ETX after the injection", injection, std::nullopt, atEnd(2, '7')},
        {"no second ETX after the dose", plain, std::string("00050"), atEnd(2, '0')},
        {"no checksum", injection, std::nullopt, [](Bytes& r) { r.pop_back(); }},
        {"broken off inside the injection", injection, std::nullopt, [](Bytes& r) { r.resize(r.size() - 7); }},
        {"the flags of a kilogram dose", injection, "0005010" + full.substr(7), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link_.emu.clearLog();
        link_.ui->clear();
        device_.setState('0');
        device_.setEchoOverride(c.characters);
        const Edit edit = c.edit;
        // Each case installs its own 'X' handler. It lets the model build the echo and then bends
        // it, so the rest of the device stays as modelled.
        link_.emu.setHandler('X', [this, edit](const EmulatedRequest& r) {
            EmulatedReply reply = device_.handle(r);
            if (edit)
                edit(reply.bytes);
            return reply;
        });
        RunDoseCommand(c.entry, Steps());
        EXPECT_TRUE(EverShown(198));
        EXPECT_EQ(Commands(), "TX2");
        EXPECT_TRUE(StatusShows(196));
    }
    // The override and the handlers are put back so later tests see a device that echoes as sent.
    device_.setEchoOverride(std::nullopt);
    device_.install(link_.emu, &link_.model);
}

TEST_F(DoseCommands, RefusedDoseShowsTheDevicesReason)
{
    // Doses from 100 to 5000 are accepted, so 50 falls below the minimum and 6000 above the
    // maximum.
    device_.setDoseLimits(100, 5000);
    RunDoseCommand(Entry(QStringLiteral("50")), Steps());
    // After the refused 'T' the device's reason is read with 'L'. The status then joins the
    // program's words and the device's reason, and nothing is refreshed.
    EXPECT_EQ(Commands(), "TL");
    EXPECT_TRUE(Status().endsWith(QStringLiteral(" Доза не задана. Доза меньше минимальной"))) << Status().toStdString();
    EXPECT_EQ(refreshes_, 0);

    RunDoseCommand(Entry(QStringLiteral("6000")), Steps());
    EXPECT_TRUE(Status().endsWith(QStringLiteral(" Доза не задана. Доза больше максимальной"))) << Status().toStdString();

    // Nothing is sent for a dose or an injection the program refuses itself.
    link_.emu.clearLog();
    RunDoseCommand(Entry(QStringLiteral("5,5")), Steps());
    EXPECT_TRUE(StatusShows(169));
    DoseEntry inj = Entry(QStringLiteral("50"));
    inj.injectionText = QStringLiteral("12");
    RunDoseCommand(inj, Steps());
    EXPECT_TRUE(StatusShows(209));
    // Both entries are refused before any request, and PortBusy back at 0 shows the port was not
    // left held.
    EXPECT_EQ(Commands(), "");
    EXPECT_EQ(PortBusy.load(), 0);
}

TEST_F(DoseCommands, SilentDeviceAndFailedEcho)
{
    // Each fault applies to one request in turn, so the dose and the reading of the reason both go
    // unanswered; the status shows message 16.
    link_.emu.pushFault({Kind::Silence, 0, 0, {}});  // 'T'
    link_.emu.pushFault({Kind::Silence, 0, 0, {}});  // the read of 750
    RunDoseCommand(Entry(QStringLiteral("50")), Steps());
    EXPECT_EQ(Commands(), "TL");
    EXPECT_TRUE(StatusShows(16));
    EXPECT_EQ(PortBusy.load(), 0);

    // The echo refused: its failure stands, no sanction, the display refreshed.
    link_.emu.clearLog();
    // 0x06 accepts the dose and 0x18 refuses its echo. The failure then stands as message 17, no
    // sanction is sent and the display is refreshed once.
    link_.emu.pushFault({Kind::Replace, 0, 0, {0x06}});                                  // 'T' accepted
    link_.emu.pushFault({Kind::Replace, 0, 0, {0x18}});                                  // 'X' refused
    RunDoseCommand(Entry(QStringLiteral("50")), Steps());
    EXPECT_EQ(Commands(), "TX");
    EXPECT_TRUE(StatusShows(17));
    EXPECT_EQ(refreshes_, 1);

    // An echo that is no body: the dose counts as set wrongly, the sanction still goes.
    link_.emu.clearLog();
    link_.ui->clear();
    // A bare acknowledge where the echo should be has no body to compare, so the dose counts as
    // set wrongly, yet the sanction still goes.
    link_.emu.pushFault({Kind::Replace, 0, 0, {0x06}});
    link_.emu.pushFault({Kind::Replace, 0, 0, {0x06}});
    RunDoseCommand(Entry(QStringLiteral("50")), Steps());
    EXPECT_EQ(Commands(), "TX2");
    bool wrong = false;
    for (const RecordingUi::Panel& p : link_.ui->panels)
        wrong = wrong || p.text.endsWith(GetMessage(198));
    EXPECT_TRUE(wrong);
}

TEST_F(DoseCommands, SanctionRetriesForFiveSeconds)
{
    device_.setState('0');
    RunDoseCommand(Entry(QStringLiteral("50")), Steps());
    ASSERT_EQ(device_.state(), '2');
    device_.setState('0');

    // Refused three times, then accepted.
    link_.emu.clearLog();
    // Three refusals and then an accept make four '2' requests in all.
    device_.refuseSanctions(3);
    RunSanction(Steps());
    EXPECT_EQ(Commands(), "2222");
    EXPECT_TRUE(StatusShows(196));
    EXPECT_EQ(device_.state(), '2');

    // Refused throughout: the clock moves one second with each attempt the device sees; after
    // five whole seconds it gives up, the last refusal standing.
    device_.setState('0');
    link_.emu.clearLog();
    device_.refuseSanctions(1000);
    // Each '2' moves the fake clock by 1000 ms before the device answers. After the fifth the
    // clock reads 5000, five whole seconds, and no further attempt is made.
    std::atomic<uint32_t> now{0};
    SetTickSource([&now] { return now.load(); });
    link_.emu.setHandler('2', [this, &now](const EmulatedRequest& r) {
        now += 1000;
        return device_.handle(r);
    });
    const int before = refreshes_;
    RunSanction(Steps());
    SetTickSource({});
    device_.install(link_.emu, &link_.model);
    EXPECT_EQ(Commands(), "22222");
    EXPECT_TRUE(StatusShows(17));
    // Giving up refreshes the display once, and the last refusal stands as message 17.
    EXPECT_EQ(refreshes_, before + 1);

    // No answer is not retried.
    link_.emu.clearLog();
    // A silent device ends the sanction at once with message 16, with no retry.
    link_.emu.pushFault({Kind::Silence, 0, 0, {}});
    RunSanction(Steps());
    EXPECT_EQ(Commands(), "2");
    EXPECT_TRUE(StatusShows(16));
}

TEST_F(DoseCommands, AbortThenContinueKeepsCounting)
{
    // 100 units per poll makes three polls leave exactly 300 of the 1000 dispensed.
    device_.setFlowPerPoll(100);
    RunDoseCommand(Entry(QStringLiteral("1000")), Steps());
    RunStartCommand(Steps());
    for (int i = 0; i < 3; ++i)
        Poll();
    EXPECT_EQ(device_.volume(), 300);
    link_.emu.clearLog();
    RunAbortCommand(Steps());
    // The abort goes as '3' and leaves the device in state '4', with register 560 reading "A5".
    EXPECT_EQ(Commands(), "3");
    EXPECT_EQ(device_.state(), '4');
    EXPECT_EQ(link_.model.extended(560), std::optional<std::string>("A5"));

    link_.emu.clearLog();
    const int before = refreshes_;
    RunContinueCommand(Steps());
    // Continuing sends '8', then 'U', then the sanction '2'. It sets ContinueDispensing and asks
    // for four refreshes: before and after the finish, after the sanction and after the continue.
    EXPECT_EQ(Commands(), "8U2");
    EXPECT_TRUE(ContinueDispensing.load());
    EXPECT_EQ(device_.state(), '2');
    // Before and after the finish, after the sanction, after the continue.
    EXPECT_EQ(refreshes_, before + 4);
    RunStartCommand(Steps());
    char state = '3';
    for (int i = 0; i < 20 && state == '3'; ++i)
        state = Poll();
    EXPECT_EQ(state, '4');
    // The second run ends at 1000 in total, not 300 plus a fresh 1000, so the continued run kept
    // the count from before the abort.
    EXPECT_EQ(device_.volume(), 1000);

    // Commands the state does not allow are refused by the device and change nothing.
    link_.emu.clearLog();
    const int refreshed = refreshes_;
    // In state '4' the start ('V') and the abort ('3') are both refused. Neither asks for a
    // refresh, and the status shows message 17.
    RunStartCommand(Steps());
    RunAbortCommand(Steps());
    EXPECT_EQ(Commands(), "V3");
    EXPECT_TRUE(StatusShows(17));
    EXPECT_EQ(refreshes_, refreshed);
}

// With continuous polling on, the commands neither ask for refreshes nor start polling, since the
// poller already does both.
TEST_F(DoseCommands, PollingOnLeavesTheRefreshToThePoller)
{
    ContinuousPolling = true;
    RunDoseCommand(Entry(QStringLiteral("50")), Steps());
    RunStartCommand(Steps());
    ContinuousPolling = false;
    EXPECT_EQ(refreshes_, 0);
    EXPECT_EQ(pollingStarts_, 0);  // already on
}

}  // namespace
