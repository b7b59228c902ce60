#include "workbench/mainwindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include "dispensing/dispensingtab.h"
#include "link/adminpassword.h"
#include "link/commands.h"
#include "link/deviceport.h"
#include "link/messages.h"
#include "link/volumeformat.h"
#include "link/portdialog.h"
#include "link/terminal.h"
#include "platform/guardedtabwidget.h"
#include "platform/ownedhook.h"
#include "platform/prompt.h"
#include "platform/safeapplication.h"
#include "platform/shellopen.h"
#include "platform/singleinstance.h"
#include "workbench/aboutbox.h"
#include "workbench/closehold.h"
#include "workbench/confirmation.h"
#include "workbench/identification/firstpage.h"
#include "workbench/identification/identification.h"
#include "workbench/identification/passwordchange.h"
#include "workbench/helpfile.h"
#include "workbench/calibration/calibration.h"
#include "workbench/longrun.h"
#include "workbench/identification/postdialog.h"
#include "workbench/params/parampage.h"
#include "workbench/calibration/presetdialog.h"
#include "workbench/statusbar.h"
#include "workbench/toolicons.h"
#include "workbench/params/templatebox.h"
#include "workbench/params/templatedialog.h"
#include "workbench/warningwindow.h"
#include "workbench/windowlinkui.h"

#include "ui_mainwindow.h"

TForm1* Form1 = nullptr;

namespace {

const QString kAskUnfinished = QStringLiteral("Налив не завершен. Выйти из программы?");
const QString kAskExit = QStringLiteral("Вы действительно хотите выйти из программы?");
const QString kAlreadyRunning = QStringLiteral("Такая программа уже работает!");

constexpr int kStartupDelayMs = 100;
// A close held back looks again this often whether it may go on.
constexpr int kCloseRetryMs = 50;

} // namespace

std::unique_ptr<SingleInstance> AcquireProgramInstance()
{
    auto guard = std::make_unique<SingleInstance>(kMainCaption);
    if (guard->acquired()) return guard;
    Prompts().message(kAlreadyRunning, Prompt::Kind::Plain);
    return nullptr;
}

bool AskBeforeClose(const QString& stateText, bool queryOnClose)
{
    if (DispensingTab::unfinished(stateText)) return ConfirmYesNo(kAskUnfinished);
    if (queryOnClose) return ConfirmYesNo(kAskExit);
    return true;
}

void RunCloseSteps(const CloseSteps& steps)
{
    // The polling thread ends first: the timers stop only once no cycle can start them again.
    for (const auto* step : {&steps.endPolling, &steps.stopDensityTick, &steps.stopKeepAlive, &steps.saveSettings,
                             &steps.freeChartSamples, &steps.closeDevicePort, &steps.closeDensityPort}) {
        if (*step) Guarded(*step);
    }
}

TForm1::BusyScope::BusyScope(TForm1* form) : form_(form)
{
    if (form_) ++form_->busy_;
}

TForm1::BusyScope::~BusyScope()
{
    if (!form_) return;
    if (--form_->busy_ == 0 && form_->closePending()) {
        // Not from inside the handler that is just ending: let it return first.
        QTimer::singleShot(0, form_.data(), [f = form_] {
            if (f) f->closeWhenIdle();
        });
    }
}

