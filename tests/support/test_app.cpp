/*
 * Creates the test program's single application object on demand, and serves events until a
 * condition holds or time runs out.
 */
#include "test_app.h"

#include <chrono>

#include <QApplication>

#include "platform/runonui.h"
#include "platform/safeapplication.h"

QApplication* EnsureTestApplication()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // These stay static because QApplication keeps referring to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    return new SafeApplication(argc, argv);
}

bool WaitUntil(const std::function<bool()>& pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    WaitWhileProcessingEvents([&] { return pred() || std::chrono::steady_clock::now() > deadline; });
    // Asked once more, so a timeout returns false unless the condition came true at the last
    // moment.
    return pred();
}
