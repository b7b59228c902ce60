#pragma once
// A long run on the window thread (read all, write all, the configuration read). It serves
// events between rows so the window keeps painting, but nothing that could start another
// exchange may run meanwhile: the page's or group's controls, the menu and tool-bar actions
// that exchange, the terminal's send, the page change and the port dialog are off, and a
// close request waits until the run has ended. Runs do not nest: a second start is refused.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QAction;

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
    std::vector<std::pair<QPointer<QAction>, bool>> actions_;
    struct Busy;
    std::unique_ptr<Busy> busy_;
};

// True while a long run is going (the page change and the exchanging handlers ask this).
bool LongRunActive();

// The names of the main window's actions that start an exchange or open the port dialog.
const std::vector<const char*>& ExchangeActionNames();
