/*
 * Drives the dispensing page over an emulated device and checks how each reply reaches the screen:
 * the state and result labels, enabled buttons, lamps, sensor lamps, both digit panels, and the
 * shared values VolumeValue, MassValue and PortBusy. The fixture puts the page's five frames into
 * group boxes of one tab. It routes the page's hooks to the recording status bar, a list of state
 * texts and a count of close holds. Faults queued on the emulator apply to the following requests
 * in order, so a test pushes the status reply's fault before the full-data reply's. Dispensing
 * state is global, so SetUp resets it and blanks both panels, and TearDown restores format 0.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "dispensing/chartsamples.h"
#include "dispensing/digits.h"
#include "dispensing/dispensingpage.h"
#include "dispensing/dispensingvalues.h"
#include "dispensing/dosegroup.h"
#include "dispensing/statusrequest.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "link/volumeformat.h"
#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/dispensing_device_model.h"
#include "support/held_line.h"
#include "support/named_child.h"
#include "support/recording_ui.h"
#include "support/scripted_prompt.h"
#include "support/test_app.h"

namespace {

using Kind = EmulatorFault::Kind;

// Copies the characters into a byte vector.
Bytes Chars(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Wraps the characters as a device body reply.
Bytes Body(const std::string& s) { return DeviceEmulator::BodyReply(Chars(s)); }
// Pads the full-data reply after its first five-digit field: "00120" plus these eleven zeros makes
// the 16-character reply of the first row.
const std::string kFiller(11, '0');

// The page in a tab of its own, over the emulated device.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureTestApplication();
        // The link must open before the device model is installed on its emulator.
        ASSERT_TRUE(link_.open());
        device_.install(link_.emu, &link_.model);
        // Parameter 560 starts as A0; the stop-reason tests change it per step.
        link_.model.setExtended(560, "A0");
        // Clears the global dispensing values left by earlier tests.
        ResetDispensingState();

        tab_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(tab_.get());
        DispensingFrames frames;
        // The frames are created in this order and laid out top to bottom before the page takes
        // them.
        QWidget** places[] = {&frames.dose, &frames.display, &frames.indicators, &frames.error, &frames.sensors};
        for (QWidget** place : places) {
            *place = new QGroupBox(tab_.get());
            layout->addWidget(*place);
        }
        page_ = new DispensingPage(frames);
        page_->hooks.getStatusPanel = [this](int i) { return link_.ui->panel(i); };
        page_->hooks.setStatusPanel = [this](int i, const QString& t) { link_.ui->SetStatusPanel(i, t); };
        page_->hooks.stateTextChanged = [this](const QString& t) { stateTexts_.append(t); };
        // Each hold is counted and an empty holder is returned; the reply test expects one hold
        // per status click.
        page_->hooks.holdClose = [this] {
            ++closeHolds_;
            return std::shared_ptr<void>();
        };
        // Both panels blank, as the main window's creation leaves them.
        ShowDigits(QStringLiteral("Im"), -1);
        ShowDigits(QStringLiteral("kg"), -1);
    }
    void TearDown() override
    {
        // Destroying the tab also destroys the page and its panels.
        tab_.reset();
        SetDisplayFormatIndex(0);
    }

    // Finds a named child of the tab, so tests reach the page's widgets by their object names.
    template <class T>
    T* W(const char* name) const { return NamedChild<T>(tab_.get(), name); }
    // A lamp counts as lit while its label is shown.
    bool On(const char* lamp) const { return !W<QLabel>(lamp)->isHidden(); }
    QString Digits(const char* prefix) const
    {
        QString s;
        for (int i = 1; i <= 7; ++i)
            s += FindDigitPanel(QLatin1String(prefix))->digitChar(i);
        return s;
    }
    // Writes one character per flag, in order, so expectations read as strings such as 10100.
    std::string Flags(std::initializer_list<bool> bits) const
    {
        std::string s;
        for (bool b : bits)
            s.push_back(b ? '1' : '0');
        return s;
    }
    std::string Buttons() const
    {
        return Flags({W<QPushButton>("BitBtn4")->isEnabled(), W<QPushButton>("BitBtn7")->isEnabled(),
                      W<QPushButton>("BitBtn8")->isEnabled(), W<QPushButton>("BitBtn6")->isEnabled(),
                      W<QPushButton>("BitBtn13")->isEnabled()});
    }
    std::string Lamps() const { return Flags({On("Image9"), On("Image11"), On("Image16"), On("Image10")}); }
    std::string Sensors() const { return Flags({On("Image13"), On("Image15"), On("Image12"), On("Image14")}); }
    // The command letters of every request logged since the last clearLog, in order.
    std::string Commands() { return CommandLetters(link_.emu.requests()); }
    QString Status() const { return link_.ui->panel(4); }

    DispensingDeviceModel device_;  // before the link, so it outlives the emulator's thread
    EmulatedLink link_;
    std::unique_ptr<QWidget> tab_;
    DispensingPage* page_ = nullptr;
    QStringList stateTexts_;
    int closeHolds_ = 0;
};

TEST_F(PageTest, TheChartButtonSaysWhatItOpens)
{
    // It shows only a picture; a screen reader reads its name.
    QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(W<QToolButton>("SpeedButton6"));
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->text(QAccessible::Name), QStringLiteral("Графики изменения данных налива во времени"));
}

TEST_F(PageTest, StatusAndFullDataRepliesAsShown)
{
    struct Row {
        const char* name;
        EmulatorFault status;  // what the '1' request gets
        EmulatorFault data;    // what the '5' request gets
        QString state;
        const char* buttons;   // BitBtn4, 7, 8, 6, 13 enabled
        const char* lamps;     // pump, permission, valve, error
        const char* sensors;   // tank full, earthing, sensor fault, pipe
        QString errorText;
        QString result;
        const char* im;
        const char* kg;
        int volume, mass;
    };
    // Replace sends the given bytes as the whole answer; Truncate cuts the answer to n bytes.
    auto reply = [](const Bytes& b) { return EmulatorFault{Kind::Replace, 0, 0, b}; };
    auto truncate = [](int n) { return EmulatorFault{Kind::Truncate, n, 0, {}}; };
    const QString none;
    // The rows run in sequence on one page, so a row whose data reply fails keeps the previous
    // row's digits. The cut-short row keeps 1200120 and the row with digits that are not digits
    // keeps 1200. In the 25-character row the last four characters supply the high digits: volume
    // 1200120 from 12 and 00120, mass 300090 from 03 and 00090.
    const Row rows[] = {
        {"state 0, 16 characters", reply(Body("000")), reply(Body("00120" + kFiller)), GetMessage(170), "10100",
         "0000", "0000", none, none, "SSSS120", "SSSSSSS", 120, 0},
        {"state 2, 21 characters", reply(Body("200")), reply(Body("00120" + kFiller + "00090")), GetMessage(172),
         "01001", "0000", "0000", none, none, "SSSS120", "SSSSS90", 120, 90},
        {"state 3, 25 characters", reply(Body("3<1")), reply(Body("00120" + kFiller + "00090" + "1203")),
         GetMessage(173), "01000", "1110", "0000", none, none, "1200120", "S300090", 1200120, 300090},
        {"state 4 with an error, data cut short", reply(Body("4108816")), truncate(20), GetMessage(174), "00110",
         "1001", "0000", GetMessage(206), GetMessage(176), "1200120", "S300090", 1200120, 300090},
        {"shorter reply over a longer one's bytes", reply(Body("000")), reply(Body("00005" + kFiller + "00004" + "00")),
         GetMessage(170), "10100", "0000", "0000", none, none, "SSSSSS5", "SSSSSS4", 5, 4},
        {"an error code outside the table", reply(Body("1;805")), reply(Body("00000" + kFiller)), GetMessage(171),
         "10100", "1001", "1100", QStringLiteral("Error 5"), none, "SSSSSS0", "SSSSSSS", 0, 0},
        {"an unknown state", reply(Body("7?6")), reply(Body("00000" + kFiller)), QStringLiteral("Неизвестное состояние"),
         "10100", "1100", "1111", none, none, "SSSSSS0", "SSSSSSS", 0, 0},
        {"a status that breaks off", truncate(7), reply(Body("99999" + kFiller + "99999" + "9999")),
         QStringLiteral("Неизвестное состояние"), "10100", "1100", "1111", none, none, "9999999", "9999999", 9999999,
         9999999},
        {"no body after the command", reply({0x06}), reply(Body("01200" + kFiller)),
         QStringLiteral("Неизвестное состояние"), "10100", "1100", "1111", none, none, "SSS1200", "SSSSSSS", 1200, 0},
        {"digits that are none", reply(Body("000")), reply(Body("0x000" + kFiller)), GetMessage(170), "10100", "0000",
         "0000", none, none, "SSS1200", "SSSSSSS", 1200, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The status fault goes first and the data fault second, matching the order of the two
        // requests.
        link_.emu.pushFault(r.status);
        link_.emu.pushFault(r.data);
        // One click sends the status request and then the full-data request.
        page_->BitBtn5Click();
        EXPECT_EQ(W<QLabel>("StaticText3")->text(), r.state);
        EXPECT_EQ(Buttons(), r.buttons);
        // The volume radio and the dispenser spin are enabled together with BitBtn4.
        EXPECT_EQ(W<QRadioButton>("rbLitres")->isEnabled(), r.buttons[0] == '1');
        EXPECT_EQ(W<QSpinBox>("CSpinEdit2")->isEnabled(), r.buttons[0] == '1');
        EXPECT_EQ(Lamps(), r.lamps);
        EXPECT_EQ(Sensors(), r.sensors);
        EXPECT_EQ(W<QLabel>("StaticText5")->text(), r.errorText);
        EXPECT_EQ(W<QLabel>("StaticText4")->text(), r.result);
        EXPECT_EQ(Digits("Im"), QLatin1String(r.im));
        EXPECT_EQ(Digits("kg"), QLatin1String(r.kg));
        EXPECT_EQ(VolumeValue.load(), r.volume);
        EXPECT_EQ(MassValue.load(), r.mass);
        // The port is released after every click, even when a reply is cut short or malformed.
        EXPECT_EQ(PortBusy.load(), 0);
    }
    // A reply that is no body, and digits that are none, were reported.
    EXPECT_TRUE(Status().endsWith(GetMessage(19))) << Status().toStdString();
    // One close hold per click.
    EXPECT_EQ(closeHolds_, static_cast<int>(std::size(rows)));
}

TEST_F(PageTest, BabblingStatusEndsAtTheBuffer)
{
    page_->BitBtn5Click();
    ASSERT_EQ(page_->stateText(), GetMessage(170));
    device_.setState('2');
    Bytes babble{0x02};
    // A start byte followed by 1399 zeros. The read ends at the buffer, the state label keeps its
    // old text, and the port is freed.
    babble.resize(1400, '0');  // pairs without end
    link_.emu.pushFault({Kind::Replace, 0, 0, babble});
    page_->BitBtn5Click();
    EXPECT_EQ(page_->stateText(), GetMessage(170));
    EXPECT_EQ(PortBusy.load(), 0);
    // The device's new state 2 shows, so the babble left nothing behind on the line.
    page_->BitBtn5Click();  // the line is usable again
    EXPECT_EQ(page_->stateText(), GetMessage(172));
}

TEST_F(PageTest, StopReasonIsComposedOncePerShownReply)
{
    device_.setState('4');  // dose result '0'
    const QString dose = GetMessage(175);
    struct Step {
        const char* reason;  // parameter 560
        bool statusSilent;
        QString shown;
    };
    // Reason 5 is appended after the dose result with ". ", while 13 and 22 replace the result.
    // Showing the same reply again does not append twice, and a status that fails keeps the
    // composed text. B3 reads as -3 and the last two are not one whole number, so all three leave
    // the dose result alone.
    const Step steps[] = {
        {"A0", false, dose},
        {"A5", false, dose + QStringLiteral(". ") + StopReasonText(5)},
        {"A5", false, dose + QStringLiteral(". ") + StopReasonText(5)},  // again: not appended twice
        {"A5", true, dose + QStringLiteral(". ") + StopReasonText(5)},   // no status: composed as before
        {"A13", false, StopReasonText(13)},
        {"A22", false, StopReasonText(22)},
        {"B3", false, dose},           // n <= 0 changes nothing
        {"A1 A2", false, dose},        // not one whole number
        {"A15D1", false, dose},        // 1.5
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.reason) + (s.statusSilent ? " silent" : ""));
        link_.model.setExtended(560, s.reason);
        if (s.statusSilent)
            link_.emu.pushFault({Kind::Silence, 0, 0, {}});
        page_->BitBtn5Click();
        EXPECT_EQ(page_->resultText(), s.shown);
        EXPECT_EQ(PortBusy.load(), 0);
    }
    // A state other than '4' empties the result, and no stop reason is read then.
    device_.setState('0');
    // In state 0 the result empties, and the log holds only the status and full-data requests,
    // with no read of parameter 560.
    link_.emu.clearLog();
    page_->BitBtn5Click();
    EXPECT_EQ(page_->resultText(), QString());
    EXPECT_EQ(Commands(), "15");
}

// The one stop-reason read of the page and the polling thread: the value of one whole number,
// and a failed read handed back, not shown.
TEST_F(PageTest, TheStopReasonReadShowsNothing)
{
    struct Case {
        const char* reason;  // parameter 560
        std::optional<int> value;
    };
    const Case cases[] = {{"A5", 5}, {"A22", 22}, {"B3", -3}, {"A1 A2", std::nullopt}, {"A15D1", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        link_.model.setExtended(560, c.reason);
        // The line is held for the read, as the page holds it.
        const HeldLine line;
        const StopReasonRead r = ReadStopReasonParam(1);
        // A read whose value is negative or not a whole number still counts as read; only the
        // reason value differs.
        EXPECT_TRUE(r.read);
        EXPECT_EQ(r.reason, c.value);
    }
    // When the device is silent, the read reports failure with an error code and no reason.
    link_.emu.pushFault({Kind::Silence, 0, 0, {}});
    {
        const HeldLine line;
        const StopReasonRead r = ReadStopReasonParam(1);
        EXPECT_FALSE(r.read);
        EXPECT_NE(r.err, 0);
        EXPECT_FALSE(r.reason);
    }
    // A failed read is handed back to the caller and leaves the status panel empty.
    EXPECT_EQ(Status(), QString());
}

TEST_F(PageTest, AReplyClearsAStandingNoAnswer)
{
    // Both requests of the next click go unanswered.
    link_.emu.pushFault({Kind::Silence, 0, 0, {}});
    link_.emu.pushFault({Kind::Silence, 0, 0, {}});
    page_->BitBtn5Click();
    ASSERT_TRUE(Status().endsWith(QStringLiteral(" Устройство не отвечает")));
    // A click that gets answers clears the standing no-answer message.
    page_->BitBtn5Click();
    EXPECT_EQ(Status(), QString());
    // Another message stays.
    link_.ui->SetStatusPanel(4, QStringLiteral("10:00:00 Параметр записан"));
    page_->BitBtn5Click();
    EXPECT_EQ(Status(), QStringLiteral("10:00:00 Параметр записан"));
    // The full-data reply alone clears it too.
    link_.ui->SetStatusPanel(4, QStringLiteral("10:00:00 ") + GetMessage(16));
    // The cut hits the status request, so only the full-data reply arrives whole, and that alone
    // clears the message.
    link_.emu.pushFault({Kind::Truncate, 5, 0, {}});
    page_->BitBtn5Click();
    EXPECT_EQ(Status(), QString());
}

TEST_F(PageTest, SensorLampsFromTheConsoleWhileItsAddressIsOn)
{
    device_.setSensors(2, 4);  // tank full, sensor fault
    device_.setConsole(51, 1, 2);  // earthing, pipe
    // Without the console, the dispenser's own sensors give tank full and sensor fault.
    page_->BitBtn5Click();
    EXPECT_EQ(Sensors(), "1010");
    W<QCheckBox>("CheckBox3")->setChecked(true);
    link_.emu.clearLog();
    // With the console on, all four sensor lamps come from the console at post 51, and the console
    // is asked between the status request and the full-data request.
    page_->BitBtn5Click();
    EXPECT_EQ(Sensors(), "0101");
    const std::vector<EmulatedRequest> requests = link_.emu.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].post, 1);
    EXPECT_EQ(requests[1].post, 51);
    EXPECT_EQ(requests[2].command, '5');
    // A console that does not answer leaves them as they were.
    link_.emu.pushFault({Kind::LeadingDel, 0, 0, {}});  // the dispenser answers as it is
    link_.emu.pushFault({Kind::Silence, 0, 0, {}});
    device_.setConsole(51, 0, 0);
    page_->BitBtn5Click();
    EXPECT_EQ(Sensors(), "0101");
}

TEST_F(PageTest, StatusButtonWithItsDataCharacter)
{
    device_.setState('4');
    link_.model.setExtended(560, "A5");
    // State 4 with reason 5 produces a non-empty result text to compare against later.
    page_->BitBtn5Click();
    const QString shown = page_->resultText();
    ASSERT_FALSE(shown.isEmpty());
    link_.emu.clearLog();
    device_.setState('0');
    // BitBtn12 sends status request '1' with data character '1' to post 1 twice, then the
    // full-data request. The result label stays as it was, and DispensingResultText stays empty.
    W<QPushButton>("BitBtn12")->click();
    const std::vector<EmulatedRequest> requests = link_.emu.requests();
    ASSERT_EQ(requests.size(), 3u);  // no stop reason read
    for (int i : {0, 1}) {
        EXPECT_EQ(requests[i].command, '1');
        EXPECT_EQ(requests[i].payload, Bytes{'1'});
        EXPECT_EQ(requests[i].post, 1);
    }
    EXPECT_EQ(requests[2].command, '5');
    EXPECT_EQ(page_->stateText(), GetMessage(170));
    EXPECT_EQ(page_->resultText(), shown);  // StaticText4 untouched
    EXPECT_TRUE(DispensingResultText.isEmpty());
}

TEST_F(PageTest, PumpOnEdgeStartsOneRunUnlessContinued)
{
    // Copies the body after its first byte into RxBuffer and decodes it with that length, so a
    // reply reaches ShowDispensingStatus without the link. 3<0 means the pump is on and 200 means
    // it is off.
    auto show = [this](const std::string& chars) {
        Bytes b = Body(chars);
        std::copy(b.begin() + 1, b.end(), RxBuffer);
        StatusReply r;
        ASSERT_TRUE(DecodeStatusReply(RxBuffer, static_cast<uint32_t>(b.size() - 1), &r));
        page_->ShowDispensingStatus(r);
    };
    // Samples are freed, the volume is non-zero and the elapsed time is negative, so the reset
    // made by the pump-on edge is visible.
    FreeChartSamples();
    VolumeValue = 77;
    SetElapsedSeconds(-1.0f);
    show("3<0");
    EXPECT_TRUE(PumpOnSeen.load());
    EXPECT_TRUE(On("Image9"));
    // The pump-on edge zeroes the volume and elapsed time, records the start time and starts a new
    // sample list holding one sample.
    EXPECT_EQ(VolumeValue.load(), 0);
    EXPECT_EQ(GetElapsedSeconds(), 0.0f);
    const int64_t firstRun = GetPumpOnTime();
    EXPECT_GT(firstRun, 0);
    ASSERT_TRUE(ChartSamplesSnapshot().has_value());
    EXPECT_EQ(ChartSamplesSnapshot()->size(), 1u);

    AddChartSample();
    // While the pump stays on, nothing restarts and the added sample stays.
    show("3<0");  // the pump still on: the same run
    EXPECT_EQ(ChartSamplesSnapshot()->size(), 2u);
    show("200");  // off
    EXPECT_FALSE(PumpOnSeen.load());
    EXPECT_FALSE(On("Image9"));
    // Off and then on again is a new edge: the samples start over with one.
    show("3<0");  // on again: a new run
    EXPECT_EQ(ChartSamplesSnapshot()->size(), 1u);

    AddChartSample();
    show("200");
    ContinueDispensing = true;  // "Продолжить налив" since the last dose
    VolumeValue = 300;
    // A continued dose keeps both the samples and the volume across the edge.
    show("3<0");
    EXPECT_TRUE(PumpOnSeen.load());
    EXPECT_EQ(ChartSamplesSnapshot()->size(), 2u);
    EXPECT_EQ(VolumeValue.load(), 300);
    // These globals outlive the test, so they are restored.
    ContinueDispensing = false;
    FreeChartSamples();
}

TEST_F(PageTest, WholeDispensingFromThePage)
{
    // The device's flow is 100 units per poll and its density is 800.
    device_.setFlowPerPoll(100);
    device_.setDensity(800);
    SetDisplayFormatIndex(1);  // 4 / 1: the dose "50" is 500 device units
    W<QLineEdit>("Edit8")->setText(QStringLiteral("50"));
    W<QPushButton>("BitBtn4")->click();
    // Under format 1 the dose 50 becomes 500 device units, which the device holds as 0050000.
    EXPECT_EQ(device_.doseText(), "0050000");
    EXPECT_EQ(page_->stateText(), GetMessage(172));
    EXPECT_EQ(Buttons(), "01001");
    // BitBtn13 moves the device to state 3, lights the pump lamp and starts the chart samples.
    W<QPushButton>("BitBtn13")->click();
    EXPECT_EQ(device_.state(), '3');
    EXPECT_EQ(page_->stateText(), GetMessage(173));
    EXPECT_TRUE(On("Image9"));
    ASSERT_TRUE(ChartSamplesSnapshot().has_value());
    // At most ten polls; 500 units at 100 per poll end the run after five.
    for (int i = 0; i < 10 && page_->stateText() == GetMessage(173); ++i)
        W<QPushButton>("BitBtn5")->click();
    EXPECT_EQ(page_->stateText(), GetMessage(174));
    EXPECT_EQ(page_->resultText(), StopReasonText(1));  // the reason replaces the dose result
    EXPECT_EQ(VolumeValue.load(), 500);
    // Mass 400 against volume 500 at density 800.
    EXPECT_EQ(MassValue.load(), 400);
    EXPECT_EQ(Digits("Im"), QStringLiteral("SSSS500"));
    EXPECT_EQ(Digits("kg"), QStringLiteral("SSSS400"));
    EXPECT_EQ(Buttons(), "00110");
    // BitBtn6 returns the device to idle and clears the result.
    W<QPushButton>("BitBtn6")->click();
    EXPECT_EQ(page_->stateText(), GetMessage(170));
    EXPECT_EQ(page_->resultText(), QString());
    // The first state text reported through the hook is the one shown after the dose.
    EXPECT_EQ(stateTexts_.first(), GetMessage(172));
    EXPECT_EQ(PortBusy.load(), 0);
}

TEST_F(PageTest, ClicksDoNotNest)
{
    int nested = 0;
    // The dose switches polling on first thing: clicks arriving meanwhile are not taken.
    page_->hooks.startPolling = [&] {
        page_->BitBtn5Click();
        page_->BitBtn7Click();
        page_->RefreshStatus();
        ++nested;
    };
    W<QPushButton>("BitBtn4")->click();
    EXPECT_EQ(nested, 1);
    std::string commands = Commands();
    EXPECT_EQ(commands.find('3'), std::string::npos);
    // The dose, its echo and the sanction come first.
    EXPECT_EQ(commands.substr(0, 3), "TX2");
    EXPECT_FALSE(page_->commandRunning());
    // Polling on: the page's own refresh is left to the poller.
    ContinuousPolling = true;
    link_.emu.clearLog();
    page_->RefreshStatus();
    EXPECT_EQ(Commands(), "");
    ContinuousPolling = false;
}

// The console switch bounds the dispenser address and never moves it: the spin shows the post
// the commands go to. An address above the console's bound stays until the operator steps it,
// and the first step lands on the bound.
TEST_F(PageTest, ConsoleSwitchKeepsThePostTheCommandsGoTo)
{
    auto* console = W<QCheckBox>("CheckBox3");
    auto* dispenser = W<QSpinBox>("CSpinEdit2");
    auto key = [dispenser](int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(dispenser, &press);
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        int post;     // shown, and the post of every request of a dose
        int maximum;  // the highest post the arrows reach from there
    };
    // 200 lies above the console bound of 110 but below the plain maximum of 225.
    dispenser->setValue(200);
    // Turning the console on sets the maximum to the current 200 instead of moving the value. Up
    // leaves it at 200, and the first Down lands on the bound of 110. Turning the console off
    // restores 225 and keeps 109, and two Ups then reach 111.
    const Step steps[] = {
        {"console on", [&] { console->setChecked(true); }, 200, 200},
        {"console off", [&] { console->setChecked(false); }, 200, 225},
        {"console on again", [&] { console->setChecked(true); }, 200, 200},
        {"up above the bound", [&] { key(Qt::Key_Up); }, 200, 200},
        {"down from above the bound", [&] { key(Qt::Key_Down); }, 110, 110},
        {"up at the bound", [&] { key(Qt::Key_Up); }, 110, 110},
        {"down within the bound", [&] { key(Qt::Key_Down); }, 109, 110},
        {"console off at last", [&] { console->setChecked(false); }, 109, 225},
        {"up without the console", [&] { key(Qt::Key_Up); key(Qt::Key_Up); }, 111, 225},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The device idle again, and the page showing it: the dose entry is open.
        device_.setState('0');
        page_->BitBtn5Click();
        ASSERT_TRUE(dispenser->isEnabled());
        step.act();
        EXPECT_EQ(dispenser->value(), step.post);
        EXPECT_EQ(dispenser->text(), QString::number(step.post));
        EXPECT_EQ(dispenser->maximum(), step.maximum);
        // The dose group's address always equals what the spin shows.
        EXPECT_EQ(page_->doseGroup()->dispenserAddress(), step.post);
        link_.emu.clearLog();
        W<QPushButton>("BitBtn4")->click();
        EXPECT_EQ(Commands().substr(0, 3), "TX2");
        // The dose, its echo and the sanction (the status requests also ask the console).
        for (const EmulatedRequest& r : link_.emu.requests()) {
            if (r.command == 'T' || r.command == 'X' || r.command == '2') {
                EXPECT_EQ(r.post, step.post) << r.command;
            }
        }
    }
}

TEST_F(PageTest, DoseFieldsCheckThemselves)
{
    ScriptedPrompt prompt;
    ScopedPrompts scoped(prompt);
    auto* console = W<QCheckBox>("CheckBox3");
    auto* dispenser = W<QSpinBox>("CSpinEdit2");
    // CSpinEdit3 and CSpinEdit4 are enabled only while the console is on.
    EXPECT_FALSE(W<QSpinBox>("CSpinEdit3")->isEnabled());
    dispenser->setValue(100);
    console->setChecked(true);
    EXPECT_TRUE(W<QSpinBox>("CSpinEdit3")->isEnabled());
    EXPECT_TRUE(W<QSpinBox>("CSpinEdit4")->isEnabled());
    // With the console on, the maximum drops to 110; 100 is within it and stays.
    EXPECT_EQ(dispenser->maximum(), 110);
    EXPECT_EQ(dispenser->value(), 100);
    console->setChecked(false);
    EXPECT_EQ(dispenser->maximum(), 225);
    // CSpinEdit3 keeps its value of 51 once the console is off.
    EXPECT_EQ(W<QSpinBox>("CSpinEdit3")->value(), 51);

    auto* dose = W<QLineEdit>("Edit8");
    EXPECT_EQ(dose->text(), QStringLiteral("50"));
    EXPECT_EQ(dose->maxLength(), 8);
    // Letters never get in; digits and separators do.
    dose->clear();
    // The letter never enters the field. Under format 0, "1," is not a whole number, so it is
    // refused with one message and the field is emptied; 5 is then typed. The final text shows
    // that the minus sign did not stay either, and no second message came.
    for (const char* key : {"1", "a", ",", "5", "-"}) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QLatin1String(key));
        QApplication::sendEvent(dose, &press);
    }
    // Under 5 / 0 the separator makes no whole number: refused and emptied at once.
    EXPECT_EQ(dose->text(), QStringLiteral("5"));
    EXPECT_EQ(prompt.count(ScriptedPrompt::Type::Message), 1);
    EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::Message)[0], QStringLiteral("Введеные данные не являются целым числом"));

    // Under format 1 a separator is allowed. A partial "0," stays, "0,5" passes silently, and text
    // set in code is checked too: "1x" is emptied with a different message.
    SetDisplayFormatIndex(1);
    prompt.clear();
    dose->setText(QStringLiteral("0,"));
    EXPECT_EQ(dose->text(), QStringLiteral("0,"));
    dose->setText(QStringLiteral("0,5"));
    EXPECT_EQ(prompt.count(ScriptedPrompt::Type::Message), 0);
    dose->setText(QStringLiteral("1x"));
    EXPECT_EQ(dose->text(), QString());
    EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::Message), std::vector<QString>{QStringLiteral("Введеные данные не являются числом")});
}

}  // namespace
