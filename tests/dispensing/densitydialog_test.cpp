// The density meter's port dialog with meters on pseudo-terminals: a libmodbus RTU server as
// the meter that answers, a scripted peer as the one that does not.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include "dispensing/densitydialog.h"
#include "dispensing/densitymeter.h"
#include "dispensing/densityport.h"
#include "dispensing/densitysupply.h"
#include "link/messages.h"
#include "support/line_settings_expect.h"
#include "support/modbus_meter.h"
#include "support/port_dialog_fixture.h"
#include "support/recording_ui.h"
#include "support/scripted_prompt.h"
#include "support/test_app.h"
#include "support/window_setup.h"
#include "workbench/mainwindow.h"

namespace {

using namespace std::chrono_literals;

// Holds the result of AddGlobalTestEnvironment only so that the registration runs during static
// initialisation; googletest takes ownership of the environment it is given.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// ---- Without a window ------------------------------------------------------------------------

PortSettingsForm Form(const char* t0, const char* t1, const char* t2, const char* t3, const char* t4)
{
    // Starts from the Plot3M default form so that only the five time-out edits differ. Arguments
    // fill the edits in order, so t1 is the read multiplier and t2 the read constant, matching
    // Edit1 to Edit5.
    PortSettingsForm f = DensityDefaultForm(kMeterPlot3M);
    const char* t[] = {t0, t1, t2, t3, t4};
    for (int e = 0; e < kTimeoutEdits; ++e)
        f.timeouts[e] = QString::fromUtf8(t[e]);
    return f;
}

// Pins what each meter type opens with. Plot3M is 9600 baud, 8 data bits, no parity, one stop bit,
// with RTS and DTR off. Micro Motion is checked here only for its even parity.
TEST(DensityPortSettings, EachMeterOpensWithItsOwnLine)
{
    const LineSettings plot = DensityLineSettings(kMeterPlot3M);
    EXPECT_EQ(plot.baud, 9600u);
    EXPECT_EQ(plot.dataBits, 8);
    EXPECT_EQ(plot.parity, Parity::None);
    EXPECT_EQ(plot.stopBits, StopBits::One);
    EXPECT_EQ(plot.rts, RtsControl::Disable);
    EXPECT_EQ(plot.dtr, DtrControl::Disable);
    EXPECT_EQ(DensityLineSettings(kMeterMicroMotion).parity, Parity::Even);

    const SerialTimeouts tp = DensityTimeouts(kMeterPlot3M);
    const SerialTimeouts tm = DensityTimeouts(kMeterMicroMotion);
    // Packs the five time-outs in edit order, so a single failure shows all of them side by side.
    EXPECT_EQ((std::vector<uint32_t>{tp.readInterval, tp.readMultiplier, tp.readConstant, tp.writeMultiplier,
                                     tp.writeConstant}),
              (std::vector<uint32_t>{0, 2, 130, 2, 1000}));
    EXPECT_EQ((std::vector<uint32_t>{tm.readInterval, tm.readMultiplier, tm.readConstant, tm.writeMultiplier,
                                     tm.writeConstant}),
              (std::vector<uint32_t>{240, 2, 1000, 2, 200}));

    // "По умолчанию": Plot3M's write constant is 130; Micro Motion keeps the even parity it
    // opens with.
    const PortSettingsForm dp = DensityDefaultForm(kMeterPlot3M);
    // The default form's write constant is 130, while Plot3M's port opens with 1000. Pressing the
    // defaults button therefore changes the open line rather than restoring it.
    EXPECT_EQ(dp.timeouts[kWriteConstant], QStringLiteral("130"));
    EXPECT_EQ(dp.parityIndex, 0);
    EXPECT_EQ(dp.baudIndex, 5);
    const PortSettingsForm dm = DensityDefaultForm(kMeterMicroMotion);
    EXPECT_EQ(dm.parityIndex, 2);
    EXPECT_EQ(dm.timeouts[kReadConstant], QStringLiteral("1000"));
    EXPECT_EQ(dm.rtsIndex, 0);
    EXPECT_EQ(dm.dtrIndex, 0);
}

// Each refused form yields a message id rather than a partial result. RTS indexes 1 and 2 give 12,
// DTR index 2 gives 13, and zero read multiplier and constant give 10.
TEST(DensityPortSettings, FormsAreCheckedBeforeAnythingIsTaken)
{
    const LineSettings line = DensityLineSettings(kMeterMicroMotion);
    const SerialTimeouts t = DensityTimeouts(kMeterMicroMotion);

    PortSettingsForm rts = Form("1", "2", "3", "4", "5");
    rts.rtsIndex = 1;
    EXPECT_EQ(CheckDensityPortSettings(rts, line, t).messageId, 12);
    rts.rtsIndex = 2;
    EXPECT_EQ(CheckDensityPortSettings(rts, line, t).messageId, 12);
    PortSettingsForm dtr = Form("1", "2", "3", "4", "5");
    dtr.dtrIndex = 2;
    EXPECT_EQ(CheckDensityPortSettings(dtr, line, t).messageId, 13);
    // No total read time-out: a silent meter would hold the read for ever.
    EXPECT_EQ(CheckDensityPortSettings(Form("5", "0", "0", "1", "1"), line, t).messageId, 10);

    // A non-numeric edit fails the check, and its error names the field, here the multiplier edit
    // holding "x1".
    const PortSettingsCheck bad = CheckDensityPortSettings(Form("5", "x1", "7", "1", "1"), line, t);
    EXPECT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error.startsWith(QStringLiteral("ReadTotalTimeoutMultiplier:"))) << bad.error.toStdString();
    EXPECT_FALSE(CheckDensityPortSettings(Form("5", "1", "10000", "1", "1"), line, t).ok());

