#pragma once
// The administrator password the program knows (AdminPassword in link/adminpassword.h).
#include <QString>

// The input box with "OK" and "Отмена"; `masked` shows "*". True and `value` changed on OK.
bool PasswordQuery(const QString& caption, const QString& prompt, QString& value, bool masked);

// Sets AdminPassword from `text`, asking for it when the text is empty. A text that is no number
// from 1 to 999999 is refused with message 211 and the known password stays. True when a
// password is known afterwards.
bool SetAdminPassword(const QString& text);
