#pragma once
// A check of a test on the emulated device that shares the line between users.

#include <gtest/gtest.h>

#include "support/device_emulator.h"

// Every frame the device saw came whole and nothing stray came between them.
inline void ExpectOnlyWholeFrames(const DeviceEmulator& emu)
{
    for (const EmulatedRequest& r : emu.requests())
        EXPECT_TRUE(r.complementsOk && r.checksumOk) << "a torn frame, command " << int(r.command);
    EXPECT_TRUE(emu.strays().empty());
}
