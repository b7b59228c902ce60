/*
 * Assembles the dispensing tab. It creates the page, the density group and the lifecycle that runs
 * polling, and joins them to the window through the Hooks it receives. The page's state text is
 * cached here for the unfinished-dispensing question. The three shared format hooks are set with
 * this tab as owner and released on destruction. The remaining methods pass the window's calls on
 * to the page, the density group, the lifecycle or the density and chart functions.
 */
#include "dispensing/dispensingtab.h"

#include <QAction>
#include <QCheckBox>

#include "dispensing/chartsamples.h"
#include "dispensing/chartwindow.h"
#include "dispensing/densitydialog.h"
#include "dispensing/densitygroup.h"
#include "dispensing/densityport.h"
#include "dispensing/densitysupply.h"
#include "dispensing/digits.h"
#include "dispensing/dispensingvalues.h"
#include "dispensing/dosegroup.h"
#include "dispensing/tablifecycle.h"
#include "link/volumeformat.h"
#include "platform/ownedhook.h"
#include "platform/safeapplication.h"

DispensingTab::DispensingTab(const DispensingFrames& frames, QWidget* densityFrame,
                             const QList<QAction*>& formatActions, Hooks hooks)
    : hooks_(std::move(hooks))
{
    page_ = new DispensingPage(frames);
    DispensingPage::Hooks& page = page_->hooks;
    page.getStatusPanel = hooks_.getStatusPanel;
    page.setStatusPanel = hooks_.setStatusPanel;
    // Each state text change is cached for dispensingUnfinished below, so the question does not
    // read the label.
    page.stateTextChanged = [this](const QString& text) { stateText_ = text; };
    page.holdClose = hooks_.holdClose;
    page.showCharts = [this] {
        // The charts get the format in force, and its decimals, at the moment they are opened.
        const int format = FormatIndex();
        ShowDispensingCharts(chartWindow_, format, FormatDecimals(format));
    };

    FormatHooks& format = FormatActionHooks();
    // The format hooks are shared by all format actions; SetOwnedHook records this tab as owner,
    // and the destructor releases them.
    SetOwnedHook(format.dispensingTabActive, this, hooks_.tabShown);
    SetOwnedHook(format.setStatusPanel, this, hooks_.setStatusPanel);
    // Re-entering runs the lifecycle's page change with the dispensing page index. lifecycle_ is
    // read when the hook runs, not here, where it is still empty.
    SetOwnedHook(format.enterDispensingTab, this,
                 [this] { lifecycle_->PageControl1Change(DispensingTabLifecycle::kDispensingPageIndex); });

    // The density group in its frame; its tick runs while the page is shown.
    density_ = new DensityGroup(densityFrame);
    DensityGroup::Hooks& density = density_->hooks;
    density.holdClose = hooks_.holdClose;
    density.closing = hooks_.closing;
    density.dispenserAddress = [this] { return page_->doseGroup()->dispenserAddress(); };
    // The density group aborts through the operator's abort button, so the one-command gate still
    // applies.
    density.abortDispensing = [this] { page_->BitBtn7Click(); };
    density.commandRunning = [this] { return page_->commandRunning(); };
    density.setActionImage = hooks_.setMeterActionImage;

    // Built after the page, which it takes. The page's startPolling is set only after this, once
    // lifecycle_ exists.
    lifecycle_ = std::make_unique<DispensingTabLifecycle>(page_);
    DispensingTabLifecycle::Hooks& life = lifecycle_->hooks;
    life.holdClose = hooks_.holdClose;
    life.tabShown = hooks_.tabShown;
    life.dispensingUnfinished = [this] { return DispensingUnfinished(stateText_); };
    // The density tick belongs to the page; with no meter the thread shows the device's density.
    life.startDensityTick = [] { StartDensityTick(); };
    life.stopDensityTick = [] { StopDensityTick(); };
    life.noDensityMeter = [] { return NoDensityMeter.load(); };
    life.showDensity = [this](float value) { density_->showDensity(value); };
    page.startPolling = [this] { lifecycle_->StartPollingFromDose(); };

    for (QAction* a : formatActions)
        connect(a, &QAction::triggered, this, GuardedSlot([a](bool) { ac50Execute(a); }));
}

