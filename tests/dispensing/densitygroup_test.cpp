// The density group against the device emulator (which notes every density frame) and density
// meters on pseudo-terminals: typed, emulated and metered densities, the loss of the meter, and
// the group in the main window.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include "dispensing/chartsamples.h"
#include "dispensing/densitydialog.h"
#include "dispensing/densitygroup.h"
#include "dispensing/densitymeter.h"
#include "dispensing/densityport.h"
#include "dispensing/densitysupply.h"
#include "dispensing/dispensingpage.h"
#include "dispensing/dosecommands.h"
#include "dispensing/dosegroup.h"
#include "dispensing/statusrequest.h"
#include "link/messages.h"
#include "platform/guardedtabwidget.h"
#include "platform/trackbar.h"
#include "platform/updown.h"
#include "support/device_model.h"
#include "support/dispensing_device_model.h"
#include "support/id_device_model.h"
#include "support/modbus_meter.h"
#include "support/named_child.h"
#include "support/recording_ui.h"
#include "support/scripted_prompt.h"
#include "support/test_app.h"
#include "support/window_setup.h"
#include "workbench/mainwindow.h"

namespace {

using namespace std::chrono_literals;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

void PressKey(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// A Plot3M reply carrying `density`, as the scripted peer sends it.
MeterBytes Plot3MReply(int address, float density)
{
    uint16_t low = 0, high = 0;
    Plot3MRegisters(density, &low, &high);
    MeterBytes r = {static_cast<uint8_t>(address), 0x03, 14, 0, 0, static_cast<uint8_t>(low >> 8),
                    static_cast<uint8_t>(low & 0xFF), static_cast<uint8_t>(high >> 8), static_cast<uint8_t>(high & 0xFF)};
    r.resize(17, 0);
    return WithMeterCrc(r);
}

// The emulated device with its identification and dispensing, scripted boxes, and no density
// meter, chosen or connected, before and after.
class DensityOnTheLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(link_.open());
        ids_.install(link_.emu, &link_.model);
        dispensing_.install(link_.emu, &link_.model);
        SetPrompts(&prompt_);
        ResetDensitySupply();
        NoDensityMeter = true;
        EmulatorChosen = false;
    }
    void TearDown() override
    {
        CloseDensityPort();
        ResetDensitySupply();
        NoDensityMeter = true;
        SetPrompts(nullptr);
    }

    IdDeviceModel ids_;  // the models before the link, so they outlive the emulator's thread
    DispensingDeviceModel dispensing_;
    EmulatedLink link_;
    ScriptedPrompt prompt_;
};

// The group in a frame of its own over the emulated device, the meter dialog beside it; the tab
// counts as shown.
class DensityGroupTest : public DensityOnTheLine {
protected:
    void SetUp() override
    {
        DensityOnTheLine::SetUp();
        PumpOnSeen = false;
        DensityMeterAddress = 1;
        FreeChartSamples();

        page_ = std::make_unique<QWidget>();
        frame_ = new QGroupBox(page_.get());
        frame_->setVisible(false);
        group_ = new DensityGroup(frame_);
        dialog_ = std::make_unique<TForm7>();
        group_->setMeterDialog(dialog_.get());
        group_->hooks.dispenserAddress = [] { return 3; };
        group_->hooks.abortDispensing = [this] {
            ++aborts_;
            CommandSteps steps;
            steps.addr = 3;
            RunAbortCommand(steps);
        };
        group_->hooks.setActionImage = [this](int image) { images_.push_back(image); };
        group_->hooks.holdClose = [this] {
            ++holds_;
            return std::shared_ptr<void>(nullptr, [this](void*) { --holds_; });
        };
        StartDensityTick();
    }
    void TearDown() override
    {
        page_.reset();
        dialog_.reset();
        DensityOnTheLine::TearDown();
        FreeChartSamples();
        PumpOnSeen = false;
    }

    template <class T>
    T* W(const char* name) const { return NamedChild<T>(page_.get(), name); }
    TrackBar* bar() const { return W<TrackBar>("tbDensity"); }
    QLineEdit* field() const { return W<QLineEdit>("eDensity"); }
    QToolButton* typeButton() const { return W<QToolButton>("sbDens"); }
    UpDown* arrows() const { return W<UpDown>("UpDown1"); }