    // 14400 baud, 7 data bits, 2 stop bits, odd parity, RTS toggle, DTR on. Empty edits keep
    // their values; four digits (as the port opens with) are taken.
    PortSettingsForm f{6, 2, 2, 1, 3, 1, {"", "3", "1000", "", "9"}};
    // Empty edits keep the values passed in t, the Micro Motion time-outs. Edit1 therefore stays
    // 240 and Edit4 stays 2, while "3", "1000" and "9" are parsed.
    const PortSettingsCheck ok = CheckDensityPortSettings(f, line, t);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.timeouts.readInterval, 240u);
    EXPECT_EQ(ok.timeouts.readMultiplier, 3u);
    EXPECT_EQ(ok.timeouts.readConstant, 1000u);
    EXPECT_EQ(ok.timeouts.writeMultiplier, 2u);
    EXPECT_EQ(ok.timeouts.writeConstant, 9u);
    EXPECT_TRUE(SameLine(ok.settings, {14400, 7, Parity::Odd, StopBits::Two, DtrControl::Enable, RtsControl::Toggle}));
    // A rate the list does not hold goes out as 9600.
    for (int index : {4, 5, 8, -1}) {
        f.baudIndex = index;
        EXPECT_EQ(CheckDensityPortSettings(f, line, t).settings.baud, index == 4 ? 4800u : 9600u) << index;
    }
}

// ---- The dialog --------------------------------------------------------------------------------

