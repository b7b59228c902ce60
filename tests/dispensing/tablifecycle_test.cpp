#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include "dispensing/chartsamples.h"
#include "dispensing/digits.h"
#include "dispensing/dispensingpage.h"
#include "dispensing/dispensingvalues.h"
#include "dispensing/statuspoll.h"
#include "dispensing/statusrequest.h"
#include "dispensing/tablifecycle.h"
#include "link/deviceport.h"
#include "link/idcommands.h"
#include "link/messages.h"
#include "link/portdialog.h"
#include "link/volumeformat.h"
#include "platform/guardedtabwidget.h"
#include "platform/runonui.h"
#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/dispensing_device_model.h"
#include "support/event_serving_ui.h"
#include "support/line_holder.h"
#include "support/named_child.h"
#include "support/recording_ui.h"
#include "support/scripted_prompt.h"
#include "support/test_app.h"
#include "support/whole_frames.h"
#include "support/workbench_device.h"
#include "workbench/longrun.h"
#include "workbench/mainwindow.h"

namespace {

// Answers questions from a queue; a question stands open for `openMs` as a modal box does,
// its event loop serving the window meanwhile, and `whileOpen` runs inside it.
class BoxPrompt : public ScriptedPrompt {
public:
    bool yesNo(const QString& text, const QString& title) override
    {
        if (openMs > 0) {
            QEventLoop loop;
            QTimer::singleShot(openMs, &loop, &QEventLoop::quit);
            if (whileOpen)
                QTimer::singleShot(0, &loop, whileOpen);
            loop.exec();
        }
        return ScriptedPrompt::yesNo(text, title);
    }
    int openMs = 0;
    std::function<void()> whileOpen;
};

constexpr int kPage = DispensingTabLifecycle::kDispensingPageIndex;

// Terminal lines of transfers that moved nothing (a closed or failed port; the emulated device
// answers every request).
int EmptyTransferLines(const QStringList& lines)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.endsWith(QStringLiteral(">> Передача: ")) || line.endsWith(QStringLiteral(">> Прием: "));
    return n;
}

int TimesShown(const RecordingUi& ui, int message)
{
    int n = 0;
    for (const RecordingUi::Panel& p : ui.panels)
        n += p.index == 4 && Unstamped(p.text) == GetMessage(message);
    return n;
}

// Serves events for a while: long enough for dozens of cycles of a loop that would run on.
void ServeEventsFor(std::chrono::milliseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    WaitWhileProcessingEvents([until] { return std::chrono::steady_clock::now() >= until; });
}