    // Density frames the device has seen: the density x 100 of each.
    std::vector<int64_t> Sent() const
    {
        std::vector<int64_t> v;
        for (const IdDeviceModel::Density& d : ids_.densities())
            v.push_back(d.value);
        return v;
    }
    void Tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            group_->Timer3Timer();
    }
    // Types `text` into the open entry and ends it with Enter.
    void Type(const QString& text)
    {
        if (!typeButton()->isChecked())
            typeButton()->click();
        field()->setText(text);
        PressKey(field(), Qt::Key_Return);
    }
    // A Plot3M meter at `path`, connected as the dialog connects it, with OK.
    void ConnectPlot3M(const std::string& path)
    {
        dialog_->setMeterType(kMeterPlot3M);
        ASSERT_TRUE(OpenDensityPort(QString::fromStdString(path), kMeterPlot3M));
        group_->densityDialogClosed(true);
    }
    // Status-bar texts so far that contain `part`.
    std::vector<QString> StatusTexts(const QString& part) const
    {
        std::vector<QString> v;
        for (const RecordingUi::Panel& p : link_.ui->panels)
            if (p.index == 4 && p.text.contains(part))
                v.push_back(Unstamped(p.text));
        return v;
    }
    std::vector<QString> Boxes(Prompt::Kind kind) const
    {
        std::vector<QString> v;
        for (const ScriptedPrompt::Call& c : prompt_.calls())
            if (c.type == ScriptedPrompt::Type::Message && c.kind == kind)
                v.push_back(c.text);
        return v;
    }

    std::unique_ptr<QWidget> page_;
    QGroupBox* frame_ = nullptr;
    DensityGroup* group_ = nullptr;
    std::unique_ptr<TForm7> dialog_;
    int aborts_ = 0;
    int holds_ = 0;
    std::vector<int> images_;
};

TEST_F(DensityGroupTest, StartsHiddenWithNoTickAndTheDefaultDensity)
{
    EXPECT_TRUE(frame_->isHidden());
    EXPECT_FALSE(group_->timer3()->isActive());
    EXPECT_EQ(group_->timer3()->interval(), 1000);
    EXPECT_EQ(field()->text(), QStringLiteral("600,00"));
    EXPECT_TRUE(field()->isReadOnly());
    EXPECT_FALSE(bar()->isEnabled());
    EXPECT_FALSE(bar()->thumbVisible());
    EXPECT_EQ(bar()->minimum(), 600);
    EXPECT_EQ(bar()->maximum(), 1200);
    EXPECT_EQ(bar()->tickInterval(), 50);
    EXPECT_TRUE(arrows()->isHidden());
    EXPECT_TRUE(typeButton()->isHidden());
}

