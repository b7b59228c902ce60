#pragma once
// A long run on the window thread (read all, write all, the configuration read, the calibration
// window's reads). It serves events between rows so the windows keep painting, but nothing
// that could start another exchange may run meanwhile, in any window: every window follows the
// runs (FollowLongRuns) and turns off what of it could start one (the main window its pages and
// the actions that exchange or open the port dialog, the terminal its send, the calibration
// window its buttons and editor, the preset dialog its button); the page change is refused.
// A close of the main window asks its questions at once, in the run's midst; its Yes ends the
// run at the next boundary between exchanges (RequestStopForClose), its No leaves it running.
// Runs do not nest: a second start is refused.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QObject;

class LongRunScope {
public:
    // `area`: the page or group whose controls go off for the run (may be null).
    explicit LongRunScope(QWidget* area);
    ~LongRunScope();
    LongRunScope(const LongRunScope&) = delete;
    LongRunScope& operator=(const LongRunScope&) = delete;

    // False when another run was already going: this one must not start.
    bool started() const { return started_; }

private:
    bool started_ = false;
    QPointer<QWidget> area_;
    bool areaWasEnabled_ = false;
    struct Busy;
    std::unique_ptr<Busy> busy_;
};

// True while a long run is going (the page change and the exchanging handlers ask this).
bool LongRunActive();

// The operator agreed to close the program while something ran below the close: every run stops
// at its next boundary between exchanges (what it has done stays), no exchange of the line worker
// starts any more (RunLineExchange refuses it) and no run starts. Any thread may ask; a main
// window clears it as it is made and as it goes.
void RequestStopForClose();
bool StopForCloseRequested();
void ClearStopForClose();

// Registers a window's follower: `follow(true)` when a long run starts, `follow(false)` when it
// has ended (at once when one is going already). The follower goes when `owner` is destroyed.
void FollowLongRuns(QObject* owner, std::function<void(bool running)> follow);

// Controls that follow the runs as they are: each goes off while one runs and comes back as it
// was set before.
void FollowLongRunsWithActions(QObject* owner, const std::vector<QAction*>& actions);
void FollowLongRunsWithWidgets(QObject* owner, const std::vector<QWidget*>& widgets);

// The names of the main window's actions that start an exchange (the display formats among
// them) or open the port dialog.
const std::vector<const char*>& ExchangeActionNames();