// The three pages, the dispensing page third, with its lifecycle, over the emulated device.
class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PrepareWorkbenchTests();
        ASSERT_TRUE(link_.open());
        SetLinkUi(&ui_);
        SetPrompts(&prompt_);
        device_.install(link_.emu, &link_.model);
        SetPolledValues(link_.model);
        ResetDispensingState();

        tabs_ = std::make_unique<GuardedTabWidget>();
        tabs_->addTab(new QWidget, QStringLiteral("Общая информация"));
        tabs_->addTab(new QWidget, QStringLiteral("Параметры"));
        auto* sheet = new QWidget;
        auto* layout = new QVBoxLayout(sheet);
        DispensingFrames frames;
        QWidget** places[] = {&frames.dose, &frames.display, &frames.indicators, &frames.error, &frames.sensors};
        for (QWidget** place : places) {
            *place = new QGroupBox(sheet);
            layout->addWidget(*place);
        }
        page_ = new DispensingPage(frames);
        tabs_->addTab(sheet, QStringLiteral("Налив"));
        page_->hooks.getStatusPanel = [this](int i) { return ui_.panel(i); };
        page_->hooks.setStatusPanel = [this](int i, const QString& t) { ui_.SetStatusPanel(i, t); };
        page_->hooks.holdClose = [this] {
            ++pageHolds_;
            return std::shared_ptr<void>();
        };

        life_ = std::make_unique<DispensingTabLifecycle>(page_);
        DispensingTabLifecycle::Hooks& h = life_->hooks;
        h.holdClose = [this] {
            ++waitHolds_;
            return std::shared_ptr<void>(nullptr, [this](void*) { --waitHolds_; });
        };
        h.tabShown = [this] { return tabs_->currentIndex() == kPage; };
        h.dispensingUnfinished = [this] { return DispensingUnfinished(page_->stateText()); };
        h.startDensityTick = [this] { ++tickStarts_; };
        h.stopDensityTick = [this] { ++tickStops_; };
        page_->hooks.startPolling = [this] { life_->StartPollingFromDose(); };
        tabs_->canLeave = [this](int from, int to) { return life_->PageControl1Changing(from, to); };
        QObject::connect(tabs_.get(), &GuardedTabWidget::pageChanged,
                         [this](int, int to) { life_->PageControl1Change(to); });
        tabs_->show();
        ASSERT_TRUE(tabs_->setCurrentIndexGuarded(kPage));
    }
    void TearDown() override
    {
        life_.reset();
        EXPECT_EQ(PortBusy.load(), 0);
        tabs_.reset();
        SetPrompts(nullptr);
        SetLinkUi(link_.ui);
        ContinuousPolling = false;
        FreeChartSamples();
    }

    template <class T>
    T* W(const char* name) const { return NamedChild<T>(tabs_.get(), name); }
    QCheckBox* Box() const { return W<QCheckBox>("CheckBox2"); }
    bool Polling() const { return life_->StatusPoll() && !life_->StatusPoll()->isFinished(); }
    // Waits until the thread has gone through `n` more status requests.
    bool MoreStatusRequests(size_t n)
    {
        const size_t target = StatusRequests() + n;
        return WaitUntil([&] { return StatusRequests() >= target; });
    }
    size_t StatusRequests()
    {
        size_t n = 0;
        for (const EmulatedRequest& r : link_.emu.requests())
            n += r.command == '1';
        return n;
    }
    std::string Commands() { return CommandLetters(link_.emu.requests()); }
    void ExpectWholeFrames() { ExpectOnlyWholeFrames(link_.emu); }
    // No request reaches the device for a while.
    void ExpectSilentLine()
    {
        const size_t before = link_.emu.requests().size();
        QEventLoop loop;
        QTimer::singleShot(150, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_EQ(link_.emu.requests().size(), before);
    }
    // A dose, its sanction and the start, from the page; the dose switches polling on.
    void StartDispensing(const char* dose)
    {
        W<QLineEdit>("Edit8")->setText(QLatin1String(dose));
        W<QPushButton>("BitBtn4")->click();
        ASSERT_EQ(device_.state(), '2');
        // The thread shows the sanction, which enables the start.
        ASSERT_TRUE(WaitUntil([&] { return W<QPushButton>("BitBtn13")->isEnabled(); }));
        W<QPushButton>("BitBtn13")->click();
        ASSERT_EQ(device_.state(), '3');
    }
    void ExpectStateShown(char state)
    {
        ASSERT_TRUE(WaitUntil([&] { return page_->stateText() == StateText(StateFor(state)); }));
    }
    static DispensingState StateFor(char c)
    {
        switch (c) {
        case '0': return DispensingState::ButtonReleased;
        case '1': return DispensingState::ButtonPressed;
        case '2': return DispensingState::Sanctioned;
        case '3': return DispensingState::Dispensing;
        case '4': return DispensingState::Finished;
        default: return DispensingState::Unknown;
        }
    }

    EventServingUi ui_;
    BoxPrompt prompt_;
    DispensingDeviceModel device_;  // before the link, so it outlives the emulator's thread
    EmulatedLink link_;
    std::unique_ptr<GuardedTabWidget> tabs_;
    DispensingPage* page_ = nullptr;
    std::unique_ptr<DispensingTabLifecycle> life_;
    int pageHolds_ = 0;
    int waitHolds_ = 0;
    int tickStarts_ = 0;
    int tickStops_ = 0;
};