class DensityDialog : public PortDialogFixture<TForm7> {
protected:
    // The dialog reads and writes process-wide globals. They are reset before the dialog is built,
    // so each test starts with no meter, address 1, a loss countdown of 3, and the set-up question
    // still to be asked.
    void SetUp() override
    {
        PortDialogFixture::SetUp();
        DensityPortName = QStringLiteral("/dev/ttyS1");
        DensityMeterAddress = 1;
        AutoCloseDensityDialog = false;
        MicroMotionSetupAsk = true;
        NoDensityMeter = true;
        EmulatorChosen = false;
        DensityLossCountdown = 3;
        dialog = std::make_unique<TForm7>();
        // Records every on/off call in order, so tests can see the tick stopped on show and
        // restarted on close.
        dialog->setDensityTick = [this](bool on) { tick.push_back(on); };
    }
    void TearDown() override
    {
        dialog.reset();
        CloseDensityPort();
        PortDialogFixture::TearDown();
    }
    // Shown on `path` with a meter type chosen, as the operator would.
    void showOn(const std::string& path, int type, int address)
    {
        // The type is set after show and before the port text. Choosing "none" disables the port
        // box, and choosing the emulator clears its selection, so text typed earlier could be
        // lost.
        DensityPortName = QString::fromStdString(path);
        dialog->show();
        dialog->setMeterType(type);
        portBox()->setEditText(QString::fromStdString(path));
        child<QSpinBox>("CSpinEdit1")->setValue(address);
    }
    // The look of a closed meter port.
    void expectClosedLook()
    {
        // Checks both the global handle and the dialog's own flag, because either could be left
        // open on its own.
        EXPECT_FALSE(DensityPortHandle.isOpen());
        EXPECT_FALSE(dialog->isPortOpen());
        EXPECT_EQ(openButton()->text(), QStringLiteral("Открыть"));
        EXPECT_TRUE(child<QGroupBox>("RadioGroup1")->isEnabled());
        EXPECT_TRUE(child<QSpinBox>("CSpinEdit1")->isEnabled());
        EXPECT_TRUE(portBox()->isEnabled());
        EXPECT_FALSE(child<QPushButton>("bbSettings")->isEnabled());
    }
    // ui records the text of every message box shown, so presence is checked rather than order.
    bool boxShown(const QString& text) const { return ui.boxes.contains(text); }

    std::vector<bool> tick;
};

// A fresh dialog is collapsed, has type "none", and has loss-abort checked with count 3, allowed
// from 1 to 60.
TEST_F(DensityDialog, CreatedWithNoMeterChosenAndItsControls)
{
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Выбор COM-порта плотномера"));
    EXPECT_EQ(dialog->meterType(), kMeterNone);
    EXPECT_FALSE(dialog->isExpanded());
    EXPECT_FALSE(child<QWidget>("lowerHalf")->isVisibleTo(dialog.get()));
    EXPECT_EQ(child<QPushButton>("bbSettings")->text(), QStringLiteral("Настройки >>"));
    EXPECT_FALSE(child<QPushButton>("bbSettings")->isEnabled());
    EXPECT_EQ(child<QGroupBox>("RadioGroup1")->title(), QStringLiteral(" Тип плотномера "));
    const QStringList types = {QStringLiteral("Plot3M"), QStringLiteral("Emerson Micro Motion ELITE"),
                               QStringLiteral("Отсутствует"), QStringLiteral("Эмулятор")};
    // Radio buttons are matched by their text, so their object names and order do not matter here.
    for (const QString& t : types) {
        bool found = false;
        for (auto* r : dialog->findChildren<QRadioButton*>())
            found = found || r->text() == t;
        EXPECT_TRUE(found) << t.toStdString();
    }
    EXPECT_TRUE(child<QCheckBox>("chAbort")->isChecked());
    EXPECT_EQ(child<QSpinBox>("seAbort")->value(), 3);
    EXPECT_EQ(child<QSpinBox>("seAbort")->minimum(), 1);
    EXPECT_EQ(child<QSpinBox>("seAbort")->maximum(), 60);
    EXPECT_EQ(child<QCheckBox>("CheckBox1")->text(), QStringLiteral("Автоматически  закрывать окно"));
    EXPECT_EQ(child<QCheckBox>("CheckBox2")->text(), QStringLiteral("Подавлять прием передаваемой информации"));
    EXPECT_EQ(child<QPushButton>("bbDefault")->text(), QStringLiteral("По умолчанию"));
    EXPECT_EQ(child<QPushButton>("bbOK")->text(), QStringLiteral("Применить"));
    // "Отсутствует": no port, address or loss controls.
    EXPECT_FALSE(child<QSpinBox>("CSpinEdit1")->isEnabled());
    EXPECT_FALSE(portBox()->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("chAbort")->isEnabled());
    EXPECT_TRUE(NoDensityMeter.load());
    EXPECT_FALSE(EmulatorChosen.load());
}

