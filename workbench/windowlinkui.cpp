#include "workbench/windowlinkui.h"

#include <QCoreApplication>

#include "link/linkui.h"
#include "platform/prompt.h"
#include "platform/runonui.h"
#include "platform/safeapplication.h"
#include "workbench/closehold.h"
#include "workbench/statusbar.h"

namespace {

constexpr int kLogStatePanel = 2;

// Runs a window effect on the window thread and waits for it. An exception there is shown
// and goes no further: the link's callers never expect one.
void OnUiNow(const std::function<void()>& fn)
{
    RunOnUi([&fn] { Guarded(fn); });
}

// Runs it at once on the window thread, else queues it without waiting.
void OnUiLater(std::function<void()> fn)
{
    if (OnUiThread())
        Guarded(fn);
    else
        PostToUi(std::move(fn));
}

class WindowLinkUi : public LinkUi {
public:
    void AddMemoLine(const QString& line) override
    {
        OnUiNow([&] {
            if (auto& hook = LinkWindowHooks().addMemoLine) hook(line);
        });
    }

    void SetStatusPanel(int index, const QString& text) override
    {
        if (index == kLogStatePanel) {
            OnUiLater([index, text] { ::SetStatusPanel(index, text); });
            return;
        }
        OnUiNow([&] { ::SetStatusPanel(index, text); });
    }

    void ShowWarningWindow(const QString& caption, int fontSize) override
    {
        OnUiNow([&] {
            if (auto& hook = LinkWindowHooks().showWarning) hook(caption, fontSize);
        });
    }

    void SetCalibStatus(const QString& text) override
    {
        OnUiNow([&] {
            if (auto& hook = LinkWindowHooks().setCalibStatus) hook(text);
        });
    }

    void ShowMessageBox(const QString& text, bool warning) override
    {
        // The boxes hand themselves to the window thread.
        Prompts().message(text, warning ? Prompt::Kind::Warning : Prompt::Kind::Plain);
    }

    void SetLogCheckBox(bool checked) override
    {
        OnUiLater([checked] {
            if (auto& hook = LinkWindowHooks().setLogCheckBox) hook(checked);
        });
    }

    void SetKeepAliveTimer(bool running) override
    {
        OnUiNow([&] {
            if (auto& hook = LinkWindowHooks().setKeepAliveTimer) hook(running);
        });
    }

    void SetConverterCheckBoxEnabled(bool enabled) override
    {
        OnUiNow([&] {
            if (auto& hook = LinkWindowHooks().setConverterCheckBoxEnabled) hook(enabled);
        });
    }

    void ProcessEvents() override
    {
        // Another thread's events are not the windows' events.
        if (!OnUiThread() || !QCoreApplication::instance()) return;
        // The link waits here inside a handler (for the line, or for the converter note to
        // show): the steps of a close of the main window agreed to meanwhile wait until that
        // handler has finished, so the port is never closed under a running exchange.
        const auto busy = HoldMainWindowClose();
        QCoreApplication::processEvents();
    }
};

WindowLinkUi g_windowUi;

} // namespace

WindowLinkHooks& LinkWindowHooks()
{
    static WindowLinkHooks hooks;
    return hooks;
}

void InstallWindowLinkUi() { SetLinkUi(&g_windowUi); }

void RemoveWindowLinkUi()
{
    if (&LinkUiSide() == &g_windowUi) SetLinkUi(nullptr);
}
