#pragma once
// The dispensing page is live only while it is shown. "Вести непрерывный опрос" (CheckBox2)
// starts and stops the polling thread; leaving the page asks about an unfinished dispensing,
// ends the thread and stops the density tick; entering it starts the tick and either a new
// thread or one status request. The close of the main window, the calibration window and
// every close or new opening of the device port end the thread through here as well; a thread
// that ended on a lost line switches polling off here.
//
// At most one polling thread exists. Asking it to end does not wait; a wait for its end
// comes before another is started, before the page is left and at the close. The owner
// waits while serving events (the ending thread may wait for a window step) inside the
// main window's busy scope, so the steps of a close agreed to meanwhile wait for it, and a page
// change is refused. Nothing waits for the thread while holding the line or inside one of
// the thread's window steps: there the wait is refused and the caller stays (the page) or
// goes on without it.

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>

#include "dispensing/statuspoll.h"

class DispensingPage;
class QCheckBox;
class QPushButton;

class DispensingTabLifecycle : public QObject {
    Q_OBJECT
public:
    static constexpr int kDispensingPageIndex = 2;

    // Wires CheckBox2 of `page`, which it enables.
    explicit DispensingTabLifecycle(DispensingPage* page, QObject* parent = nullptr);
    // Ends the thread and waits for it.
    ~DispensingTabLifecycle() override;

    // Connections to the rest of the window. Empty ones do nothing (or answer no).
    struct Hooks {
        // Held while the owner waits for the thread (the main window's busy scope).
        std::function<std::shared_ptr<void>()> holdClose;
        // The page is the one shown now.
        std::function<bool()> tabShown;
        // The state text says a dispensing is not finished.
        std::function<bool()> dispensingUnfinished;
        // The one-second density tick (Timer3) belongs to the page: started on entering (it is
        // left off while no density meter is in use) and stopped on leaving.
        std::function<void()> startDensityTick;
        std::function<void()> stopDensityTick;
        // After every page change.
        std::function<void()> updateFindActions;
        // With no density meter, the thread moves the density bar and field to the density the
        // device reports.
        std::function<bool()> noDensityMeter;
        std::function<void(float density)> showDensity;
    } hooks;

    // CheckBox2 toggled.
    void CheckBox2Click(bool checked);
    // Before the page changes; false keeps the page shown (AllowChange).
    bool PageControl1Changing(int from, int to);
    // After the page changed (also at the window's creation and after a format change made on
    // the page).
    void PageControl1Change(int page);

    // The dose command switches polling on: CheckBox2 checked, which runs its handler.
    void StartPollingFromDose();
    // The calibration window's opening: polling off (CheckBox2 unchecked, which asks the thread
    // to end), then the thread's end awaited. False when it could not be awaited here (a caller
    // holding the line or inside a step of the thread): the thread then ends by itself.
    bool StopPollingForCalibration();
    // Before the device port is closed or opened anew: a running thread is ended as for the
    // calibration (the box unticked), so that no polling cycle runs into the closed port or goes
    // on on the new one unasked. With no thread running the box stays as it is.
    bool StopPollingForPortChange();
    // The close sequence: no thread starts any more; the running one is asked to end and
    // awaited before the port goes.
    void EndPollingForClose();

    // The thread last started (null once it ended and was freed, or before the first).
    TStatusPoll* StatusPoll() const { return statusPoll_.get(); }
    // The owner is waiting for the thread's end.
    bool waiting() const { return waitDepth_ > 0; }
    // What the thread's window steps show on the page.
    PollWindow pollWindow() const;

private:
    // Asks the thread to end and waits for its end, then frees it. False when a running
    // thread cannot be awaited here.
    bool StopAndWait();
    // CheckBox2 unchecked, then StopAndWait.
    bool SwitchOffAndWait();
    // Starts a thread after the previous one's end, unless polling went off or the page was
    // left meanwhile; while another wait runs beneath, the start comes once that has ended.
    void StartThread();
    // A thread runs when polling is on and the page is shown.
    void EnsurePolling();
    void ScheduleEnsurePolling();
    bool tabShown() const;

    QPointer<DispensingPage> page_;
    QPointer<QCheckBox> checkBox2_;
    QPointer<QPushButton> bitBtn5_;
    std::unique_ptr<TStatusPoll> statusPoll_;
    int waitDepth_ = 0;
    bool shutDown_ = false;
    bool ensureScheduled_ = false;
};

// The question before leaving the page with an unfinished dispensing.
extern const QString kLeaveUnfinishedQuestion;

// A dispensing counts as unfinished unless its state text is empty or one of the two
// "button" states.
bool DispensingUnfinished(const QString& stateText);