TEST_F(LifecycleTest, WholeDispensingUnderContinuousPollingWithWindowCommandsBetween)
{
    device_.setFlowPerPoll(1);
    device_.setDensity(800);
    StartDispensing("40");
    EXPECT_TRUE(Box()->isChecked());
    EXPECT_TRUE(ContinuousPolling.load());
    EXPECT_FALSE(W<QPushButton>("BitBtn5")->isEnabled());
    ASSERT_TRUE(Polling());

    // The operator's own requests and the density go between the thread's holds.
    int sent = 0;
    for (int i = 0; i < 5; ++i) {
        W<QPushButton>("BitBtn12")->click();
        sent += SendDensity(1, 850.0f + i, i);
    }
    EXPECT_EQ(sent, 5);
    const QString note = DoseResultText('0') + QStringLiteral(". ") + StopReasonText(1);
    ASSERT_TRUE(WaitUntil([&] { return page_->resultText() == note; }));
    EXPECT_EQ(page_->stateText(), GetMessage(174));
    EXPECT_EQ(VolumeValue.load(), 40);
    EXPECT_EQ(MassValue.load(), 32);
    // The samples follow the volume, one cycle behind.
    ASSERT_TRUE(WaitUntil([] {
        const std::optional<std::vector<DispensingSample>> samples = ChartSamplesSnapshot();
        return samples && !samples->empty() && samples->back().VolumeValue == 40;
    }));
    EXPECT_GE(ChartSamplesSnapshot()->size(), 3u);
    EXPECT_EQ(W<QLabel>("Label41")->text(), QStringLiteral("Ср. производительность: 45 м3/ч"));

    W<QPushButton>("BitBtn6")->click();
    ASSERT_TRUE(WaitUntil([&] { return page_->stateText() == GetMessage(170); }));
    EXPECT_TRUE(Polling());
    ExpectWholeFrames();
}

TEST_F(LifecycleTest, LeavingDuringADispensingAsksAndEndsTheThread)
{
    device_.setFlowPerPoll(0);
    StartDispensing("1000");
    ExpectStateShown('3');
    // No: the page stays and polling goes on.
    prompt_.pushYesNo(false);
    EXPECT_FALSE(tabs_->setCurrentIndexGuarded(0));
    EXPECT_EQ(tabs_->currentIndex(), kPage);
    EXPECT_EQ(prompt_.texts(ScriptedPrompt::Type::YesNo), std::vector<QString>{kLeaveUnfinishedQuestion});
    EXPECT_EQ(tickStops_, 0);
    ASSERT_TRUE(MoreStatusRequests(2));

    // Yes: the thread ends before the page changes, the tick stops.
    prompt_.pushYesNo(true);
    EXPECT_TRUE(tabs_->setCurrentIndexGuarded(0));
    EXPECT_EQ(life_->StatusPoll(), nullptr);
    EXPECT_EQ(tickStops_, 1);
    ExpectSilentLine();
    // The box stays as it was: entering again starts a new thread, and no request of its own.
    EXPECT_TRUE(Box()->isChecked());
    const int holds = pageHolds_;
    const int starts = tickStarts_;
    ASSERT_TRUE(tabs_->setCurrentIndexGuarded(kPage));
    EXPECT_TRUE(Polling());
    EXPECT_EQ(pageHolds_, holds);
    EXPECT_EQ(tickStarts_, starts + 1);
    ExpectWholeFrames();
}

// What a screen reader does to change the page: the "press" action of the tab.
void PressTabAccessibly(QTabWidget& tabs, int index)
{
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(tabs.tabBar());
    ASSERT_NE(bar, nullptr);
    for (int i = 0; i < bar->childCount(); ++i) {
        QAccessibleInterface* tab = bar->child(i);
        if (tab && tab->text(QAccessible::Name) == tabs.tabText(index) && tab->actionInterface()) {
            tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            return;
        }
    }
    ADD_FAILURE() << "no accessible tab " << index;
}