void TForm1::closeWhenIdle()
{
    if (busy_ > 0 || !closePending()) return;
    // The handler that held the close back may still stand in a box it opened after its
    // wait (the deferred close would then run inside that box's loop): wait for the box. And
    // no question while this thread holds the line.
    if (QApplication::activeModalWidget() || PortBusyHeldByThisThread()) {
        QTimer::singleShot(kCloseRetryMs, this, [this] { closeWhenIdle(); });
        return;
    }
    close();
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent), ui(new Ui_TForm1)
{
    ui->setupUi(this);
    Form1 = this;
    // A close agreed to in an earlier main window's run has nothing to stop here.
    ClearStopForClose();
    SetMainWindowCloseHolder([this] { return std::make_shared<BusyScope>(this); });
    paramPage_ = new TParamPage(ui->TabSheet2);
    ui->TabSheet2Layout->addWidget(paramPage_, 0, 0);
    paramPage_->paramPageShown = [this] { return ui->PageControl1->currentWidget() == ui->TabSheet2; };

    // Centred on the screen at its design size.
    resize(782, 527);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }

    SetUpActions();
    SetUpDispensingPage();
    paramPage_->setFindActions(ui->acFindDlg, ui->acFindNext, ui->acFindPrev, ui->acFindReset);

    // The first page: its groups in their boxes, and the actions whose work they share.
    firstPage_ = new FirstPage({ui->TabSheet1, ui->PageControl1, ui->gbDeviceConfig, ui->gbServiceCommands,
                                ui->GroupBox19, ui->gbTotalizers},
                               {ui->aSoprMode, ui->acSoprMode2, ui->acChangeAdminPass, ui->acChangeProto20,
                                ui->acChangeProto2N, ui->acChangeProtoPDE, ui->acChangeProtoZoren},
                               {[this] { if (windows.form2) windows.form2->showPortClosed(); },
                                [this] { if (windows.form2) windows.form2->bbOpenPortClick(); }},
                               this);

    // A long run of any window holds off every exchange this window could start: its pages and
    // the actions that exchange or open the port dialog.
    std::vector<QAction*> exchanging;
    for (const char* name : ExchangeActionNames())
        if (QAction* a = action(name)) exchanging.push_back(a);
    FollowLongRunsWithActions(this, exchanging);
    std::vector<QWidget*> pages;
    for (int i = 0; i < ui->PageControl1->count(); ++i) pages.push_back(ui->PageControl1->widget(i));
    FollowLongRunsWithWidgets(this, pages);

    timer1_.setInterval(kStartupDelayMs);
    connect(&timer1_, &QTimer::timeout, this, Handler([this] { Timer1Timer(); }));

    connect(ui->StatusBar1, &StatusBar::panelClicked, this, GuardedSlot([this](int panel) { StatusBar1MouseDown(panel); }));
    ui->PageControl1->canLeave = [this](int from, int to) {
        if (LongRunActive()) return false;
        return hooks.canLeavePage ? hooks.canLeavePage(from, to) : true;
    };
    connect(ui->PageControl1, &GuardedTabWidget::pageChanged, this, GuardedSlot([this](int, int to) {
        if (hooks.pageChanged) hooks.pageChanged(to);
        paramPage_->UpdateFindActions();
    }));

    hooks.openHelp = [](const QUrl& url, std::function<void(bool opened)> done) { OpenHelpFile(url, std::move(done)); };
    hooks.setAdminPassword = [](const QString& text) { SetAdminPassword(text); };
    hooks.askAdminPassword = [] { SetAdminPassword(QString()); };

    closeSteps.stopDensityTick = [] { DispensingTab::stopDensityTick(); };
    closeSteps.stopKeepAlive = [] {
        if (auto& hook = LinkWindowHooks().setKeepAliveTimer) hook(false);
    };
    closeSteps.endPolling = [this] { dispensing_->endPollingForClose(); };
    closeSteps.saveSettings = [this] { SaveSettings(currentSettings()); };
    closeSteps.freeChartSamples = [] { DispensingTab::freeChartSamples(); };
    closeSteps.closeDevicePort = [] { CloseDevicePort(); };
    closeSteps.closeDensityPort = [] { DispensingTab::closeMeterPort(); };

    // The link's effects land in the windows from here on (LoadSettings may already show a box).
    InstallWindowLinkUi();

    Guarded([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    tickHeld_.reset();
    // The polling thread ends before the page it shows on goes.
    delete dispensing_;
    dispensing_ = nullptr;
    // What this window set process-wide goes with it, unless another main window has set it
    // since (its secondary windows' link hooks go with each of them).
    if (Form1 == this) {
        Form1 = nullptr;
        ClearStopForClose();
        SetMainWindowCloseHolder({});
        RemoveWindowLinkUi();
    }
    delete ui;
}

void TForm1::SetUpActions()
{
    const char* iconed[] = {"aComPort", "aLog", "aTerminal", "aSoprMode", "aUst", "aEmul"};
    for (int i = 0; i < 6; ++i) action(iconed[i])->setIcon(ToolIcon(i));

    // Actions without a visible item still answer their shortcut (Ctrl+L) or are reached from
    // code; hiding a QAction would switch its shortcut off, so they are only left out of the
    // menus and the tool bar.
    for (QAction* a : {ui->aLog, ui->acShowLogOnStart, ui->aSetTotals, ui->acFindDlg, ui->acFindPrev, ui->acFindNext,
                       ui->acFindReset})
        addAction(a);

    formatGroup_ = new QActionGroup(this);
    formatGroup_->setExclusive(true);
    for (QAction* a : {ui->ac50, ui->ac41, ui->ac32}) formatGroup_->addAction(a);
    ui->ac50->setData(0);
    ui->ac41->setData(1);
    ui->ac32->setData(2);

    connect(ui->aComPort, &QAction::triggered, this, Handler([this] { aComPortExecute(); }));
    connect(ui->aLog, &QAction::triggered, this, Handler([this] { aLogExecute(); }));
    connect(ui->aTerminal, &QAction::triggered, this, Handler([this] { aTerminalExecute(); }));
    connect(ui->aExit, &QAction::triggered, this, Handler([this] { aExitExecute(); }));
    connect(ui->aAbout, &QAction::triggered, this, Handler([this] { aAboutExecute(); }));
    connect(ui->aHelp, &QAction::triggered, this, Handler([this] { aHelpExecute(); }));
    connect(ui->aEmul, &QAction::triggered, this, Handler([this] { aEmulExecute(); }));
    connect(ui->aSetTotals, &QAction::triggered, this, Handler([this] { aSetTotalsExecute(); }));
    // aSoprMode, aUst, the format actions, acChangeAdminPass, acSoprMode2,
    // the find actions and the protocol actions are connected by the pages and windows that
    // carry their work.
}

// The dispensing page goes into the frames of TabSheet3; it connects the format actions before
// the creation sequence runs ac50.
void TForm1::SetUpDispensingPage()
{
    DispensingTab::Hooks tab;
    tab.getStatusPanel = [](int index) { return GetStatusPanel(index); };
    tab.setStatusPanel = [](int index, const QString& text) { SetStatusPanel(index, text); };
    tab.holdClose = [this] { return std::make_shared<BusyScope>(this); };
    tab.closing = [] { return StopForCloseRequested(); };
    tab.tabShown = [this] { return ui->PageControl1->currentWidget() == ui->TabSheet3; };
    tab.setMeterActionImage = [this](int image) { ui->aEmul->setIcon(ToolIcon(image)); };
    dispensing_ = new DispensingTab({ui->gbDose, ui->DisplayArea, ui->gbIndicators, ui->gbError, ui->gbSensors},
                                    ui->GroupBox13, formatGroup_->actions(), std::move(tab));
    hooks.refreshDispensingState = [this] { dispensing_->refreshState(); };
    hooks.canLeavePage = [this](int from, int to) { return dispensing_->canLeavePage(from, to); };
    hooks.pageChanged = [this](int index) { dispensing_->pageChanged(index); };
    hooks.densityDialogClosed = [this](bool ok) { dispensing_->meterDialogClosed(ok); };
    // Polling ends (and shows off) before the device port is closed or opened anew.
    SetDevicePortUsersEnd([tab = QPointer<DispensingTab>(dispensing_)] {
        if (tab) tab->stopPollingForPortChange();
    });
}

// ---- Creation of the main window, in this order ---------------------------------------
void TForm1::FormCreate()
{
    // 1. The dispensing page's labels Label37 and Label41 start empty.
    // 2. The decimal separator: our number formatting writes "," itself; locales stay untouched.
    // 3. The message table.
    MessageTable.clear();
    FillMessageTable(MessageTable);
    // 4. The stored settings (status panels 0 and 2, maybe logging).
    LoadSettings(settings_);
    ui->acQueryOnClose->setChecked(settings_.queryOnClose);
    ui->acShowLogOnStart->setChecked(false);
    // 5. The first page.
    ui->PageControl1->setCurrentIndexGuarded(0);
    // 6. The catalogue lines are split with "," and the quote "'" (SplitCatalogLine).
    // 7. BuildParamTable(), then LoadTemplateList().
    paramPage_->BuildParamTable();
    paramPage_->templateBox()->LoadTemplateList();
    // 8. Both digit panels blanked.
    DispensingTab::blankDigits();
    // 9. Density = 600.0; the find position starts over.
    DispensingTab::setDefaultDensity();
    paramPage_->find().FoundPos = -1;
    // 10. The page-change handler once, then the display format 5 / 0 chosen afresh.
    if (hooks.pageChanged) hooks.pageChanged(ui->PageControl1->currentIndex());
    paramPage_->UpdateFindActions();
    ui->ac50->setChecked(false);
    ui->ac50->trigger();
    // 11. The filter's grey hint (it is searched for like any text).
    paramPage_->eFilterExit();
}

// ---- Windows 2 to 12, in their creation order -----------------------------------------
void TForm1::CreateSecondaryWindows()
{
    // 2. Port dialog "Подключение".
    if (!windows.form2) {
        TForm2* f2 = new TForm2(this);
        windows.form2 = f2;
        hooks.runPortDialog = [f2] {
            f2->prepareForShow();
            f2->exec();
            return f2->adminPasswordText();
        };
        WindowLinkHooks& link = LinkWindowHooks();
        SetOwnedHook(link.setLogCheckBox, f2, [f2](bool checked) { f2->setLogChecked(checked); });
        SetOwnedHook(link.setKeepAliveTimer, f2, [f2](bool running) { f2->setKeepAliveRunning(running); });
        SetOwnedHook(link.setConverterCheckBoxEnabled, f2,
                     [f2](bool enabled) { f2->setConverterBoxEnabled(enabled); });
    }
    // 3. (The log settings live in the port dialog: no window of their own.)
    // 4. Terminal "Терминал".
    if (!windows.form4) {
        TForm4* t = new TForm4(this);
        windows.form4 = t;
        hooks.showTerminal = [t] {
            t->show();
            t->raise();
        };
        SetOwnedHook(LinkWindowHooks().addMemoLine, t, [t](const QString& line) { t->appendMemoLine(line); });
        FollowLongRuns(t, [t](bool running) { t->setSendEnabled(!running); });
    }
    // 5. Post dialog "Параметры поста".
    if (!windows.form5) {
        windows.form5 = new TForm5(this);
        identification()->setPostDialog(windows.form5);
    }
    // 6. Calibration window "Юстировочные параметры", opened by the action "Юстировка".
    if (!windows.form6) {
        TForm6* f6 = new TForm6(this);
        windows.form6 = f6;
        CalibWindowHooks& calib = f6->hooks;
        calib.massUnit = [this] { return dispensing_->massUnit(); };
        calib.pollingOn = [this] { return dispensing_->pollingOn(); };
        calib.requestStatus = [this] { dispensing_->requestStatus(); };
        calib.stateText = [this] { return dispensing_->shownStateText(); };
        calib.switchPollingOff = [this] { dispensing_->switchPollingOff(); };
        calib.stopPolling = [this] { dispensing_->stopPollingForCalibration(); };
        SetOwnedHook(LinkWindowHooks().setCalibStatus, f6, [w = QPointer<TForm6>(f6)](const QString& text) {
            if (w) w->setStatusText(text);
        });
        connect(ui->aUst, &QAction::triggered, f6, Handler([f6] { f6->aUstExecute(); }));
    }
    // 7. About box.
    if (!windows.aboutBox) windows.aboutBox = new TAboutBox(this);
    // 8. Density-meter port dialog "Выбор COM-порта плотномера".
    if (windows.form7.isNull()) {
        windows.form7 = dispensing_->makeMeterDialog(this);
        hooks.runDensityDialog = [this] { return dispensing_->runMeterDialog(); };
    }
    // 9. Charts window (filled and shown by the dispensing page's chart button).
    if (windows.form8.isNull()) windows.form8 = dispensing_->makeChartWindow(this);
    // 10. Template source dialog "Выбор источника для шаблона".
    if (!windows.fTempl) {
        TfTempl* t = new TfTempl(this);
        windows.fTempl = t;
        paramPage_->templateBox()->chooseSource = [t] { return t->ChooseSource(); };
    }
    // 11. Totalizer preset dialog.
    if (!windows.fSetTotalizers) {
        TfSetTotalizers* preset = new TfSetTotalizers(this);
        windows.fSetTotalizers = preset;
        preset->hooks.selectedPostAddress = [this] { return identification()->selectedPostAddress(); };
        preset->hooks.parameterPageAddress = [this] { return paramPage_->address(); };
        preset->hooks.dispensingPageAddress = [this] { return dispensing_->dispenserAddress(); };
    }
    // 12. Warning window.
    if (!windows.fWarning) windows.fWarning = new TfWarning(this);
    SetOwnedHook(LinkWindowHooks().showWarning, windows.fWarning,
                 [w = windows.fWarning](const QString& caption, int fontSize) {
                     if (w) w->showWithCaption(caption, fontSize);
                 });
}

StoredSettings TForm1::currentSettings()
{
    settings_.queryOnClose = ui->acQueryOnClose->isChecked();
    settings_.showLogOnStart = ui->acShowLogOnStart->isChecked();
    return settings_;
}

GuardedTabWidget* TForm1::pageControl() const { return ui->PageControl1; }
DispensingPage* TForm1::dispensingPage() const { return dispensing_->page(); }
DensityGroup* TForm1::densityGroup() const { return dispensing_->densityGroup(); }
DispensingTabLifecycle* TForm1::tabLifecycle() const { return dispensing_->lifecycle(); }
QString TForm1::dispensingStateText() const { return dispensing_->stateText(); }
void TForm1::setDispensingStateText(const QString& text) { dispensing_->setStateText(text); }
StatusBar* TForm1::statusBar1() const { return ui->StatusBar1; }
TotalizersGroup* TForm1::totalizers() const { return firstPage_->totalizers(); }
Identification* TForm1::identification() const { return firstPage_->identification(); }
ServiceCommands* TForm1::serviceCommands() const { return firstPage_->serviceCommands(); }
ByCodeGroup* TForm1::byCode() const { return firstPage_->byCode(); }
QAction* TForm1::action(const char* name) const { return findChild<QAction*>(QLatin1String(name)); }

// ---- First showing and the start-up timer ---------------------------------------------
void TForm1::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (!e->spontaneous()) Guarded([this] { FormShow(); });
}