DispensingTab::~DispensingTab()
{
    // The polling thread ends before the page it shows on goes.
    lifecycle_.reset();
    // Releases the three format hooks set in the constructor, after the polling has ended.
    FormatHooks& format = FormatActionHooks();
    ReleaseOwnedHook(format.dispensingTabActive, this);
    ReleaseOwnedHook(format.setStatusPanel, this);
    ReleaseOwnedHook(format.enterDispensingTab, this);
}

void DispensingTab::setMeterDialog(TForm7* dialog)
{
    meterDialog_ = dialog;
    // The dialog switches the density tick through SwitchDensityTick; a null dialog is stored
    // without that hook.
    if (dialog)
        dialog->setDensityTick = [](bool on) { SwitchDensityTick(on); };
    density_->setMeterDialog(dialog);
}

void DispensingTab::setChartWindow(TForm8* window) { chartWindow_ = window; }

QPointer<TForm7> DispensingTab::makeMeterDialog(QWidget* parent)
{
    auto* dialog = new TForm7(parent);
    setMeterDialog(dialog);
    return dialog;
}

QPointer<TForm8> DispensingTab::makeChartWindow(QWidget* parent)
{
    auto* window = new TForm8(parent);
    setChartWindow(window);
    return window;
}

bool DispensingTab::canLeavePage(int from, int to) { return lifecycle_->PageControl1Changing(from, to); }

void DispensingTab::pageChanged(int page) { lifecycle_->PageControl1Change(page); }

void DispensingTab::refreshState() { page_->RefreshStatus(); }

void DispensingTab::whenTickIdle(std::function<void()> fn) { density_->whenTickIdle(std::move(fn)); }

bool DispensingTab::runMeterDialog()
{
    // Without a dialog nothing opens and false is returned.
    if (!meterDialog_)
        return false;
    const DensityTickHold noTick;  // the dialog works on the meter's port itself
    // noTick lives until exec returns, so the tick stays off for the whole dialog.
    meterDialog_->prepareForShow();
    return meterDialog_->exec() == QDialog::Accepted;
}

void DispensingTab::meterDialogClosed(bool ok) { density_->densityDialogClosed(ok); }

void DispensingTab::endPollingForClose() { lifecycle_->EndPollingForClose(); }

void DispensingTab::stopDensityTick() { StopDensityTick(); }

void DispensingTab::freeChartSamples() { FreeChartSamples(); }

// The tick hold lasts while any copy of the returned pointer lives.
std::shared_ptr<void> DispensingTab::holdDensityTick() { return std::make_shared<DensityTickHold>(); }

void DispensingTab::closeMeterPort() { CloseDensityPort(); }

void DispensingTab::blankDigits()
{
    // -1 blanks both panels and darkens their points.
    ShowDigits(QStringLiteral("Im"), -1);
    ShowDigits(QStringLiteral("kg"), -1);
}

void DispensingTab::setDefaultDensity() { SetDensity(kDefaultDensity); }

void DispensingTab::checkCurrentFormat()
{
    // Checks the last accepted format action again; before any format action has run it does
    // nothing.
    if (CurrentFormatAction)
        CurrentFormatAction->setChecked(true);
}

bool DispensingTab::unfinished(const QString& stateText) { return DispensingUnfinished(stateText); }

bool DispensingTab::massUnit() const { return page_->doseGroup()->massUnit(); }

bool DispensingTab::pollingOn() const { return page_->pollingBox()->isChecked(); }

void DispensingTab::requestStatus() { page_->BitBtn5Click(); }

QString DispensingTab::shownStateText() const { return page_->stateText(); }

void DispensingTab::switchPollingOff() { page_->pollingBox()->setChecked(false); }

bool DispensingTab::stopPollingForCalibration() { return lifecycle_->StopPollingForCalibration(); }

void DispensingTab::stopPollingForPortChange() { lifecycle_->StopPollingForPortChange(); }

int DispensingTab::dispenserAddress() const { return page_->doseGroup()->dispenserAddress(); }
