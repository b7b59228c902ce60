#pragma once
// Losing the device line in the middle of a run: the device's end goes away (the device or its
// adapter gone, seen as a hang-up), or the program closes its own port.

#include "link/deviceport.h"
#include "support/device_emulator.h"

enum class LineLoss { HangUp, PortClosed };

inline const char* LineLossName(LineLoss how) { return how == LineLoss::HangUp ? "hang-up" : "port closed"; }

inline void LoseLine(LineLoss how, DeviceEmulator& emu)
{
    if (how == LineLoss::HangUp)
        emu.hangUp();
    else
        CloseDevicePortNow();
}

// The replies before the `request`th as they are, the device's end gone instead of that one's.
inline void HangUpAtRequest(DeviceEmulator& emu, int request)
{
    for (int i = 1; i < request; ++i)
        emu.pushFault({EmulatorFault::Kind::LeadingDel, 0, 0, {}});  // the reply as it is
    emu.pushFault({EmulatorFault::Kind::HangUp, 0, 0, {}});
}
