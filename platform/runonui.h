#pragma once
// Handing work to the window thread. A worker that touches a window does it through
// RunOnUi and waits for it; the window thread that waits for a worker keeps processing
// events (WaitWhileProcessingEvents), or the worker's next RunOnUi would never be served.

#include <functional>
#include <thread>

// Runs `fn` on the window thread and returns when it has run: directly when called there
// (or when no QCoreApplication exists), else as a posted event the caller waits for. An
// exception thrown by `fn` is passed back to the caller.
void RunOnUi(const std::function<void()>& fn);
// Window thread only: true while it runs a RunOnUi call of the thread `worker`, which waits
// for that call to return. Whatever such a thread holds stays held until then, so nothing
// run inside the call may wait for it.
bool WorkerWaitsOnUi(std::thread::id worker);
// Window thread only: true while it runs a RunOnUi call of any worker.
bool ServingWorkerCall();
// Queues `fn` for the window thread and returns at once (runs directly when no application
// exists). An exception from `fn` is shown in the error box, never passed on.
void PostToUi(std::function<void()> fn);
// Window thread only: runs at once the calls posted so far by PostToUi and RunOnUi.
void RunPostedUiCalls();
// True on the window thread (and when no application exists).
bool OnUiThread();
// Returns when `done()` is true. On the window thread it keeps events flowing meanwhile
// (blocking calls of workers included); elsewhere it polls.
void WaitWhileProcessingEvents(const std::function<bool()>& done);
