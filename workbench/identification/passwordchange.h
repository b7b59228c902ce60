#pragma once
// The administrator password on the window's side: setting the known password (AdminPassword
// in link/adminpassword.h) from a text, asked in the masked box of workbench/passwordquery.h
// when it is empty, and the change of the password inside the device.

#include <functional>

#include <QString>

// Sets AdminPassword from `text`, asking for it when the text is empty. A text that is no number
// from 1 to 999999 is refused with message 211 and the known password stays. True when a
// password is known afterwards.
bool SetAdminPassword(const QString& text);

// Where the device password change finds the device's ID number.
struct IdNumberField {
    std::function<QString()> text;  // the ID-number field
    std::function<void()> read;     // the ID-number read, which fills the field
};

// The device password change: the ID number from the field (read first when it is empty), the
// new password asked twice (an empty one resets it), the known password and then the new one
// (parameter 301) written by ID number. Messages 218 and 211 in boxes, the outcome (219, 220 or
// the device's refusal) in the status bar. PortBusy is held around the exchanges only.
void ChangeDevicePassword(const IdNumberField& idField);
