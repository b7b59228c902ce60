#include "dispensing/tablifecycle.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "dispensing/dispensingpage.h"
#include "dispensing/dosegroup.h"
#include "dispensing/statusrequest.h"
#include "link/deviceport.h"
#include "platform/prompt.h"
#include "platform/runonui.h"
#include "platform/safeapplication.h"

const QString kLeaveUnfinishedQuestion = QStringLiteral("Налив не завершен. Перейти со вкладки \"Налив\"?");

namespace {
const QString kConfirmTitle = QStringLiteral("Подтверждение");
const QString kStateButtonReleased = QStringLiteral("Кнопка Пуск отпущена");
const QString kStateButtonPressed = QStringLiteral("Кнопка Пуск нажата");
// A start put off while another wait runs beneath is tried again this often.
constexpr int kEnsureRetryMs = 10;
}  // namespace

bool DispensingUnfinished(const QString& stateText)
{
    return !stateText.isEmpty() && stateText != kStateButtonReleased && stateText != kStateButtonPressed;
}

DispensingTabLifecycle::DispensingTabLifecycle(DispensingPage* page, QObject* parent) : QObject(parent), page_(page)
{
    if (!page)
        return;
    checkBox2_ = page->findChild<QCheckBox*>(QStringLiteral("CheckBox2"));
    bitBtn5_ = page->findChild<QPushButton*>(QStringLiteral("BitBtn5"));
    if (checkBox2_) {
        checkBox2_->setEnabled(true);
        connect(checkBox2_, &QCheckBox::toggled, this, GuardedSlot([this](bool checked) { CheckBox2Click(checked); }));
    }
}

DispensingTabLifecycle::~DispensingTabLifecycle()
{
    shutDown_ = true;
    if (!statusPoll_)
        return;
    statusPoll_->Terminate();
    if (QCoreApplication::instance())
        WaitWhileProcessingEvents([this] { return !statusPoll_ || statusPoll_->isFinished(); });
    if (statusPoll_) {
        statusPoll_->wait();
        statusPoll_.reset();
    }
}

bool DispensingTabLifecycle::tabShown() const { return hooks.tabShown && hooks.tabShown(); }

PollWindow DispensingTabLifecycle::pollWindow() const
{
    PollWindow w;
    QPointer<DispensingPage> page = page_;
    w.tabValues = [page] {
        PollTabValues v;
        if (page) {
            const DoseGroup* dose = page->doseGroup();
            v.dispenser = dose->dispenserAddress();
            v.console = dose->consoleAddress();
            v.consoleOn = dose->consoleOn();
            v.massUnit = dose->massUnit();
        }
        return v;
    };
    w.showStatus = [page](const StatusReply& reply) {
        if (page)
            page->ShowDispensingStatus(reply);
    };
    w.showSensors = [page](const StatusReply& reply) {
        if (page)
            page->ShowSensorStates(reply);
    };
    w.showResult = [page](const QString& text) {
        if (QLabel* label = page ? page->findChild<QLabel*>(QStringLiteral("StaticText4")) : nullptr)
            label->setText(text);
    };
    w.showData = [page](const DispensingData& data) {
        if (page)
            page->ShowDispensingData(data);
    };
    auto caption = [page](const char* name) {
        return [page, name](const QString& text) {
            if (QLabel* label = page ? page->label(name) : nullptr)
                label->setText(text);
        };
    };
    w.showAvgDensity = caption("Label37");
    w.showFlowRate = caption("Label41");
    w.noDensityMeter = hooks.noDensityMeter;
    w.showDensity = hooks.showDensity;
    // Unchecking only asks the (ending) thread to end: nothing here waits for it.
    w.lineLost = [box = checkBox2_] {
        if (box)
            box->setChecked(false);
    };
    return w;
}

// ---- The thread ------------------------------------------------------------------------------

bool DispensingTabLifecycle::StopAndWait()
{
    if (!statusPoll_)
        return true;
    statusPoll_->Terminate();
    if (!statusPoll_->isFinished()) {
        // Holding the line, or inside a step the thread waits for: the thread could never end.
        if (PortBusyHeldByThisThread() || ServingWorkerCall())
            return false;
        ++waitDepth_;
        {
            const std::shared_ptr<void> closeHeld = hooks.holdClose ? hooks.holdClose() : nullptr;
            // A nested wait (the calibration's, say) may free the thread meanwhile.
            WaitWhileProcessingEvents([this] { return !statusPoll_ || statusPoll_->isFinished(); });
        }
        --waitDepth_;
    }
    if (statusPoll_) {
        statusPoll_->wait();  // finished: returns at once
        statusPoll_.reset();
    }
    return true;
}