TEST_F(DensityGroupTest, TypedDensityIsSentOnceAfterTheEntryCloses)
{
    group_->densityDialogClosed(false);  // cancelled: emulation
    EXPECT_FALSE(frame_->isHidden());
    EXPECT_TRUE(group_->timer3()->isActive());
    EXPECT_EQ(images_, std::vector<int>{6});
    EXPECT_TRUE(bar()->isEnabled());
    EXPECT_TRUE(bar()->thumbVisible());
    EXPECT_FALSE(typeButton()->isHidden());
    EXPECT_FALSE(arrows()->isHidden());
    Tick();  // the density at start goes first

    typeButton()->click();
    EXPECT_FALSE(field()->isReadOnly());
    EXPECT_EQ(field()->selectedText(), QStringLiteral("00"));
    EXPECT_TRUE(GetManualDensityEdit());
    field()->setText(QStringLiteral("850.5"));
    Tick(2);  // nothing goes while typing
    PressKey(field(), Qt::Key_Enter);
    EXPECT_FALSE(typeButton()->isChecked());
    EXPECT_TRUE(field()->isReadOnly());
    EXPECT_FALSE(GetManualDensityEdit());
    EXPECT_EQ(GetDensity(), 850.5f);
    EXPECT_EQ(field()->text(), QStringLiteral("850,50"));
    EXPECT_EQ(bar()->value(), 950);
    EXPECT_EQ(bar()->selectionStart(), 950);
    EXPECT_EQ(bar()->selectionEnd(), 1200);
    Tick(3);
    EXPECT_EQ(Sent(), (std::vector<int64_t>{60000, 85050}));
    EXPECT_EQ(ids_.densities().back().post, 3);
    EXPECT_EQ(ids_.densities().back().seconds, -1);

    // Refused texts leave the density as it was; nothing more is sent.
    struct Case { const char* text; const QString* box; };
    const Case refused[] = {{"-1", &kIncorrectDensityText}, {"abc", &kIncorrectDensityText},
                            {"1200,01", &kDensityOutOfRangeText}, {"599", &kDensityOutOfRangeText}};
    for (const Case& c : refused) {
        prompt_.clear();
        Type(QString::fromUtf8(c.text));
        EXPECT_EQ(prompt_.texts(ScriptedPrompt::Type::Message), std::vector<QString>{*c.box}) << c.text;
        EXPECT_EQ(field()->text(), QStringLiteral("850,50")) << c.text;
        EXPECT_TRUE(field()->isReadOnly());
    }
    Type(QStringLiteral("600"));
    EXPECT_EQ(field()->text(), QStringLiteral("600,00"));
    EXPECT_EQ(bar()->value(), 1200);
    Tick(2);
    EXPECT_EQ(Sent(), (std::vector<int64_t>{60000, 85050, 60000}));
}

TEST_F(DensityGroupTest, EmulatedDensityFollowsTheBarAndItsArrows)
{
    group_->densityDialogClosed(false);
    Tick();
    bar()->setValue(900);  // the operator drags the thumb
    EXPECT_EQ(GetDensity(), 900.0f);
    EXPECT_EQ(field()->text(), QStringLiteral("900,00"));
    EXPECT_EQ(bar()->selectionStart(), 900);
    Tick(2);

    arrows()->step(true);  // one kg/m3 up
    EXPECT_EQ(bar()->value(), 899);
    EXPECT_EQ(GetDensity(), 901.0f);
    arrows()->step(false);
    arrows()->step(false);
    EXPECT_EQ(field()->text(), QStringLiteral("899,00"));
    Tick(2);  // the latest value, once

    // The arrows never stop at their own ends.
    arrows()->setPosition(32767);
    arrows()->step(true);
    EXPECT_EQ(arrows()->position(), 0);
    EXPECT_EQ(GetDensity(), 900.0f);
    // The keyboard on the bar: up is towards the top.
    PressKey(bar(), Qt::Key_Up);
    EXPECT_EQ(GetDensity(), 901.0f);
    // At the top the arrows change nothing.
    bar()->setValue(600);
    arrows()->step(true);
    EXPECT_EQ(bar()->value(), 600);
    EXPECT_EQ(GetDensity(), 1200.0f);
    Tick();
    EXPECT_EQ(Sent(), (std::vector<int64_t>{60000, 90000, 89900, 120000}));
}

TEST_F(DensityGroupTest, MeteredDensityIsRoundedShownAndSentOncePerChange)
{
    ModbusMeterServer meter(ModbusMeterServer::Kind::Plot3M, 5);
    meter.setDensity(850.126f);
    DensityMeterAddress = 5;
    ConnectPlot3M(meter.portPath());
    EXPECT_FALSE(EmulationOn.load());
    EXPECT_FALSE(frame_->isHidden());
    EXPECT_FALSE(bar()->isEnabled());
    EXPECT_FALSE(bar()->thumbVisible());
    EXPECT_TRUE(arrows()->isHidden());
    EXPECT_TRUE(typeButton()->isHidden());
    EXPECT_EQ(images_, std::vector<int>{6});
    EXPECT_TRUE(group_->timer3()->isActive());

    Tick();
    EXPECT_EQ(field()->text(), QStringLiteral("850,13"));
    EXPECT_EQ(bar()->value(), 950);
    EXPECT_EQ(bar()->selectionStart(), 950);
    Tick(2);
    meter.setDensity(903.5f);
    Tick(2);
    EXPECT_EQ(meter.requests().size(), 5u);  // one query per tick
    EXPECT_EQ(Sent(), (std::vector<int64_t>{85013, 90350}));
    EXPECT_EQ(field()->text(), QStringLiteral("903,50"));
}

