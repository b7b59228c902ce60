#include "workbench/lineworker.h"

#include <atomic>
#include <exception>
#include <thread>

#include <QCoreApplication>

#include "link/deviceport.h"
#include "link/linkui.h"
#include "platform/runonui.h"
#include "workbench/longrun.h"

namespace {

// While the worker exchanges, the link's window effects go to the window thread queued, in
// their order, instead of each waiting there for its turn: a round trip per terminal line costs
// more than the exchange's own bytes. The window thread serves them as they come. Every method
// of LinkUi is forwarded here; one left out would be lost during a run.
class QueuedLinkUi : public LinkUi {
public:
    explicit QueuedLinkUi(LinkUi& inner) : inner_(inner) {}

    void AddMemoLine(const QString& line) override
    {
        post([line](LinkUi& ui) { ui.AddMemoLine(line); });
    }
    void SetStatusPanel(int index, const QString& text) override
    {
        post([index, text](LinkUi& ui) { ui.SetStatusPanel(index, text); });
    }
    void ShowWarningWindow(const QString& caption, int fontSize) override
    {
        post([caption, fontSize](LinkUi& ui) { ui.ShowWarningWindow(caption, fontSize); });
    }
    void SetCalibStatus(const QString& text) override
    {
        post([text](LinkUi& ui) { ui.SetCalibStatus(text); });
    }
    // A box waits for the operator, after what was queued before it, and never while the worker
    // holds the line: it comes once the exchange has let the line go.
    void ShowMessageBox(const QString& text, bool warning) override
    {
        if (PortBusyHeldByThisThread())
            ShowLinkBox(text, warning);
        else
            inner_.ShowMessageBox(text, warning);
    }
    void SetLogCheckBox(bool checked) override
    {
        post([checked](LinkUi& ui) { ui.SetLogCheckBox(checked); });
    }
    void SetKeepAliveTimer(bool running) override
    {
        post([running](LinkUi& ui) { ui.SetKeepAliveTimer(running); });
    }
    void SetConverterCheckBoxEnabled(bool enabled) override
    {
        post([enabled](LinkUi& ui) { ui.SetConverterCheckBoxEnabled(enabled); });
    }
    void ProcessEvents() override { inner_.ProcessEvents(); }

private:
    template <class F>
    void post(F effect)
    {
        LinkUi* ui = &inner_;
        if (OnUiThread())
            effect(*ui);
        else
            PostToUi([ui, effect] { effect(*ui); });
    }

    LinkUi& inner_;
};

// Installs the queued side for a scope and puts the previous one back.
class QueuedLinkUiScope {
public:
    QueuedLinkUiScope() : inner_(LinkUiSide()), queued_(inner_) { SetLinkUi(&queued_); }
    ~QueuedLinkUiScope()
    {
        SetLinkUi(&inner_);
        // What the worker queued lands before the caller goes on.
        RunPostedUiCalls();
    }
    QueuedLinkUiScope(const QueuedLinkUiScope&) = delete;
    QueuedLinkUiScope& operator=(const QueuedLinkUiScope&) = delete;

private:
    LinkUi& inner_;
    QueuedLinkUi queued_;
};

}  // namespace

bool RunLineExchange(const std::function<void()>& exchange)
{
    if (PortBusyHeldByThisThread() || StopForCloseRequested())
        return false;
    if (!QCoreApplication::instance() || !OnUiThread()) {
        const PortBusyGuard hold(PortBusyGuard::Mode::Wait);
        exchange();
        return true;
    }
    const QueuedLinkUiScope queued;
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
