#pragma once
// The input box several areas ask through: the administrator password, the calibration
// password's new value, a totalizer's preset value.

#include <QString>

// The input box with "OK" and "Отмена"; `masked` shows "*". True and `value` changed on OK.
bool PasswordQuery(const QString& caption, const QString& prompt, QString& value, bool masked);
