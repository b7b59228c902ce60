#include "platform/runonui.h"

#include <chrono>
#include <exception>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "platform/safeapplication.h"

bool OnUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void RunOnUi(const std::function<void()>& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // The exception is caught on the window thread (it must not unwind through the event
    // loop there) and rethrown here, where the caller expects it.
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        app,
        [&fn, &error] {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
}

void PostToUi(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        Guarded(fn);
        return;
    }
    QMetaObject::invokeMethod(app, [fn = std::move(fn)] { Guarded(fn); }, Qt::QueuedConnection);
}

void WaitWhileProcessingEvents(const std::function<bool()>& done)
{
    if (done()) return;
    if (!QCoreApplication::instance() || !OnUiThread()) {
        while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    // The tick wakes the blocking event wait below so that `done` is looked at again even
    // when no event comes.
    QTimer tick;
    tick.start(5);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
