#include "platform/safeapplication.h"

#include <exception>

#include "platform/prompt.h"

SafeApplication::SafeApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool SafeApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentException();
    }
    return false;
}

void ShowCurrentException()
{
    QString text;
    try {
        throw;
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        // An unknown thrown object has no message.
    }
    try {
        Prompts().message(text, Prompt::Kind::Error);
    } catch (...) {
        // The box itself failed: nothing better is left to show it with.
    }
}

void Guarded(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (...) {
        ShowCurrentException();
    }
}
