#pragma once
// The one application object of a test program that makes widgets.
#include <functional>

class QApplication;

// Makes it on first use: a SafeApplication, as in the program, on the offscreen platform
// unless QT_QPA_PLATFORM names another. Returns it.
QApplication* EnsureTestApplication();

// Keeps events flowing until `pred` holds or a generous limit has passed; returns pred().
bool WaitUntil(const std::function<bool()>& pred);
