#pragma once
// The window effects of the device link. The link never touches a widget: it calls this
// interface, whose window side the program installs at start-up and tests replace with a
// recording double. Every method may be called from any thread; the window side hands the
// work to the window thread (terminal lines and status texts synchronously, as the polling
// thread expects).

#include <QString>

class LinkUi {
public:
    virtual ~LinkUi() = default;

    // One line of the terminal memo (an empty text adds an empty line).
    virtual void AddMemoLine(const QString& line) { (void)line; }
    // Panel `index` (0 to 4) of the main window's status bar.
    virtual void SetStatusPanel(int index, const QString& text) { (void)index; (void)text; }
    // Shows the warning window non-modally. A null `caption` keeps the text the window holds;
    // otherwise its caption is saved (restored when it closes) and replaced, with the font
    // size in points (0: as is).
    virtual void ShowWarningWindow(const QString& caption, int fontSize) { (void)caption; (void)fontSize; }
    // The calibration window's one-text status bar.
    virtual void SetCalibStatus(const QString& text) { (void)text; }
    // Modal boxes: warning type (true) or the plain box.
    virtual void ShowMessageBox(const QString& text, bool warning) { (void)text; (void)warning; }
    // The port dialog's controls that the link switches.
    virtual void SetLogCheckBox(bool checked) { (void)checked; }
    virtual void SetKeepAliveTimer(bool running) { (void)running; }
    virtual void SetConverterCheckBoxEnabled(bool enabled) { (void)enabled; }
    // Lets the window paint and handle input while a window-thread caller waits.
    virtual void ProcessEvents() {}
};

// The installed window side; a do-nothing one until SetLinkUi is called.
LinkUi& LinkUiSide();
// Installs `ui` (nullptr: the do-nothing one). The caller keeps ownership.
void SetLinkUi(LinkUi* ui);