TEST_F(LifecycleTest, LeavingThroughTheAccessibilityLayerAsksAndEndsTheThreadAsAClickDoes)
{
    device_.setFlowPerPoll(0);
    StartDispensing("1000");
    ExpectStateShown('3');
    prompt_.pushYesNo(false);
    PressTabAccessibly(*tabs_, 0);
    EXPECT_EQ(tabs_->currentIndex(), kPage);
    EXPECT_EQ(prompt_.texts(ScriptedPrompt::Type::YesNo), std::vector<QString>{kLeaveUnfinishedQuestion});
    EXPECT_EQ(tickStops_, 0);
    ASSERT_TRUE(MoreStatusRequests(2));

    prompt_.pushYesNo(true);
    PressTabAccessibly(*tabs_, 0);
    EXPECT_EQ(tabs_->currentIndex(), 0);
    EXPECT_EQ(life_->StatusPoll(), nullptr);
    EXPECT_EQ(tickStops_, 1);
    ExpectSilentLine();
}

TEST_F(LifecycleTest, LeavingWithNothingUnfinishedAsksNothing)
{
    for (const bool polling : {false, true}) {
        for (const char state : {'0', '1'}) {
            SCOPED_TRACE(testing::Message() << "state " << state << (polling ? ", polling" : ""));
            ASSERT_TRUE(tabs_->setCurrentIndexGuarded(kPage));
            Box()->setChecked(polling);
            device_.setState(state);
            if (polling) {
                ASSERT_TRUE(MoreStatusRequests(2));
            }
            link_.emu.clearLog();
            ASSERT_TRUE(tabs_->setCurrentIndexGuarded(1));
            EXPECT_EQ(prompt_.count(ScriptedPrompt::Type::YesNo), 0);
            EXPECT_EQ(life_->StatusPoll(), nullptr);
            // Without polling, a status request makes the state text fresh first.
            if (!polling) {
                EXPECT_EQ(Commands(), "15");
            }
            EXPECT_EQ(page_->stateText(), StateText(StateFor(state)));
        }
    }
}

TEST_F(LifecycleTest, EnteringWithPollingOffRunsOneStatusRequest)
{
    ASSERT_TRUE(tabs_->setCurrentIndexGuarded(0));
    link_.emu.clearLog();
    const int starts = tickStarts_;
    ASSERT_TRUE(tabs_->setCurrentIndexGuarded(kPage));
    EXPECT_EQ(Commands(), "15");
    EXPECT_EQ(life_->StatusPoll(), nullptr);
    EXPECT_EQ(tickStarts_, starts + 1);
    // Another page entered: nothing.
    link_.emu.clearLog();
    ASSERT_TRUE(tabs_->setCurrentIndexGuarded(1));
    ASSERT_TRUE(tabs_->setCurrentIndexGuarded(0));
    EXPECT_EQ(Commands(), "15");  // only the leaving step's refresh
}

TEST_F(LifecycleTest, UncheckingAndCheckingAgainStartsTheNewThreadAfterTheOldOneEnded)
{
    Box()->setChecked(true);
    ASSERT_TRUE(MoreStatusRequests(1));
    QPointer<TStatusPoll> old = life_->StatusPoll();
    ASSERT_TRUE(old);
    Box()->setChecked(false);
    // At once: the status request back, the thread told to end (it may finish its cycle).
    EXPECT_TRUE(W<QPushButton>("BitBtn5")->isEnabled());
    EXPECT_FALSE(ContinuousPolling.load());
    EXPECT_TRUE(old->Terminated());
    // Checked again: the old thread ended and went before the new one started.
    Box()->setChecked(true);
    EXPECT_TRUE(old.isNull());
    EXPECT_TRUE(Polling());
    EXPECT_FALSE(W<QPushButton>("BitBtn5")->isEnabled());
    ASSERT_TRUE(MoreStatusRequests(2));
    ExpectWholeFrames();
}