TEST_F(DensityDialog, TypesSwitchThePortControlsAndTheAddressRange)
{
    // Micro Motion allows addresses up to 255 and Plot3M up to 247.
    auto* address = child<QSpinBox>("CSpinEdit1");
    dialog->setMeterType(kMeterMicroMotion);
    EXPECT_EQ(address->maximum(), 255);
    EXPECT_TRUE(address->isEnabled());
    EXPECT_TRUE(portBox()->isEnabled());
    EXPECT_TRUE(child<QCheckBox>("chAbort")->isEnabled());
    // The settings half acts on an open port only.
    EXPECT_FALSE(child<QPushButton>("bbSettings")->isEnabled());
    EXPECT_FALSE(NoDensityMeter.load());
    // A port typed or shown stays when the type changes.
    portBox()->setEditText(QStringLiteral("/dev/ttyUSB9"));
    address->setValue(250);
    EXPECT_EQ(DensityMeterAddress, 250);
    dialog->setMeterType(kMeterPlot3M);
    EXPECT_EQ(address->maximum(), 247);
    // Lowering the spin box maximum clamps 250 to 247. Qt then emits valueChanged, and the stored
    // address follows through the same path as a user edit.
    EXPECT_EQ(DensityMeterAddress, 247);
    EXPECT_EQ(portBox()->currentText(), QStringLiteral("/dev/ttyUSB9"));
    dialog->setMeterType(kMeterEmulator);
    EXPECT_FALSE(address->isEnabled());
    // The emulator needs no port, so the port box is left with no selection (index -1).
    EXPECT_EQ(portBox()->currentIndex(), -1);
    EXPECT_TRUE(EmulatorChosen.load());
    EXPECT_FALSE(NoDensityMeter.load());

    // seAbort is enabled only while chAbort is checked, and changing the type does not re-enable
    // it.
    child<QCheckBox>("chAbort")->setChecked(false);
    dialog->setMeterType(kMeterPlot3M);
    EXPECT_FALSE(child<QSpinBox>("seAbort")->isEnabled());
    child<QCheckBox>("chAbort")->setChecked(true);
    EXPECT_TRUE(child<QSpinBox>("seAbort")->isEnabled());
}

