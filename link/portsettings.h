#pragma once
// What the port dialog does, free of its window: the port list and its preselection, the line
// settings and time-outs as the dialog shows and applies them, the log folder rules.

#include <atomic>
#include <functional>

#include <QString>
#include <QStringList>

#include "platform/serialport.h"

// Whether the port dialog closes itself after a successful opening (stored in the settings).
extern std::atomic<bool> AutoClosePortDialog;

// --- Port list.

// Shorter name first; names of equal length in ascending order of their text.
bool ComparePortNames(const QString& a, const QString& b);
// `found` plus `stored` when that node exists but was not found (pseudo-terminals never are),
// in the order above, without duplicates.
QStringList MergePortNames(const QStringList& found, const QString& stored,
                           const std::function<bool(const QString&)>& nodeExists);
// The serial ports of the workstation as device paths, with the stored port name as above.
QStringList ListComPorts(const QString& stored);

// What the dialog selects when it is shown.
struct PortSelection {
    int index = -1;          // item to select, -1 for none
    bool openEnabled = false;
    bool closePort = false;  // the open port is no longer listed: close it
};
PortSelection ChoosePortSelection(const QStringList& ports, const QString& portName, bool portOpen);

// The remedy for a port the system refused to open for lack of permission: the port and the
// group (owner of the device node) the user must join.
QString PortPermissionText(const QString& path);
// The box after a failed opening of `path`: message 3, with the remedy under it when the
// system refused for lack of permission.
QString PortOpenFailureText(const QString& path, SerialError err);
// Shows that box as a warning.
void ShowPortOpenFailure(const QString& path, SerialError err);

// --- Line settings as the dialog's boxes hold them.

enum TimeoutEdit { kReadInterval, kReadMultiplier, kReadConstant, kWriteMultiplier, kWriteConstant, kTimeoutEdits };

struct PortSettingsForm {
    int baudIndex = 8;      // 0..7: 300 .. 19200; 8: "не определена"
    int byteSizeIndex = 3;  // data bits - 5
    int stopBitsIndex = 0;  // 0: 1, 1: 1.5, 2: 2
    int parityIndex = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int rtsIndex = 0;       // 0 off, 1 on, 2 handshake, 3 toggle
    int dtrIndex = 0;       // 0 off, 1 on, 2 handshake
    QString timeouts[kTimeoutEdits];  // Edit1 .. Edit5 in the order of TimeoutEdit
};

extern const char* const kBaudItems[9];
extern const char* const kTimeoutLabels[kTimeoutEdits];     // "ReadIntervalTimeout" ..

PortSettingsForm FormFromPort(const LineSettings& settings, const SerialTimeouts& timeouts);
// The form of the defaults the device port opens with.
PortSettingsForm DefaultPortForm();

// The settings and time-outs a form asks for, over `settings` and `timeouts` (empty time-out
// edits keep their values). On a refusal `messageId` is the message to show (12, 13, 10) or 0
// with `error` naming the field by its label; nothing in the outputs is then meant to be used.
struct PortSettingsCheck {
    int messageId = 0;
    QString error;
    LineSettings settings;
    SerialTimeouts timeouts;
    bool ok() const { return messageId == 0 && error.isEmpty(); }
};
// `maxTimeout` bounds each time-out edit; `otherBaud` stands for a rate the list does not hold.
PortSettingsCheck CheckPortSettings(const PortSettingsForm& form, const LineSettings& settings,
                                    const SerialTimeouts& timeouts, uint32_t maxTimeout = 999,
                                    uint32_t otherBaud = 4800);

// Applies a form to the open device port and shows the outcome: 14 (or `successId`) when the
// port took it, 10 when it did not, 12 or 13 for a control setting that is not allowed, a box
// naming a bad time-out edit. Returns the message id shown, 0 for the time-out box.
int ApplyPortSettings(const PortSettingsForm& form, int successId = 14);
// The same for any port: a checked form applied to `port`, kept in `dcb` and `timeouts`, and
// its outcome shown.
int ApplyCheckedSettings(const PortSettingsCheck& c, SerialPort& port, LineSettings& dcb, SerialTimeouts& timeouts,
                         int successId);

// Puts status panel `index` of the main window.
void SetPortStatusPanel(int index, const QString& text);

// --- Log folder.

// "Logs/" beside the program.
QString HomeLogDir();
// The stored log file's name in a newly chosen folder ("" when there was none).
QString LogFileInFolder(const QString& folder, const QString& oldFile);
// The status text when the desktop could not show the log folder `dir`.
QString LogFolderOpenFailedText(const QString& dir);
