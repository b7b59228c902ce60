#include "workbench/lineworker.h"

#include <atomic>
#include <exception>
#include <thread>

#include <QCoreApplication>

#include "link/deviceport.h"
#include "platform/runonui.h"

bool RunLineExchange(const std::function<void()>& exchange)
{
    if (PortBusyHeldByThisThread())
        return false;
    if (!QCoreApplication::instance() || !OnUiThread()) {
        const PortBusyGuard hold(PortBusyGuard::Mode::Wait);
        exchange();
        return true;
    }
    std::atomic<bool> done{false};
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            const PortBusyGuard hold(PortBusyGuard::Mode::Wait);
            exchange();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        // Wakes the wait below at once instead of at its next tick.
        PostToUi([] {});
    });
    WaitWhileProcessingEvents([&] { return done.load(); });
    worker.join();
    if (error)
        std::rethrow_exception(error);
    return true;
}