// What the density tick reads is kept by the dialog as each of its controls changes: the type
// however it is chosen, the loss box, its error count.
TEST_F(DensityDialog, TheTickSettingsFollowTheControls)
{
    // Reads tickSettings afresh for each field, so each check reflects the dialog's state at that
    // moment.
    const auto expectKept = [this](int type, bool abort, int count) {
        EXPECT_EQ(dialog->tickSettings().meterType, type);
        EXPECT_EQ(dialog->tickSettings().abortOnLoss, abort);
        EXPECT_EQ(dialog->tickSettings().abortErrorCount, count);
    };
    expectKept(kMeterNone, true, 3);
    // Cases run in order and build on one another. For example, "count 9" still expects Micro
    // Motion from the first case, and the emulator keeps count 9 until "count 1".
    const struct {
        const char* how;
        std::function<void()> change;
        int type;
        bool abort;
        int count;
    } cases[] = {
        {"Micro Motion", [this] { dialog->setMeterType(kMeterMicroMotion); }, kMeterMicroMotion, true, 3},
        {"count 9", [this] { child<QSpinBox>("seAbort")->setValue(9); }, kMeterMicroMotion, true, 9},
        {"no abort", [this] { child<QCheckBox>("chAbort")->setChecked(false); }, kMeterMicroMotion, false, 9},
        {"Plot3M clicked", [this] { child<QRadioButton>("rbPlot3M")->click(); }, kMeterPlot3M, false, 9},
        {"abort", [this] { child<QCheckBox>("chAbort")->setChecked(true); }, kMeterPlot3M, true, 9},
        {"emulator", [this] { dialog->setMeterType(kMeterEmulator); }, kMeterEmulator, true, 9},
        {"count 1", [this] { child<QSpinBox>("seAbort")->setValue(1); }, kMeterEmulator, true, 1},
        {"none", [this] { dialog->setMeterType(kMeterNone); }, kMeterNone, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        c.change();
        expectKept(c.type, c.abort, c.count);
        // Ties the tick settings to the dialog's own getters, so the two cannot drift apart.
        expectKept(dialog->meterType(), dialog->abortOnLoss(), dialog->abortErrorCount());
    }
}

TEST_F(DensityDialog, Plot3MOpensWithAFirstReadingAndShowsItsLine)
{
    // A Plot3M server at address 17 reporting 845.5, so a successful open needs a real answer from
    // that address.
    ModbusMeterServer meter(ModbusMeterServer::Kind::Plot3M, 17);
    meter.setDensity(845.5f);
    child<QSpinBox>("seAbort")->setValue(7);
    showOn(meter.portPath(), kMeterPlot3M, 17);
    // Showing the dialog switches the tick off exactly once.
    EXPECT_EQ(tick, std::vector<bool>{false});  // the density tick is off while the dialog shows
    ASSERT_EQ(portBox()->currentText(), QString::fromStdString(meter.portPath()));

    openButton()->click();
    // On failure the collected box texts are printed, showing why the open failed.
    ASSERT_TRUE(DensityPortHandle.isOpen()) << ui.boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(dialog->isPortOpen());
    EXPECT_EQ(openButton()->text(), QStringLiteral("Закрыть"));
    EXPECT_FALSE(child<QGroupBox>("RadioGroup1")->isEnabled());
    EXPECT_FALSE(child<QSpinBox>("CSpinEdit1")->isEnabled());
    EXPECT_FALSE(portBox()->isEnabled());
    EXPECT_TRUE(child<QPushButton>("bbSettings")->isEnabled());
    EXPECT_EQ(DensityLossCountdown, 7);
    // Opening sends exactly one request, the first density reading.
    EXPECT_EQ(meter.requests().size(), 1u);
    EXPECT_TRUE(ui.boxes.isEmpty());

    // The lower half shows the open line as it stands.
    child<QPushButton>("bbSettings")->click();
    EXPECT_TRUE(dialog->isExpanded());
    EXPECT_EQ(child<QPushButton>("bbSettings")->text(), QStringLiteral("<< Настройки"));
    EXPECT_EQ(child<QComboBox>("cbBaudRate")->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(child<QComboBox>("cbParity")->currentIndex(), 0);
    // cbByteSize index 3 is 8 data bits, the Plot3M line.
    EXPECT_EQ(child<QComboBox>("cbByteSize")->currentIndex(), 3);
    const char* edits[] = {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"};
    // The edits show the open port's time-outs, not the default form's values, so Edit5 reads 1000
    // and not 130.
    const QString shown[] = {"0", "2", "130", "2", "1000"};
    for (int e = 0; e < 5; ++e)
        EXPECT_EQ(child<QLineEdit>(edits[e])->text(), shown[e]) << edits[e];

    // Applied settings reach the port; refused ones do not.
    child<QLineEdit>("Edit3")->setText(QStringLiteral("90"));
    child<QPushButton>("bbOK")->click();
    EXPECT_TRUE(boxShown(QStringLiteral("Настройки приняты!")));
    EXPECT_EQ(DensityPortHandle.timeouts().readConstant, 90u);
    // RTS index 1 is refused, so the whole form is rejected. Edit3's 55 is not taken either, and
    // the port keeps 90.
    child<QComboBox>("cbRTS")->setCurrentIndex(1);
    child<QLineEdit>("Edit3")->setText(QStringLiteral("55"));
    child<QPushButton>("bbOK")->click();
    EXPECT_TRUE(boxShown(QStringLiteral("Такая настройка RTS недопустима!")));
    EXPECT_EQ(DensityPortHandle.timeouts().readConstant, 90u);
    // The defaults button loads the Plot3M default form and applies it at once. RTS returns to
    // index 0 and both constants become 130.
    child<QPushButton>("bbDefault")->click();
    EXPECT_TRUE(boxShown(QStringLiteral("Значения настроек <по умолчанию> установлены")));
    EXPECT_EQ(child<QComboBox>("cbRTS")->currentIndex(), 0);
    EXPECT_EQ(child<QLineEdit>("Edit5")->text(), QStringLiteral("130"));
    EXPECT_EQ(DensityPortHandle.timeouts().writeConstant, 130u);
    EXPECT_EQ(DensityPortHandle.timeouts().readConstant, 130u);

    // The meter port stays open after the dialog: OK, and the tick goes on.
    dialog->reject();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(tick.back(), true);
    EXPECT_TRUE(DensityPortHandle.isOpen());

    // Shown again, the same button now closes the port and restores the closed look.
    dialog->show();
    openButton()->click();
    expectClosedLook();
}

TEST_F(DensityDialog, MicroMotionSetUpIsAskedOnceAndRunsAtEveryOpening)
{
    // Address 200 fits Micro Motion's range of 255 but not Plot3M's 247.
    ModbusMeterServer meter(ModbusMeterServer::Kind::MicroMotion, 250 - 50);
    meter.setDensity(905.25f);
    showOn(meter.portPath(), kMeterMicroMotion, 200);

    // No: nothing is written, the port is closed, and the question comes again next time.
    prompt.pushYesNo(false);
    openButton()->click();
    EXPECT_TRUE(boxShown(QStringLiteral("Отменено пользователем")));
    expectClosedLook();
    EXPECT_TRUE(meter.requests().empty());
    EXPECT_TRUE(MicroMotionSetupAsk);

    prompt.pushYesNo(true);
    openButton()->click();
    ASSERT_TRUE(dialog->isPortOpen()) << ui.boxes.join(QLatin1Char('|')).toStdString();
    // Two yes/no prompts in total, one declined and one accepted. The last one carries the set-up
    // question.
    EXPECT_EQ(prompt.count(ScriptedPrompt::Type::YesNo), 2);
    EXPECT_EQ(prompt.texts(ScriptedPrompt::Type::YesNo).back(), kMicroMotionSetupQuestion);
    EXPECT_FALSE(MicroMotionSetupAsk);
    // The set-up writes these two registers before the first reading, giving three requests in
    // all.
    EXPECT_EQ(meter.registerValue(0x0208), 1);
    EXPECT_EQ(meter.registerValue(0x0027), 92);
    EXPECT_EQ(meter.requests().size(), 3u);  // two set-up writes and the first reading

    // Closed and opened again: the set-up runs without a question.
    openButton()->click();
    // Clearing the register lets the test see that reopening writes it again rather than leaving
    // the old value.
    meter.setRegister(0x0027, 0);
    openButton()->click();
    EXPECT_TRUE(dialog->isPortOpen());
    EXPECT_EQ(prompt.count(ScriptedPrompt::Type::YesNo), 2);
    EXPECT_EQ(meter.registerValue(0x0027), 92);
    // Reopening adds the same three requests without a further question.
    EXPECT_EQ(meter.requests().size(), 6u);
    EXPECT_EQ(prompt.dryRuns(), 0);
}

TEST_F(DensityDialog, FailedOpeningsCloseThePortAndSaySo)
{
    // No such port: message 3, and the stored name is forgotten.
    showOn("/dev/no-such-meter", kMeterPlot3M, 1);
    openButton()->click();
    EXPECT_TRUE(boxShown(QStringLiteral("Не удалось открыть порт")));
    EXPECT_TRUE(DensityPortName.isEmpty());
    expectClosedLook();

    // A meter that keeps quiet: message 16.
    ui.clear();
    ScriptedMeterPeer silent;
    showOn(silent.portPath(), kMeterPlot3M, 1);
    openButton()->click();
    EXPECT_TRUE(boxShown(QStringLiteral("Устройство не отвечает")));
    // The silent peer receives five requests before the dialog reports no answer.
    EXPECT_EQ(silent.requests().size(), 5u);
    expectClosedLook();

    // A Micro Motion that does not echo its set-up.
    ui.clear();
    // The question is turned off so the set-up write is sent straight away. With no echo from the
    // peer, the read-error box follows.
    MicroMotionSetupAsk = false;
    showOn(silent.portPath(), kMeterMicroMotion, 1);
    openButton()->click();
    EXPECT_TRUE(boxShown(QStringLiteral("Ошибка чтения из COM-порта")));
    expectClosedLook();
}

TEST_F(DensityDialog, MeterPulledWhileOpeningLeavesThePortClosedAndTheErrorShown)
{
    // The peer never answers, so the click stays inside the first reading until the peer is
    // unplugged.
    ScriptedMeterPeer meter;  // silent, so the first reading waits
    showOn(meter.portPath(), kMeterPlot3M, 1);
    // Waits up to ten seconds for the first request, then removes the terminal while the dialog is
    // still waiting.
    std::thread puller([&] {
        meter.waitForRequests(1, 10s);
        meter.unplug();
    });
    openButton()->click();
    puller.join();
    expectClosedLook();
    // Exactly one prompt call, an error, and its text identifies the failed function.
    const auto errors = prompt.calls();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, Prompt::Kind::Error);
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("Проблемы при выполнении функции"))) << errors[0].text.toStdString();
}