void DispensingTabLifecycle::StartThread()
{
    if (shutDown_)
        return;
    // Another wait runs beneath (leaving the page, the close, a start): starting here would
    // hand it a thread it never asked to end.
    if (waitDepth_ > 0 || !StopAndWait()) {
        ScheduleEnsurePolling();
        return;
    }
    // The box or the page may have changed while the previous thread ended.
    if (shutDown_ || !ContinuousPolling.load() || !tabShown())
        return;
    statusPoll_ = std::make_unique<TStatusPoll>(pollWindow());
}

void DispensingTabLifecycle::EnsurePolling()
{
    if (shutDown_ || !ContinuousPolling.load() || !tabShown())
        return;
    if (statusPoll_ && !statusPoll_->Terminated())
        return;
    StartThread();
}

void DispensingTabLifecycle::ScheduleEnsurePolling()
{
    if (ensureScheduled_)
        return;
    ensureScheduled_ = true;
    QTimer::singleShot(kEnsureRetryMs, this, GuardedSlot([this] {
        ensureScheduled_ = false;
        EnsurePolling();
    }));
}

// ---- Handlers --------------------------------------------------------------------------------

void DispensingTabLifecycle::CheckBox2Click(bool checked)
{
    // First, so that a start waiting for the previous thread sees the box as it stands.
    ContinuousPolling = checked;
    if (checked) {
        if (bitBtn5_)
            bitBtn5_->setEnabled(false);
        StartThread();
    } else {
        if (statusPoll_)
            statusPoll_->Terminate();
        if (bitBtn5_)
            bitBtn5_->setEnabled(true);
    }
}

bool DispensingTabLifecycle::PageControl1Changing(int from, int /*to*/)
{
    // No page change while the owner waits for the thread.
    if (waitDepth_ > 0)
        return false;
    if (from != kDispensingPageIndex)
        return true;
    // The state text fresh for the question.
    if (page_)
        page_->RefreshStatus();
    if (hooks.dispensingUnfinished && hooks.dispensingUnfinished() &&
        !Prompts().yesNo(kLeaveUnfinishedQuestion, kConfirmTitle))
        return false;
    // The other pages' exchanges do not take the line: no polling cycle may run under them.
    if (!StopAndWait())
        return false;
    if (hooks.stopDensityTick)
        hooks.stopDensityTick();
    return true;
}

void DispensingTabLifecycle::PageControl1Change(int page)
{
    if (page == kDispensingPageIndex && !shutDown_) {
        if (hooks.startDensityTick)
            hooks.startDensityTick();
        if (ContinuousPolling.load()) {
            StartThread();
        } else {
            const std::shared_ptr<void> closeHeld = hooks.holdClose ? hooks.holdClose() : nullptr;
            QCoreApplication::processEvents();
            // The page may have been left meanwhile.
            if (page_ && tabShown())
                page_->BitBtn5Click();
        }
    }
    if (hooks.updateFindActions)
        hooks.updateFindActions();
}

void DispensingTabLifecycle::StartPollingFromDose()
{
    if (checkBox2_)
        checkBox2_->setChecked(true);
}

bool DispensingTabLifecycle::SwitchOffAndWait()
{
    if (checkBox2_ && checkBox2_->isChecked())
        checkBox2_->setChecked(false);
    return StopAndWait();
}

bool DispensingTabLifecycle::StopPollingForCalibration() { return SwitchOffAndWait(); }

bool DispensingTabLifecycle::StopPollingForPortChange()
{
    // Only a thread that runs unasked is ended and shown off. With none (the page not shown, say)
    // the box keeps the operator's choice, so that entering the page polls on the port as it is
    // then; one already asked to end (leaving the page, the box unticked, a lost line) has said
    // what the box shows.
    if (statusPoll_ && !statusPoll_->Terminated() && !statusPoll_->isFinished())
        return SwitchOffAndWait();
    return StopAndWait();
}

void DispensingTabLifecycle::EndPollingForClose()
{
    shutDown_ = true;
    StopAndWait();
}