TEST_F(DensityGroupTest, AMeterPulledMidRunAbortsTheDispensingOnceAndFallsBackToEmulation)
{
    ModbusMeterServer meter(ModbusMeterServer::Kind::Plot3M, 1);
    meter.setDensity(810.0f);
    dialog_->findChild<QSpinBox*>(QStringLiteral("seAbort"))->setValue(2);
    DensityLossCountdown = 2;
    ConnectPlot3M(meter.portPath());
    dispensing_.setState('3');
    ResetChartSamples();
    PumpOnSeen = true;
    StartRunTiming(SteadyMs());
    Tick();
    EXPECT_EQ(GetDensity(), 810.0f);

    meter.unplug();
    Tick();  // the port fails: the first failed read
    EXPECT_TRUE(DensityPortHandle.isOpen());
    EXPECT_EQ(aborts_, 0);
    Tick();  // the second: the meter is lost
    EXPECT_FALSE(DensityPortHandle.isOpen());
    EXPECT_EQ(aborts_, 1);
    EXPECT_TRUE(EmulationOn.load());
    EXPECT_TRUE(bar()->isEnabled());
    EXPECT_TRUE(bar()->thumbVisible());
    EXPECT_FALSE(arrows()->isHidden());
    EXPECT_EQ(images_.back(), 5);
    EXPECT_FALSE(dialog_->isPortOpen());
    EXPECT_EQ(dialog_->findChild<QPushButton*>(QStringLiteral("bbOpenPort"))->text(), QStringLiteral("Открыть"));
    EXPECT_NE(dispensing_.commands().find('3'), std::string::npos);  // the abort reached the device

    // One box, the lost-link message naming the port's failure, which stood in the status bar
    // once for the episode from its first failed read.
    WaitUntil([&] { return Boxes(Prompt::Kind::Plain).size() == 1; });
    QApplication::processEvents();
    EXPECT_TRUE(Boxes(Prompt::Kind::Error).empty());
    const std::vector<QString> failures = StatusTexts(QStringLiteral("Проблемы при выполнении функции"));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("Плотномер: Проблемы при выполнении функции")))
        << failures[0].toStdString();
    EXPECT_EQ(Boxes(Prompt::Kind::Plain), std::vector<QString>{kMeterLostText + QStringLiteral("\n\n") + failures[0]});

    // The tick goes on in emulation: samples of the run, no second abort.
    const size_t samples = ChartSamplesSnapshot()->size();
    Tick(2);
    EXPECT_EQ(aborts_, 1);
    EXPECT_EQ(ChartSamplesSnapshot()->size(), samples + 2);
    EXPECT_EQ(holds_, 0);
}

