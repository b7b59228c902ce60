/*
 * Builds the main window on the emulated device for one test and takes it down again. The
 * constructor sets the link globals, installs the device models, makes the windows, and then opens
 * the port through the port dialog.
 */
#include "support/workbench_device.h"

#include <chrono>

#include "link/adminpassword.h"
#include "link/deviceport.h"
#include "link/exchangelog.h"
#include "link/messages.h"
#include "link/portdialog.h"
#include "link/terminal.h"
#include "platform/prompt.h"
#include "support/recording_ui.h"
#include "workbench/identification/identification.h"
#include "workbench/mainwindow.h"
#include "workbench/statusbar.h"
#include "workbench/windowlinkui.h"

EmulatedWorkbench::EmulatedWorkbench()
{
    PrepareWorkbenchTests();
    SetPrompts(&prompt);
    LogEnabled = false;
    EchoSuppression = false;
    OpenThroughConverter = false;
    AdminPassword = -1;
    model.install(emu);
    ids.install(emu, &model);
    form = std::make_unique<TForm1>();
    form->CreateSecondaryWindows();
    // The dialog's open click opens the port named here, which is the emulator's pseudo-terminal.
    PortName = QString::fromStdString(emu.portPath());
    form->windows.form2->FormShow();
    form->windows.form2->bbOpenPortClick();
}

EmulatedWorkbench::~EmulatedWorkbench()
{
    // Closes the port before the windows go, then clears the hooks and globals that the next test
    // would otherwise inherit.
    CloseDevicePortNow();
    form.reset();
    // The windows that the link's effects went to are gone.
    LinkWindowHooks() = WindowLinkHooks{};
    PortShownOpen = false;
    SetPrompts(nullptr);
    AdminPassword = -1;
}

bool EmulatedWorkbench::open() const { return DevicePortHandle.isOpen() && form->windows.form2->isPortOpen(); }

Identification& EmulatedWorkbench::ident() const { return *form->identification(); }

QString EmulatedWorkbench::message() { return Unstamped(GetStatusPanel(4)); }

QStringList EmulatedWorkbench::memo() const { return form->windows.form4->memoLines(); }

std::vector<EmulatedRequest> EmulatedWorkbench::requests(size_t n)
{
    // The wait's outcome is ignored: after ten seconds every request so far is returned, possibly
    // fewer than n.
    emu.waitForRequests(n, std::chrono::seconds(10));
    return emu.requests();
}
