#pragma once
// The line-settings half that both port dialogs show, the device's and the density meter's:
// its six lists and five time-out edits, found under the half by their object names, read
// into and shown from a PortSettingsForm. What a form asks for is checked and applied by each
// dialog with its own bounds (CheckPortSettings's arguments).

#include "link/portsettings.h"

class QComboBox;
class QLineEdit;
class QWidget;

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