// Without "Прерывание налива" nothing is aborted: the port's failure is the one box, once.
TEST_F(DensityGroupTest, AMeterPulledWithTheLossBoxOffShowsThePortFailureInOneBox)
{
    ModbusMeterServer meter(ModbusMeterServer::Kind::Plot3M, 1);
    meter.setDensity(810.0f);
    dialog_->findChild<QCheckBox*>(QStringLiteral("chAbort"))->setChecked(false);
    ConnectPlot3M(meter.portPath());
    Tick();
    meter.unplug();
    Tick(4);
    WaitUntil([&] { return !Boxes(Prompt::Kind::Error).empty(); });
    QApplication::processEvents();
    const std::vector<QString> errors = Boxes(Prompt::Kind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Проблемы при выполнении функции"))) << errors[0].toStdString();
    EXPECT_TRUE(Boxes(Prompt::Kind::Plain).empty());
    EXPECT_EQ(aborts_, 0);
    EXPECT_TRUE(DensityPortHandle.isOpen());
    EXPECT_EQ(GetDensity(), 810.0f);
}

// A Plot3M meter reports any float: a reading the density frame cannot carry is shown, said once
// in the status bar and not sent; the device keeps what it had, and the next reading in range
// goes out.
TEST_F(DensityGroupTest, AMeteredDensityTheFrameCannotCarryIsSaidOnceAndNotSent)
{
    ModbusMeterServer meter(ModbusMeterServer::Kind::Plot3M, 1);
    meter.setDensity(800.0f);
    ConnectPlot3M(meter.portPath());
    Tick();
    ASSERT_EQ(Sent(), std::vector<int64_t>{80000});

    struct Case {
        float reading;
        const char* shown;
    } const cases[] = {{12345.678f, "12345,68"}, {10000000.0f, "10000000,00"}, {-5.0f, "-5,00"}};
    const QString refused = QStringLiteral("не передана в ТРК");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        link_.ui->clear();
        meter.setDensity(c.reading);
        Tick(3);
        EXPECT_EQ(field()->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(StatusTexts(refused),
                  std::vector<QString>{QStringLiteral("Плотность %1 кг/м3 не передана в ТРК: допустимо от "
                                                      "0,00 до 9999,99")
                                           .arg(QString::fromUtf8(c.shown))});
        EXPECT_EQ(Sent(), std::vector<int64_t>{80000});
        EXPECT_FALSE(link_.ui->memo.contains(QStringLiteral("----Команда <Задание плотности топлива> ----")));
    }
    EXPECT_TRUE(Boxes(Prompt::Kind::Plain).empty());
    EXPECT_TRUE(Boxes(Prompt::Kind::Error).empty());

    meter.setDensity(850.0f);
    Tick(2);
    EXPECT_EQ(Sent(), (std::vector<int64_t>{80000, 85000}));
}

TEST_F(DensityGroupTest, AGoodReadingBetweenFailuresStartsTheCountAgain)
{
    ScriptedMeterPeer meter;
    bool answering = true;
    std::mutex m;
    meter.setHandler([&](const MeterBytes&) -> std::optional<MeterBytes> {
        std::lock_guard<std::mutex> lock(m);
        if (!answering)
            return std::nullopt;
        return Plot3MReply(1, 777.0f);
    });
    auto answer = [&](bool on) {
        std::lock_guard<std::mutex> lock(m);
        answering = on;
    };
    ConnectPlot3M(meter.portPath());
    DensityPortHandle.setTimeouts({0, 0, 40, 2, 200});  // a quicker silence: the wait is not tested
    Tick();
    answer(false);
    Tick(2);
    answer(true);
    Tick();
    answer(false);
    Tick(2);
    EXPECT_EQ(aborts_, 0);
    EXPECT_TRUE(DensityPortHandle.isOpen());
    Tick();
    EXPECT_EQ(aborts_, 1);
    EXPECT_FALSE(DensityPortHandle.isOpen());
    EXPECT_TRUE(Boxes(Prompt::Kind::Error).empty());  // silence is no port failure
}

TEST_F(DensityGroupTest, ASilentMeterKeepsTheWindowServingAndASecondTickIsSkipped)
{
    ScriptedMeterPeer silent;
    ConnectPlot3M(silent.portPath());
    int served = 0;
    int heldWhileServed = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        ++served;
        if (holds_ > 0 && DensityTickBusy)
            ++heldWhileServed;
        group_->Timer3Timer();  // a tick arriving meanwhile
    });
    probe.start(10);
    Tick();
    probe.stop();
    EXPECT_GE(served, 10);
    EXPECT_EQ(heldWhileServed, served);  // a close waits for the whole tick
    EXPECT_EQ(silent.requests().size(), 5u);  // one read: five attempts, no second tick
    EXPECT_FALSE(DensityTickBusy);
    EXPECT_EQ(holds_, 0);
    EXPECT_EQ(DensityLossCountdown, 2);
}

