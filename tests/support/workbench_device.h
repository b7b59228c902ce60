#pragma once
// The main window with its windows on an emulated device: settings and the instance lock in
// private folders, scripted boxes, and the device port opened through the port dialog onto
// the emulator's pseudo-terminal, as an operator opens it. One per test case.

#include <memory>

#include <QString>
#include <QStringList>

#include "support/device_emulator.h"
#include "support/device_model.h"
#include "support/id_device_model.h"
#include "support/scripted_prompt.h"
#include "support/window_setup.h"

class Identification;
class TForm1;

class EmulatedWorkbench {
public:
    EmulatedWorkbench();
    ~EmulatedWorkbench();
    EmulatedWorkbench(const EmulatedWorkbench&) = delete;
    EmulatedWorkbench& operator=(const EmulatedWorkbench&) = delete;

    bool open() const;
    Identification& ident() const;
    // The text of the message panel without its time stamp.
    static QString message();
    QStringList memo() const;
    // Requests the device has seen, waiting (generously) for `n` of them.
    std::vector<EmulatedRequest> requests(size_t n);

    // Device state before the emulator, so it outlives the emulator's thread.
    DeviceModel model;
    IdDeviceModel ids;
    DeviceEmulator emu;
    ScriptedPrompt prompt;
    std::unique_ptr<TForm1> form;
};
