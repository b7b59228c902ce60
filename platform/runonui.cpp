#include "platform/runonui.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include "platform/safeapplication.h"

// A call for the window thread travels as an event of ours, and the worker that waits for it
// waits on a mutex and condition variable of ours. Qt orders its own hand-overs (a blocking
// queued call with its event and slot objects) inside Qt, where ThreadSanitizer, the tests'
// race checker, sees no ordering at all; with these it sees every hand-over, both ways, and
// still reports a window step and a worker that touch the same data unordered.

namespace {
// The workers whose calls the window thread is running now, innermost last (window thread only).
std::vector<std::thread::id> g_waitingWorkers;

// What a worker in RunOnUi waits on.
struct Waiter {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;
};

QEvent::Type UiCallType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Every call is published here after it is made and before it is posted, and the window
// thread takes the publications before it looks at an event of the receiver: what the poster
// wrote before posting is then seen by the window thread in the race checker's terms too.
std::atomic<unsigned> g_published{0};
void Publish() { g_published.fetch_add(1, std::memory_order_release); }
void TakePublished() { (void)g_published.load(std::memory_order_acquire); }

class UiCall final : public QEvent {
public:
    // RunOnUi's: `fn` and `waiter` stay on the caller's stack until the waiter is done.
    UiCall(const std::function<void()>* fn, Waiter* waiter)
        : QEvent(UiCallType()), borrowed_(fn), waiter_(waiter), caller_(std::this_thread::get_id())
    {
    }
    // PostToUi's.
    explicit UiCall(std::function<void()> fn) : QEvent(UiCallType()), owned_(std::move(fn)) {}

    // An event dropped unrun (its application went away) lets its caller go.
    ~UiCall() override
    {
        TakePublished();
        Finish(nullptr);
    }

    void Run()
    {
        if (!waiter_) {
            Guarded(owned_);
            return;
        }
        std::exception_ptr error;
        g_waitingWorkers.push_back(caller_);
        try {
            (*borrowed_)();
        } catch (...) {
            // Passed back to the caller; it must not unwind through the event loop here.
            error = std::current_exception();
        }
        g_waitingWorkers.pop_back();
        Finish(std::move(error));
    }

private:
    void Finish(std::exception_ptr error)
    {
        Waiter* waiter = std::exchange(waiter_, nullptr);
        if (!waiter)
            return;
        std::lock_guard<std::mutex> lock(waiter->mutex);
        waiter->error = std::move(error);
        waiter->done = true;
        // Under the lock: once it is free the caller may return, and the waiter is gone.
        waiter->finished.notify_one();
    }

    std::function<void()> owned_;
    const std::function<void()>* borrowed_ = nullptr;
    Waiter* waiter_ = nullptr;
    std::thread::id caller_;
};

class UiCallReceiver final : public QObject {
public:
    bool event(QEvent* e) override
    {
        TakePublished();
        if (e->type() != UiCallType())
            return QObject::event(e);
        static_cast<UiCall*>(e)->Run();
        return true;
    }
};

std::atomic<UiCallReceiver*> g_receiver{nullptr};  // kept for the program's life
std::mutex g_receiverMaking;

// The object on the window thread that the calls are posted to; made by the first thread that
// posts one. Only the making is locked: a lock taken by every call would order the posting
// workers with each other, and the race checker would miss what they race on.
QObject* Receiver(QCoreApplication* app)
{
    if (UiCallReceiver* receiver = g_receiver.load(std::memory_order_acquire))
        return receiver;
    std::lock_guard<std::mutex> lock(g_receiverMaking);
    UiCallReceiver* receiver = g_receiver.load(std::memory_order_relaxed);
    if (!receiver) {
        receiver = new UiCallReceiver;
        receiver->moveToThread(app->thread());
        g_receiver.store(receiver, std::memory_order_release);
    }
    return receiver;
}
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
    Waiter waiter;
    QObject* receiver = Receiver(app);
    auto* call = new UiCall(&fn, &waiter);
    Publish();
    QCoreApplication::postEvent(receiver, call);
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(waiter.mutex);
        waiter.finished.wait(lock, [&] { return waiter.done; });
        error = std::move(waiter.error);
    }
    if (error)
        std::rethrow_exception(error);
}

void PostToUi(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        Guarded(fn);
        return;
    }
    QObject* receiver = Receiver(app);
    auto* call = new UiCall(std::move(fn));
    Publish();
    QCoreApplication::postEvent(receiver, call);
}

void RunPostedUiCalls()
{
    if (QObject* receiver = g_receiver.load(std::memory_order_acquire))
        QCoreApplication::sendPostedEvents(receiver, UiCallType());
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