void TForm1::FormShow()
{
    DispensingTab::checkCurrentFormat();
    if (timer1Tag_ == 1) timer1_.start();
}

void TForm1::Timer1Timer()
{
    timer1_.stop();
    if (timer1Tag_ != 1) return;
    timer1_.setInterval(1000);
    timer1Tag_ = 0;
    ui->aComPort->trigger();
}

// ---- Actions --------------------------------------------------------------------------
void TForm1::aComPortExecute()
{
    const QString password = hooks.runPortDialog ? hooks.runPortDialog() : QString();
    if (password.isEmpty()) {
        AdminPassword = -1;
        RedrawStatusKey();
    } else if (hooks.setAdminPassword) {
        hooks.setAdminPassword(password);
        RedrawStatusKey();
    }
    DeviceProtocolState = kProtocolUnknown;
}

void TForm1::aLogExecute() { ui->aComPort->trigger(); }

void TForm1::aTerminalExecute()
{
    if (hooks.showTerminal) hooks.showTerminal();
}

void TForm1::aExitExecute() { close(); }

void TForm1::aAboutExecute()
{
    if (windows.aboutBox) windows.aboutBox->exec();
}

void TForm1::aHelpExecute()
{
    const QString path = HelpFilePath();
    if (!hooks.openHelp) return;
    hooks.openHelp(QUrl::fromLocalFile(path), [path](bool opened) {
        if (!opened) ShowStatusText(HelpOpenFailedText(path));
    });
}