TEST_F(LifecycleTest, CalibrationAndCloseEndTheThread)
{
    Box()->setChecked(true);
    ASSERT_TRUE(MoreStatusRequests(1));
    EXPECT_TRUE(life_->StopPollingForCalibration());
    EXPECT_FALSE(Box()->isChecked());
    EXPECT_FALSE(ContinuousPolling.load());
    EXPECT_TRUE(W<QPushButton>("BitBtn5")->isEnabled());
    EXPECT_EQ(life_->StatusPoll(), nullptr);
    ExpectSilentLine();

    // The operator may switch it on again; the close ends it for good.
    Box()->setChecked(true);
    ASSERT_TRUE(MoreStatusRequests(1));
    life_->EndPollingForClose();
    EXPECT_EQ(life_->StatusPoll(), nullptr);
    Box()->setChecked(false);
    Box()->setChecked(true);
    EXPECT_EQ(life_->StatusPoll(), nullptr);
    ExpectSilentLine();
}

TEST_F(LifecycleTest, ABoxOpenWhileTheThreadWaitsForTheWindowServesItAndACommand)
{
    device_.setFlowPerPoll(0);
    StartDispensing("1000");
    ExpectStateShown('3');
    // The question stands while the thread keeps calling into the window, and a command run
    // from inside the box waits for the line and gets it.
    size_t during = 0;
    bool commandRan = false;
    prompt_.openMs = 400;
    prompt_.whileOpen = [&] {
        const size_t before = StatusRequests();
        W<QPushButton>("BitBtn12")->click();
        commandRan = true;
        WaitUntil([&] { return StatusRequests() >= before + 3; });
        during = StatusRequests() - before;
    };
    prompt_.pushYesNo(true);
    EXPECT_TRUE(tabs_->setCurrentIndexGuarded(0));
    EXPECT_TRUE(commandRan);
    EXPECT_GE(during, 3u);
    EXPECT_EQ(life_->StatusPoll(), nullptr);
    ExpectWholeFrames();
}

TEST_F(LifecycleTest, CheckBoxToggledWhileACommandWaitsForTheLine)
{
    Box()->setChecked(true);
    ASSERT_TRUE(MoreStatusRequests(1));
    QPointer<TStatusPoll> old = life_->StatusPoll();
    {
        // Another user holds the line; the command waits for it, serving events, and the box is
        // switched off and on meanwhile.
        LineHolder holder;
        // The polling thread may hold the line and wait for the window meanwhile.
        ASSERT_TRUE(WaitUntil([&] { return holder.holding(); }));
        QTimer::singleShot(30, [&] { Box()->setChecked(false); });
        QTimer::singleShot(60, [&] { Box()->setChecked(true); });
        QTimer::singleShot(150, [&] { holder.release(); });
        link_.emu.clearLog();
        page_->BitBtn12Click();
    }
    // The command ran whole, the old thread went before the new one started.
    EXPECT_EQ(Commands().substr(0, 3), "115");
    EXPECT_TRUE(old.isNull());
    EXPECT_TRUE(Polling());
    ASSERT_TRUE(MoreStatusRequests(2));
    ExpectWholeFrames();
}

TEST_F(LifecycleTest, WhileTheOwnerWaitsAPageChangeIsRefusedAndACloseHeld)
{
    Box()->setChecked(true);
    ASSERT_TRUE(MoreStatusRequests(1));
    // A slow device: the thread's current exchange outlasts the owner's first moments of waiting.
    link_.emu.setReplyDelay(std::chrono::milliseconds(300));
    bool refused = false;
    int holdsDuringWait = 0;
    QTimer::singleShot(50, [&] {
        holdsDuringWait = waitHolds_;
        refused = !tabs_->setCurrentIndexGuarded(1);
    });
    EXPECT_TRUE(life_->StopPollingForCalibration());
    EXPECT_TRUE(refused);
    EXPECT_EQ(holdsDuringWait, 1);
    EXPECT_EQ(waitHolds_, 0);
    EXPECT_EQ(tabs_->currentIndex(), kPage);
    link_.emu.setReplyDelay(std::chrono::milliseconds(0));
}