TEST_F(DensityGroupTest, ATypedEntryOpenWhenTheMeterTakesOverIsClosed)
{
    group_->densityDialogClosed(false);
    typeButton()->click();
    ASSERT_TRUE(GetManualDensityEdit());
    ModbusMeterServer meter(ModbusMeterServer::Kind::Plot3M, 1);
    meter.setDensity(845.0f);
    ConnectPlot3M(meter.portPath());
    EXPECT_FALSE(GetManualDensityEdit());
    EXPECT_FALSE(typeButton()->isChecked());
    EXPECT_TRUE(field()->isReadOnly());
    Tick();
    EXPECT_EQ(Sent(), std::vector<int64_t>{84500});
}

// ---- In the main window -------------------------------------------------------------------------

class DensityInMainWindow : public DensityOnTheLine {
protected:
    void SetUp() override
    {
        DensityOnTheLine::SetUp();
        form_ = std::make_unique<TForm1>();
        form_->CreateSecondaryWindows();
        // The link's effects go to the recording side: the window's would outlive the window.
        SetLinkUi(link_.ui);
    }
    void TearDown() override
    {
        form_.reset();
        DensityOnTheLine::TearDown();
    }
    QTimer* timer3() const { return form_->densityGroup()->timer3(); }
    QWidget* group13() const { return form_->findChild<QWidget*>(QStringLiteral("GroupBox13")); }
    // The "Плотномер" action, with the dialog answered by `inDialog` once it shows.
    void RunMeterAction(const std::function<void(TForm7*)>& inDialog)
    {
        TForm7* f7 = form_->windows.form7;
        QTimer::singleShot(0, [f7, inDialog] {
            inDialog(f7);
            f7->reject();
        });
        form_->action("aEmul")->trigger();
    }

    std::unique_ptr<TForm1> form_;
};

TEST_F(DensityInMainWindow, TheTickRunsOnlyOnTheDispensingTabWithADensitySupplied)
{
    GuardedTabWidget* pages = form_->pageControl();
    ASSERT_TRUE(group13()->isHidden());
    pages->setCurrentIndexGuarded(2);
    EXPECT_FALSE(timer3()->isActive());  // "Отсутствует" at start

    bool tickOffWhileShown = false;
    RunMeterAction([&](TForm7* f7) {
        tickOffWhileShown = !timer3()->isActive();
        f7->setMeterType(kMeterEmulator);
    });
    EXPECT_TRUE(tickOffWhileShown);
    EXPECT_FALSE(group13()->isHidden());
    EXPECT_TRUE(timer3()->isActive());
    EXPECT_TRUE(EmulationOn.load());

    pages->setCurrentIndexGuarded(0);
    EXPECT_FALSE(timer3()->isActive());
    RunMeterAction([](TForm7*) {});  // from another page: no tick
    EXPECT_FALSE(timer3()->isActive());
    pages->setCurrentIndexGuarded(2);
    EXPECT_TRUE(timer3()->isActive());

    // A tick sends the density of the page's dispenser address; the close stops the tick.
    form_->densityGroup()->Timer3Timer();
    ASSERT_EQ(ids_.densities().size(), 1u);
    EXPECT_EQ(ids_.densities()[0].post, form_->dispensingPage()->doseGroup()->dispenserAddress());
    form_->closeSteps.stopDensityTick();
    EXPECT_FALSE(timer3()->isActive());

    RunMeterAction([](TForm7* f7) { f7->setMeterType(kMeterNone); });
    EXPECT_FALSE(EmulationOn.load());
    EXPECT_TRUE(group13()->isHidden());
}

