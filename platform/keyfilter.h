#pragma once
// Character filters for edit fields: one event filter with a predicate over the typed
// character. Keys that type nothing (arrows, Home, Delete, function keys) always pass;
// Ctrl with a letter reaches the predicate as its control code (Ctrl+C as 3, Ctrl+V as 22),
// so a field decides which shortcuts it keeps. Pasted text is checked where it is used.

#include <functional>

#include <QChar>

class QWidget;

using CharPredicate = std::function<bool(QChar)>;

// Installs the filter on `field`; the filter is owned by the field.
void InstallCharFilter(QWidget* field, CharPredicate allowed);

// The number fields' rule (ID number, dose, injection): digits, Backspace, Ctrl+C, Ctrl+V,
// '.' and ',' pass; every other character is dropped.
bool NumberFieldCharAllowed(QChar c);

// The character a key event types, as the filter hands it to a predicate: the control code
// for Ctrl with a letter, the first character of the text otherwise, QChar() for a key that
// types nothing. Exposed for tests.
class QKeyEvent;
QChar TypedChar(const QKeyEvent& event);