TEST_F(LifecycleTest, NoWaitForTheThreadWhileHoldingTheLine)
{
    Box()->setChecked(true);
    ASSERT_TRUE(MoreStatusRequests(1));
    {
        PortBusyGuard line;
        ASSERT_TRUE(line);
        // Leaving would need the thread's end: refused, the page stays.
        EXPECT_FALSE(tabs_->setCurrentIndexGuarded(0));
        EXPECT_FALSE(life_->StopPollingForCalibration());
    }
    // The thread, told to end, ends on its own once the line is free.
    ASSERT_TRUE(WaitUntil([&] { return !Polling(); }));
    EXPECT_TRUE(tabs_->setCurrentIndexGuarded(0));
}

// The device's end gone (a pulled adapter): the thread ends by itself, says so once, and the page
// shows polling off; ticked again, a new thread finds the line gone and ends alike.
TEST_F(LifecycleTest, APulledAdapterEndsPollingOnceAndShowsItOff)
{
    Box()->setChecked(true);
    ASSERT_TRUE(MoreStatusRequests(2));
    link_.emu.hangUp();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "polling when the line went" : "ticked again");
        ASSERT_TRUE(WaitUntil([&] { return !Polling(); })) << "polling goes on";
        EXPECT_FALSE(Box()->isChecked());
        EXPECT_FALSE(ContinuousPolling.load());
        EXPECT_TRUE(W<QPushButton>("BitBtn5")->isEnabled());
        const QStringList memo = ui_.memo;
        ServeEventsFor(std::chrono::milliseconds(300));
        EXPECT_EQ(ui_.memo, memo);
        EXPECT_EQ(TimesShown(ui_, 23), 1);
        EXPECT_EQ(EmptyTransferLines(memo), 1);
        EXPECT_TRUE(ui_.boxes.isEmpty());
        if (round == 0) {
            ui_.clear();
            Box()->setChecked(true);
        }
    }
}

// ---- In the main window ---------------------------------------------------------------------

class MainWindowPolling : public ::testing::Test {
protected:
    void SetUp() override
    {
        bench_ = std::make_unique<EmulatedWorkbench>();
        ASSERT_TRUE(bench_->open());
        device_.install(bench_->emu, &bench_->model);
        bench_->model.setClassic(0x4F, "085025");
        bench_->model.setClassic(0x48, "0045");
        bench_->model.setExtended(560, "A5");
        ContinuousPolling = false;
        // The start-up timer's port dialog: the port is open already.
        form().hooks.runPortDialog = [] { return QString(); };
        form().show();
        ASSERT_TRUE(form().pageControl()->setCurrentIndexGuarded(kPage));
    }
    void TearDown() override
    {
        bench_.reset();
        ContinuousPolling = false;
        SetDisplayFormatIndex(0);
    }
    TForm1& form() { return *bench_->form; }
    QCheckBox* Box() { return form().dispensingPage()->findChild<QCheckBox*>(QStringLiteral("CheckBox2")); }
    DispensingTabLifecycle& life() { return *form().tabLifecycle(); }
    size_t StatusRequests()
    {
        size_t n = 0;
        for (const EmulatedRequest& r : bench_->emu.requests())
            n += r.command == '1';
        return n;
    }

    DispensingDeviceModel device_;  // outlives the bench's emulator
    std::unique_ptr<EmulatedWorkbench> bench_;
};

TEST_F(MainWindowPolling, FormatChangeRefusedWhilePollingElseThePageIsEnteredAgain)
{
    Box()->setChecked(true);
    ASSERT_TRUE(WaitUntil([&] { return StatusRequests() >= 2; }));
    form().action("ac41")->trigger();
    EXPECT_EQ(FormatIndex(), 0);
    EXPECT_TRUE(form().action("ac50")->isChecked());
    EXPECT_EQ(bench_->prompt.texts(ScriptedPrompt::Type::Message), std::vector<QString>{kFormatChangeRefused});

    Box()->setChecked(false);
    ASSERT_TRUE(WaitUntil([&] { return !life().StatusPoll() || life().StatusPoll()->isFinished(); }));
    bench_->emu.clearLog();
    form().action("ac41")->trigger();
    EXPECT_EQ(FormatIndex(), 1);
    // Entered again: one status request redraws the digits.
    EXPECT_EQ(StatusRequests(), 1u);
}