void TForm1::aEmulExecute()
{
    // The dialog works on the meter's port: not while a tick reads it.
    dispensing_->whenTickIdle([this] {
        const bool ok = hooks.runDensityDialog && hooks.runDensityDialog();
        if (hooks.densityDialogClosed) hooks.densityDialogClosed(ok);
    });
}

void TForm1::aSetTotalsExecute()
{
    if (windows.fSetTotalizers) windows.fSetTotalizers->aSetTotalsExecute(ui->PageControl1->currentIndex());
}

void TForm1::StatusBar1MouseDown(int panel)
{
    switch (panel) {
    case 0: ui->aComPort->trigger(); break;
    case 2: ui->aLog->trigger(); break;
    case 3:
        if (hooks.askAdminPassword) hooks.askAdminPassword();
        RedrawStatusKey();
        break;
    default: break;
    }
}

// ---- Closing --------------------------------------------------------------------------
// A close is answered at once, also while a long run or another wait stands in a nested event
// loop below it: its questions come in that loop (never while this thread holds the line). A No
// leaves everything as it was. A Yes with nothing running closes at once; with something running
// it asks every run to stop at its next boundary between exchanges, and the close steps follow
// once the last holder of the close has gone.
void TForm1::closeEvent(QCloseEvent* e)
{
    if (closed_) {
        e->accept();
        return;
    }
    e->ignore();
    // A close during the questions or the sequence is the same close.
    if (closing_) return;
    if (exitAgreed_) {
        // The runs below stop at their boundaries; the steps wait for the last of them.
        if (busy_ == 0) finishClose(e);
        return;
    }
    // This thread holds the line (a nested loop under its holder): the questions come once it
    // has let it go.
    if (PortBusyHeldByThisThread()) {
        pendingClose_ = true;
        if (busy_ == 0) QTimer::singleShot(kCloseRetryMs, this, [this] { closeWhenIdle(); });
        return;
    }
    pendingClose_ = false;
    closing_ = true;
    bool agreed = false;
    {
        // No tick starts inside the questions' box (it could not end before the box does), nor
        // after a Yes.
        std::shared_ptr<void> noTick = DispensingTab::holdDensityTick();
        Guarded([&] { agreed = FormCloseQuery(); });
        if (agreed) tickHeld_ = std::move(noTick);
    }
    closing_ = false;
    if (!agreed) return;
    if (busy_ > 0) {
        exitAgreed_ = true;
        RequestStopForClose();
        return;
    }
    finishClose(e);
}

void TForm1::finishClose(QCloseEvent* e)
{
    pendingClose_ = false;
    exitAgreed_ = false;
    closing_ = true;
    RunCloseSteps(closeSteps);
    tickHeld_.reset();
    closing_ = false;
    closed_ = true;
    e->accept();
}

bool TForm1::FormCloseQuery()
{
    // The status request only when nothing runs below the close and the line is free: otherwise
    // the state last shown stands.
    if (busy_ == 0 && PortBusy.load() == 0 && hooks.refreshDispensingState) hooks.refreshDispensingState();
    return AskBeforeClose(dispensingStateText(), ui->acQueryOnClose->isChecked());
}