TEST_F(DensityInMainWindow, TheMeterActionWaitsForATickReadingTheMeterAndTheLossAbortsTheRun)
{
    ScriptedMeterPeer silent;
    form_->pageControl()->setCurrentIndexGuarded(2);
    TForm7* f7 = form_->windows.form7;
    f7->setMeterType(kMeterPlot3M);
    f7->findChild<QSpinBox*>(QStringLiteral("seAbort"))->setValue(1);
    ASSERT_TRUE(OpenDensityPort(QString::fromStdString(silent.portPath()), kMeterPlot3M));
    form_->densityGroup()->densityDialogClosed(true);
    DensityLossCountdown = 1;
    dispensing_.setState('3');

    // The action asked for while the tick waits for the meter runs once the tick has ended.
    bool tickBusyWhenShown = true;
    bool shown = false;
    bool triggered = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&, f7] {
        if (!f7->isVisible())
            return;
        shown = true;
        tickBusyWhenShown = DensityTickBusy;
        f7->reject();
    });
    watcher.start(10);
    QTimer::singleShot(100, [&] {
        triggered = true;
        form_->action("aEmul")->trigger();
        EXPECT_FALSE(shown);  // not yet: the tick still waits for the meter
    });
    // A close that arrives meanwhile asks at once, during the tick; its No lets the tick go on.
    bool tickBusyWhenAsked = false;
    prompt_.onYesNo([&](const QString&) { tickBusyWhenAsked = DensityTickBusy; });
    prompt_.pushYesNo(false);
    QTimer::singleShot(150, [&] { form_->close(); });
    form_->densityGroup()->Timer3Timer();
    prompt_.onYesNo({});
    EXPECT_TRUE(triggered);
    EXPECT_TRUE(tickBusyWhenAsked);
    EXPECT_EQ(prompt_.count(ScriptedPrompt::Type::YesNo), 1);
    EXPECT_FALSE(form_->closePending());
    // The count ran out: the port is closed and the run aborted.
    EXPECT_FALSE(DensityPortHandle.isOpen());
    EXPECT_TRUE(EmulationOn.load());
    EXPECT_TRUE(WaitUntil([&] { return dispensing_.commands().find('3') != std::string::npos; }));
    EXPECT_TRUE(WaitUntil([&] { return shown; }));
    EXPECT_FALSE(tickBusyWhenShown);
    EXPECT_TRUE(WaitUntil([&] { return !prompt_.texts(ScriptedPrompt::Type::Message).empty(); }));
    EXPECT_EQ(prompt_.texts(ScriptedPrompt::Type::Message).front(), kMeterLostText);
}

// A close during a silent meter's tick: the question comes while the tick reads, and its Yes
// ends the read before its next attempt instead of after all five, without taking the meter for
// lost. The close steps then follow.
TEST_F(DensityInMainWindow, AYesToACloseDuringASilentMetersTickEndsTheReadBeforeItsNextAttempt)
{
    ScriptedMeterPeer silent;
    form_->pageControl()->setCurrentIndexGuarded(2);
    form_->windows.form7->setMeterType(kMeterPlot3M);
    ASSERT_TRUE(OpenDensityPort(QString::fromStdString(silent.portPath()), kMeterPlot3M));
    form_->densityGroup()->densityDialogClosed(true);
    DensityLossCountdown = 1;  // one failed read would give the meter up and abort the run
    dispensing_.setState('3');

    bool tickBusyWhenAsked = false;
    size_t requestsWhenAsked = 0;
    prompt_.onYesNo([&](const QString&) {
        tickBusyWhenAsked = DensityTickBusy;
        requestsWhenAsked = silent.requests().size();
    });
    prompt_.pushYesNo(true);
    bool portsClosed = false;
    const auto closePorts = form_->closeSteps.closeDensityPort;
    form_->closeSteps.closeDensityPort = [&, closePorts] {
        portsClosed = true;
        closePorts();
    };
    bool closed = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (closed || silent.requests().empty())
            return;
        closed = true;
        form_->close();
    });
    closer.start(5);
    form_->densityGroup()->Timer3Timer();
    closer.stop();
    prompt_.onYesNo({});

    ASSERT_TRUE(closed);
    EXPECT_TRUE(tickBusyWhenAsked);
    // The attempt under way at the Yes was the last.
    EXPECT_LE(silent.requests().size(), requestsWhenAsked + 1);
    EXPECT_LT(silent.requests().size(), 5u);
    EXPECT_EQ(DensityLossCountdown, 1);
    EXPECT_TRUE(prompt_.texts(ScriptedPrompt::Type::Message).empty());
    ASSERT_TRUE(WaitUntil([&] { return portsClosed; }));
    EXPECT_FALSE(DensityPortHandle.isOpen());
    EXPECT_FALSE(form_->closePending());
    EXPECT_EQ(dispensing_.commands().find('3'), std::string::npos);
}

}  // namespace