// A long run of any window (the calibration window's read of all its rows) holds the line's
// other users off: a change of format would redraw the page with a status request in its midst.
TEST_F(MainWindowPolling, TheFormatsAreOffDuringALongRunAndComeBackAsTheyWere)
{
    QAction* ac50 = form().action("ac50");
    QAction* ac41 = form().action("ac41");
    QAction* ac32 = form().action("ac32");
    ac32->setEnabled(false);  // off before the run: off after it
    bench_->emu.clearLog();
    {
        const LongRunScope run(nullptr);
        for (QAction* a : {ac50, ac41, ac32})
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
        ac41->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(FormatIndex(), 0);
        EXPECT_TRUE(ac50->isChecked());
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(StatusRequests(), 0u);
    EXPECT_TRUE(ac50->isEnabled());
    EXPECT_TRUE(ac41->isEnabled());
    EXPECT_FALSE(ac32->isEnabled());
    ac32->setEnabled(true);
}

TEST_F(MainWindowPolling, CloseEndsTheThreadBeforeThePortGoes)
{
    form().action("acQueryOnClose")->setChecked(false);
    Box()->setChecked(true);
    ASSERT_TRUE(WaitUntil([&] { return StatusRequests() >= 2; }));
    bool threadGoneAtPortClose = false;
    bool portOpenAtPollingEnd = false;
    auto closePort = form().closeSteps.closeDevicePort;
    form().closeSteps.closeDevicePort = [&, closePort] {
        threadGoneAtPortClose = life().StatusPoll() == nullptr;
        closePort();
    };
    auto endPolling = form().closeSteps.endPolling;
    form().closeSteps.endPolling = [&, endPolling] {
        portOpenAtPollingEnd = DevicePortHandle.isOpen();
        endPolling();
    };
    EXPECT_TRUE(form().close());
    EXPECT_TRUE(portOpenAtPollingEnd);
    EXPECT_TRUE(threadGoneAtPortClose);
    EXPECT_FALSE(DevicePortHandle.isOpen());
}

TEST_F(MainWindowPolling, ACloseDuringTheWaitForTheThreadWaitsForTheWait)
{
    form().action("acQueryOnClose")->setChecked(false);
    Box()->setChecked(true);
    ASSERT_TRUE(WaitUntil([&] { return StatusRequests() >= 2; }));
    // A slow device keeps the thread in its exchange for a while after it was told to end.
    bench_->emu.setReplyDelay(std::chrono::milliseconds(300));
    bool closedAtOnce = true;
    QTimer::singleShot(50, [&] { closedAtOnce = form().close(); });
    EXPECT_TRUE(life().StopPollingForCalibration());
    EXPECT_FALSE(closedAtOnce);
    EXPECT_TRUE(form().closePending());
    bench_->emu.setReplyDelay(std::chrono::milliseconds(0));
    // Once the wait has ended, the close goes on by itself.
    ASSERT_TRUE(WaitUntil([&] { return !form().isVisible(); }));
    EXPECT_FALSE(DevicePortHandle.isOpen());
}

// Every way the device port is closed or opened anew ends polling first: no polling transfer
// meets a closed or half-set port, the page shows polling off, and nothing follows on the line,
// in the terminal or in the log.
TEST_F(MainWindowPolling, EveryCloseOrNewOpeningOfThePortEndsPollingFirst)
{
    TForm2* dialog = form().windows.form2;
    struct Route {
        const char* name;
        std::function<void()> run;
        bool openAfter;
    };
    const Route routes[] = {
        {"the port dialog's close button", [&] { dialog->bbOpenPortClick(); }, false},
        {"a new opening over the open port", [&] { EXPECT_TRUE(OpenDevicePort(PortName)); }, true},
        {"pairing mode", [&] { form().action("aSoprMode")->trigger(); }, true},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        if (!dialog->isPortOpen()) {
            dialog->FormShow();
            dialog->bbOpenPortClick();
        }
        ASSERT_TRUE(bench_->open());
        Box()->setChecked(true);
        const size_t polled = StatusRequests();
        ASSERT_TRUE(WaitUntil([&] { return StatusRequests() >= polled + 2; }));
        const qsizetype memoFrom = bench_->memo().size();
        r.run();
        EXPECT_EQ(life().StatusPoll(), nullptr);
        EXPECT_FALSE(Box()->isChecked());
        EXPECT_FALSE(ContinuousPolling.load());
        EXPECT_EQ(DevicePortHandle.isOpen(), r.openAfter);
        EXPECT_EQ(PortBusy.load(), 0);
        EXPECT_EQ(EmptyTransferLines(bench_->memo().mid(memoFrom)), 0);
        EXPECT_NE(EmulatedWorkbench::message(), GetMessage(23));
        const size_t requests = bench_->emu.requests().size();
        const qsizetype lines = bench_->memo().size();
        ServeEventsFor(std::chrono::milliseconds(300));
        EXPECT_EQ(bench_->emu.requests().size(), requests);
        EXPECT_EQ(bench_->memo().size(), lines);
    }
}

// With another page shown no polling runs: a close or new opening of the port leaves the box as
// the operator ticked it, and the page, shown again, polls on the reopened port.
TEST_F(MainWindowPolling, APortReopenedWhileAnotherPageIsShownKeepsTheBoxAndThePageThenPolls)
{
    TForm2* dialog = form().windows.form2;
    struct Route {
        const char* name;
        std::function<void()> run;
    };
    const Route routes[] = {
        {"the port dialog's close and open buttons",
         [&] {
             dialog->bbOpenPortClick();
             ASSERT_FALSE(DevicePortHandle.isOpen());
             dialog->FormShow();
             dialog->bbOpenPortClick();
         }},
        {"a new opening over the open port", [&] { EXPECT_TRUE(OpenDevicePort(PortName)); }},
        {"pairing mode", [&] { form().action("aSoprMode")->trigger(); }},
    };
    Box()->setChecked(true);
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(WaitUntil([&] { return StatusRequests() >= 2; }));
        ASSERT_TRUE(form().pageControl()->setCurrentIndexGuarded(0));
        ASSERT_EQ(life().StatusPoll(), nullptr);
        r.run();
        ASSERT_TRUE(DevicePortHandle.isOpen());
        EXPECT_TRUE(Box()->isChecked());
        EXPECT_TRUE(ContinuousPolling.load());
        bench_->emu.clearLog();
        ASSERT_TRUE(form().pageControl()->setCurrentIndexGuarded(kPage));
        ASSERT_NE(life().StatusPoll(), nullptr);
        EXPECT_FALSE(form().dispensingPage()->findChild<QPushButton*>(QStringLiteral("BitBtn5"))->isEnabled());
    }
    ASSERT_TRUE(WaitUntil([&] { return StatusRequests() >= 2; }));
}

TEST_F(MainWindowPolling, LeavingThePageEndsTheThreadAndEnteringStartsAnother)
{
    Box()->setChecked(true);
    ASSERT_TRUE(WaitUntil([&] { return StatusRequests() >= 2; }));
    ASSERT_TRUE(form().pageControl()->setCurrentIndexGuarded(1));
    EXPECT_EQ(life().StatusPoll(), nullptr);
    ASSERT_TRUE(form().pageControl()->setCurrentIndexGuarded(kPage));
    ASSERT_NE(life().StatusPoll(), nullptr);
    const size_t before = StatusRequests();
    ASSERT_TRUE(WaitUntil([&] { return StatusRequests() >= before + 2; }));
}

}  // namespace