TEST_F(DensityDialog, TheWindowKeepsServingEventsWhileTheMeterIsAskedAndCannotBeClosed)
{
    ScriptedMeterPeer silent;
    MicroMotionSetupAsk = false;
    showOn(silent.portPath(), kMeterMicroMotion, 1);
    int ticks = 0;
    bool controlsOff = true;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        // Samples the controls on every tick. They must stay disabled for the whole wait, not just
        // at its end.
        controlsOff = controlsOff && !openButton()->isEnabled() && !child<QGroupBox>("RadioGroup1")->isEnabled();
        dialog->reject();  // Esc or the window's close meanwhile
    });
    timer.start(20);
    openButton()->click();  // the set-up's first echo is waited for, then given up
    timer.stop();
    // At 20 ms per tick, ten ticks means events were served for at least about 200 ms of waiting.
    EXPECT_GE(ticks, 10);
    EXPECT_TRUE(controlsOff);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(boxShown(QStringLiteral("Ошибка чтения из COM-порта")));
    expectClosedLook();
}

// For the emulator and "none", the button only flips its text and locks the type group; no port is
// opened.
TEST_F(DensityDialog, MeterlessTypesOnlyToggleTheButtonAndDecideTheResult)
{
    // "Эмулятор": nothing opened; the dialog closes with Cancel and the tick runs.
    dialog->show();
    dialog->setMeterType(kMeterEmulator);
    openButton()->click();
    EXPECT_EQ(openButton()->text(), QStringLiteral("Закрыть"));
    EXPECT_FALSE(child<QGroupBox>("RadioGroup1")->isEnabled());
    EXPECT_FALSE(DensityPortHandle.isOpen());
    dialog->reject();
    // An emulator close gives Rejected, yet the tick still restarts.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(tick.back(), true);

    dialog->show();
    openButton()->click();
    EXPECT_EQ(openButton()->text(), QStringLiteral("Открыть"));
    EXPECT_TRUE(child<QGroupBox>("RadioGroup1")->isEnabled());

    // "Отсутствует": OK, and no tick.
    dialog->setMeterType(kMeterNone);
    // "None" gives Accepted with the tick left off.
    dialog->reject();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(tick.back(), false);

    // A meter type without an open port: Cancel.
    dialog->show();
    dialog->setMeterType(kMeterPlot3M);
    // A real meter type with no open port gives Rejected even through accept().
    dialog->accept();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(DensityDialog, AutoCloseAfterASuccessfulOpening)
{
    ModbusMeterServer meter(ModbusMeterServer::Kind::Plot3M, 1);
    meter.setDensity(700.0f);
    AutoCloseDensityDialog = true;
    // prepareForShow copies AutoCloseDensityDialog into CheckBox1 before the dialog appears.
    dialog->prepareForShow();
    EXPECT_TRUE(child<QCheckBox>("CheckBox1")->isChecked());
    showOn(meter.portPath(), kMeterPlot3M, 1);
    openButton()->click();
    // With auto-close on, a successful open hides the dialog with an Accepted result.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    // Both boxes store the upper box's state.
    child<QCheckBox>("CheckBox1")->setChecked(false);
    EXPECT_FALSE(AutoCloseDensityDialog);
    AutoCloseDensityDialog = true;
    // Checking CheckBox2 stores CheckBox1's unchecked state, so the global stays false.
    child<QCheckBox>("CheckBox2")->setChecked(true);
    EXPECT_FALSE(AutoCloseDensityDialog);
}

TEST_F(DensityDialog, AMeterPortThatVanishedIsClosedAtTheNextShowing)
{
    auto meter = std::make_unique<ModbusMeterServer>(ModbusMeterServer::Kind::Plot3M, 1);
    meter->setDensity(700.0f);
    showOn(meter->portPath(), kMeterPlot3M, 1);
    openButton()->click();
    ASSERT_TRUE(dialog->isPortOpen());
    dialog->reject();
    // Destroying the server removes the pseudo-terminal while the global handle still counts as
    // open.
    meter.reset();  // the pseudo-terminal is gone, as a pulled adapter's node

    dialog->show();
    // The next showing notices the vanished port and returns to the closed look.
    expectClosedLook();
}

// ---- In the main window -----------------------------------------------------------------------

TEST(DensityDialogInMainWindow, TheMeterActionShowsItAndTheCloseSequenceClosesThePort)
{
    ScriptedPrompt prompt;
    ScopedPrompts scoped(prompt);
    TForm1 form;
    // Secondary windows are created up front, with form7 parented to the main form.
    form.CreateSecondaryWindows();
    ASSERT_TRUE(form.windows.form7);
    EXPECT_EQ(form.windows.form7->parent(), &form);

    std::vector<bool> closed;
    form.hooks.densityDialogClosed = [&](bool ok) { closed.push_back(ok); };
    bool shown = false;
    // The zero-delay timer runs only once control reaches an event loop after trigger(). It must
    // find the dialog shown and modal, then reject it so trigger() returns.
    QTimer::singleShot(0, [&] {
        shown = form.windows.form7->isVisible() && form.windows.form7->isModal();
        form.windows.form7->reject();
    });
    form.action("aEmul")->trigger();
    EXPECT_TRUE(shown);
    // The hook reports one closing, a success, because "none" is selected at start.
    EXPECT_EQ(closed, std::vector<bool>{true});  // "Отсутствует" is chosen at start

    ModbusMeterServer meter(ModbusMeterServer::Kind::Plot3M, 1);
    // Opens the port directly, without the dialog, to show the close sequence's step works on its
    // own.
    ASSERT_TRUE(OpenDensityPort(QString::fromStdString(meter.portPath()), kMeterPlot3M));
    form.closeSteps.closeDensityPort();
    EXPECT_FALSE(DensityPortHandle.isOpen());
}

}  // namespace
