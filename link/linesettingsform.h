#pragma once
// What both port dialogs show alike, the device's and the density meter's: the port list as the
// dialog is shown, and the line-settings half, its six lists and five time-out edits, found
// under the half by their object names, read into and shown from a PortSettingsForm. What a
// form asks for is checked and applied by each dialog with its own bounds (CheckPortSettings's
// arguments).

#include <QString>
#include <QStringList>

#include "link/portsettings.h"

class QComboBox;
class QLineEdit;
class QWidget;

// Fills `box` with `ports` and selects as ChoosePortSelection says for the dialog's `portName`
// and whether it holds that port open, without the box's signals; returns that selection. With
// nothing selected the typed text is emptied, except that the open port's name stays shown when
// the list came up empty, so that closing keeps it.
PortSelection ShowPortList(QComboBox* box, const QStringList& ports, const QString& portName, bool portOpen);

class LineSettingsForm {
public:
    // The controls under `half`: cbBaudRate, cbByteSize, cbStopBits, cbParity, cbRTS, cbDTR and
    // Edit1 .. Edit5 (in the order of TimeoutEdit). Typed time-outs take digits only, three at
    // the most.
    explicit LineSettingsForm(QWidget* half);

    PortSettingsForm read() const;
    void show(const PortSettingsForm& form) const;

private:
    QComboBox* baud_;
    QComboBox* byteSize_;
    QComboBox* stopBits_;
    QComboBox* parity_;
    QComboBox* rts_;
    QComboBox* dtr_;
    QLineEdit* timeouts_[kTimeoutEdits];
};
