#pragma once
// The window side of the device link's effects. The link calls its LinkUi from the window
// thread or from the polling thread; this side hands every effect to the window thread:
// terminal lines, status texts and the other window effects synchronously, the log-state
// effects (panel 2 and the log check box) queued, since the log functions may run under
// the log's own lock on the polling thread.

#include <functional>

#include <QString>

// Where the effects land. An empty hook is a no-op; the windows fill them as they are made.
struct WindowLinkHooks {
    std::function<void(const QString& line)> addMemoLine;                  // terminal memo
    std::function<void(const QString& caption, int fontSize)> showWarning; // warning window
    std::function<void(const QString& text)> setCalibStatus;               // calibration window
    std::function<void(bool checked)> setLogCheckBox;                      // port dialog
    std::function<void(bool running)> setKeepAliveTimer;                   // port dialog
    std::function<void(bool enabled)> setConverterCheckBoxEnabled;         // port dialog
};

// The process-wide hooks; window thread only.
WindowLinkHooks& LinkWindowHooks();

// Installs the window side as the link's LinkUi (idempotent); Remove puts the do-nothing one back.
void InstallWindowLinkUi();
void RemoveWindowLinkUi();
