#include "platform/runonui.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "platform/safeapplication.h"

namespace {
// The workers whose calls the window thread is running now, innermost last (window thread only).
std::vector<std::thread::id> g_waitingWorkers;
}  // namespace

bool WorkerWaitsOnUi(std::thread::id worker)
{
    return std::find(g_waitingWorkers.begin(), g_waitingWorkers.end(), worker) != g_waitingWorkers.end();
}

bool ServingWorkerCall() { return !g_waitingWorkers.empty(); }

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
    // The hand-over in both directions also goes through `handoff`, so what the worker wrote
    // before the call is seen by `fn`, and what `fn` wrote by the worker afterwards, in terms
    // a race checker understands as well.
    std::exception_ptr error;
    std::atomic<int> handoff{0};
    const std::thread::id caller = std::this_thread::get_id();
    handoff.store(1, std::memory_order_release);
    QMetaObject::invokeMethod(
        app,
        [&fn, &error, &handoff, caller] {
            (void)handoff.load(std::memory_order_acquire);
            g_waitingWorkers.push_back(caller);
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
            g_waitingWorkers.pop_back();
            handoff.store(2, std::memory_order_release);
        },
        Qt::BlockingQueuedConnection);
    (void)handoff.load(std::memory_order_acquire);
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
